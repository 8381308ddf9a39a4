#include "support/desktop.h"

#include <windows.h>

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

bool close_window_titled(const std::string& title, std::chrono::milliseconds patience) {
  const std::wstring wide = to_wide(title);
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (HWND window = FindWindowW(nullptr, wide.c_str())) return PostMessageW(window, WM_CLOSE, 0, 0) != 0;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
