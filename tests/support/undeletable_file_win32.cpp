/*
 * Holds the file through a Windows handle, creating it when missing, for the object's whole life;
 * held() tells whether the open worked, and the destructor closes the handle.
 */
#include "support/undeletable_file.h"

#include <windows.h>


struct UndeletableFile::Hold {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

UndeletableFile::UndeletableFile(const fs::path& path) : hold_(std::make_unique<Hold>()) {
  // Shared for reading and writing, never for deletion.
  hold_->handle = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

UndeletableFile::~UndeletableFile() {
  // A failed open leaves nothing to close.
  if (hold_->handle != INVALID_HANDLE_VALUE) CloseHandle(hold_->handle);
}

bool UndeletableFile::held() const { return hold_->handle != INVALID_HANDLE_VALUE; }
