/*
 * Drives the live Windows desktop for native tests: synthetic left-Shift presses, the Shift key's
 * state, and closing a process's titled window.
 */
#include "support/desktop.h"

#include <windows.h>

#include "support/window_search_win32.h"

bool send_left_shift(bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = VK_LSHIFT;
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return SendInput(1, &input, sizeof input) == 1;
}

// The high bit means down right now; either Shift key counts.
bool shift_is_held() { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }

bool close_window_titled(const std::string& title, uint32_t pid, std::chrono::milliseconds patience) {
  const HWND window = wait_for_window(title, pid, patience);
  return window && PostMessageW(window, WM_CLOSE, 0, 0) != 0;
}
