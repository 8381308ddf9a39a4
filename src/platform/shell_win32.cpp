#include "platform/shell.h"

#include "platform/wide_win32.h"

// Last: its macros would clash with names of the program's headers.
#include <windows.h>
#include <shellapi.h>

#include "platform/com_apartment_win32.h"

void open_folder(const std::string& folder) {
  const std::wstring path = to_wide(folder);
  // The shell may hand the folder to extensions that are COM objects: it
  // wants an apartment-threaded COM on the calling thread.
  const ComApartment apartment;
  ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool shift_held() { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }
