// Finding the top-level window of one process by its exact title, for the
// tools and tests that drive a real window: the title alone would also match
// the window of another test's program running beside it.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "platform/wide_win32.h"

namespace window_search_detail {

struct Search {
  std::wstring title;
  DWORD pid = 0;
  HWND found = nullptr;
};

inline BOOL CALLBACK match_window(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->pid) return TRUE;
  wchar_t text[256];
  const int n = GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  if (n < 0 || search->title != std::wstring_view(text, static_cast<size_t>(n))) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace window_search_detail

// Waits up to the patience for the process's window with exactly this
// title; null when none appeared.
inline HWND wait_for_window(const std::string& title, uint32_t pid, std::chrono::milliseconds patience) {
  window_search_detail::Search search{to_wide(title), pid, nullptr};
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    search.found = nullptr;
    EnumWindows(window_search_detail::match_window, reinterpret_cast<LPARAM>(&search));
    if (search.found || std::chrono::steady_clock::now() >= until) return search.found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
