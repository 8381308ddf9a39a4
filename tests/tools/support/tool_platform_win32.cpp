#include "support/tool_platform.h"

#include <cwchar>
#include <string_view>

#include "platform/files.h"
#include "platform/wide_win32.h"

// Last: its macros would clash with names of the program's headers.
#include <windows.h>

uint32_t own_pid() { return GetCurrentProcessId(); }

std::vector<std::string> own_environment_names() {
  std::vector<std::string> names;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return names;
  // The block is a run of NUL-terminated entries ended by an empty one; each step skips an entry
  // and its NUL.
  for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
    const std::wstring_view entry(p);
    // A leading '=' belongs to the name ("=C:=C:\games").
    const size_t eq = entry.find(L'=', 1);
    names.push_back(from_wide(entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq)));
  }
  FreeEnvironmentStringsW(block);
  return names;
}

bool write_file_atomically(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::path temp = p;
  temp += L".part-" + std::to_wstring(GetCurrentProcessId());
  if (!write_file_bytes(temp, data)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  // REPLACE_EXISTING lets the move overwrite p; WRITE_THROUGH makes it return only once the move
  // is flushed to disk.
  if (!MoveFileExW(temp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}
