#include "support/window_keys.h"

#include <windows.h>

#include <iterator>
#include <string_view>
#include <thread>

#include "platform/wide_win32.h"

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
  LPARAM l = 1 | (static_cast<LPARAM>(scan & 0xff) << 16);
  if (up) l |= (LPARAM{1} << 30) | (LPARAM{1} << 31);
  return l;
}

}  // namespace

std::string send_window_keys(const std::string& title, uint32_t pid, const std::vector<WindowKey>& keys,
                             std::chrono::milliseconds patience) {
  Search search{to_wide(title), pid, nullptr};
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!search.found) {
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    if (search.found) break;
    if (std::chrono::steady_clock::now() >= until) return "no window \"" + title + "\" of that process appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const WindowKey key : keys) {
    const UINT vk = virtual_key(key);
    if (!PostMessageW(search.found, WM_KEYDOWN, vk, key_lparam(vk, false)) ||
        !PostMessageW(search.found, WM_KEYUP, vk, key_lparam(vk, true))) {
      return "the key messages could not be posted";
    }
  }
  return {};
}
