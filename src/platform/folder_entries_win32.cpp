#include "platform/folder_entries.h"

#include <windows.h>

#include <string>

namespace {

// Closes a FindFirstFileExW search.
struct FindHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~FindHandle() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

}  // namespace

std::optional<std::vector<FolderEntry>> list_folder_entries(const fs::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  const std::wstring pattern = (folder / L"*").wstring();
  WIN32_FIND_DATAW data{};
  FindHandle find;
  find.handle = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find.handle == INVALID_HANDLE_VALUE) {
    // The folder is there: a search that matches nothing (a drive root
    // lists no "." of its own) is an empty folder.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<FolderEntry>{};
    return std::nullopt;
  }
  std::vector<FolderEntry> entries;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.path = folder / name;
    // dwReserved0 holds the reparse tag when the attributes name one.
    entry.kind = windows_entry_kind(data.dwFileAttributes, data.dwReserved0);
    entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find.handle, &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return entries;
}
