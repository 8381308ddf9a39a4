// The keyboard and the windows of the desktop session, for tools that stand
// in for a player's hand. Windows only; elsewhere every call reports that it
// cannot act.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Presses (down) or releases the left Shift key for the whole session, as a
// keyboard would (SendInput). The state outlives the calling program. False
// when the input was not taken.
bool send_left_shift(bool down);

// Whether a Shift key is held now (GetAsyncKeyState).
bool shift_is_held();

// Waits until the process has a top-level window with exactly this title,
// then asks it to close (WM_CLOSE). Only that process's windows count: tests
// that run in parallel open windows with the same title. False when none
// appeared within the patience.
bool close_window_titled(const std::string& title, uint32_t pid, std::chrono::milliseconds patience);
