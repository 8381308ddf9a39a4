/*
 * Finds the process's window by title and posts it a key-down and then a key-up message for each
 * key in turn. The messages go to that window's queue whatever window has the keyboard focus.
 */
#include "support/window_keys.h"

#include <windows.h>

#include "tools/support/window_search_win32.h"

namespace {

UINT virtual_key(WindowKey key) {
  switch (key) {
    case WindowKey::Tab:
      return VK_TAB;
    case WindowKey::Space:
      return VK_SPACE;
    case WindowKey::Enter:
      return VK_RETURN;
  }
  return 0;
}

// The key message's lParam: one press, the key's scan code, and for a
// release the previous-state and transition bits.
LPARAM key_lparam(UINT vk, bool up) {
  const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  // Bits 0 to 15 hold the repeat count, one, and the scan code's low byte goes in bits 16 to 23,
  // so a scan code of 0x0f gives 0x000f0001.
  LPARAM l = 1 | (static_cast<LPARAM>(scan & 0xff) << 16);
  if (up) l |= (LPARAM{1} << 30) | (LPARAM{1} << 31);
  return l;
}

}  // namespace

std::string send_window_keys(const std::string& title, uint32_t pid, const std::vector<WindowKey>& keys,
                             std::chrono::milliseconds patience) {
  const HWND window = wait_for_window(title, pid, patience);
  if (!window) return "no window \"" + title + "\" of that process appeared";
  for (const WindowKey key : keys) {
    const UINT vk = virtual_key(key);
    // A key's up message is posted right after its down, so the keys reach the queue in the order
    // given.
    if (!PostMessageW(window, WM_KEYDOWN, vk, key_lparam(vk, false)) ||
        !PostMessageW(window, WM_KEYUP, vk, key_lparam(vk, true))) {
      return "the key messages could not be posted";
    }
  }
  return {};
}
