#include "support/desktop.h"

// No session-wide keyboard or window list to reach here: the native tests
// that need them are Windows-only.
bool send_left_shift(bool) { return false; }
bool shift_is_held() { return false; }
bool close_window_titled(const std::string&, uint32_t, std::chrono::milliseconds) { return false; }
