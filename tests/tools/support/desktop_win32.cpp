#include "support/desktop.h"

#include <windows.h>

#include <iterator>
#include <string_view>
#include <thread>

#include "platform/wide_win32.h"

bool send_left_shift(bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = VK_LSHIFT;
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return SendInput(1, &input, sizeof input) == 1;
}

bool shift_is_held() { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }

namespace {

struct Search {
  std::wstring title;
  DWORD pid = 0;
  HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND window, LPARAM param) {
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

}  // namespace

bool close_window_titled(const std::string& title, uint32_t pid, std::chrono::milliseconds patience) {
  Search search{to_wide(title), pid, nullptr};
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    search.found = nullptr;
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    if (search.found) return PostMessageW(search.found, WM_CLOSE, 0, 0) != 0;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
