// Key presses sent to a real window of another process, as a player's
// keyboard would send them to it: under Windows (and Wine) as key messages
// posted to the window; natively as X key events sent to it by xdotool
// (which scripts/install-deps.sh installs). A test program that names it
// holds the ctest lock "session_keyboard" (tests/CMakeLists.txt), as one
// that holds Shift down for the whole session does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

enum class WindowKey { Tab, Space, Enter };

// Waits up to the patience for the process's top-level window with exactly
// this title, then presses and releases each key in turn. Empty when done;
// else why not (no such window, no way to send keys here).
std::string send_window_keys(const std::string& title, uint32_t pid, const std::vector<WindowKey>& keys,
                             std::chrono::milliseconds patience);
