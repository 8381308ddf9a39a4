// The keyboard focus of the window: every control can be reached and pressed
// without a mouse. Keyboard navigation is ImGui's (the arrow keys, Space,
// Escape), with three additions of the window's own:
//
// - Tab and Shift+Tab. ImGui 1.86 tabs only between the text fields of one
//   window, so the page's controls say where they are as they are placed
//   (focus_stop), and at the end of the frame Tab moves along that list in
//   reading order, into and out of child areas alike, wrapping around.
// - Enter presses what Space presses, except while a text field is being
//   typed into, where it keeps its own meaning.
// - A focus frame drawn at the window's scale (ImGui's own is two pixels at
//   any DPI).
#pragma once

#include <imgui.h>

#include <optional>
#include <vector>

// A control the focus can rest on, as placed in a frame.
struct FocusStop {
  ImGuiID id = 0;
  ImGuiID window = 0;  // the ImGui window it was placed in
  ImVec2 min;          // its rectangle, pixels
  ImVec2 max;
  bool text_field = false;
  bool disabled = false;
};

// Reading order: rows from top to bottom, each from left to right. A stop
// joins the row above when its top lies above the centre of that row's
// first stop, so controls of different heights centred on one row stay in
// it.
std::vector<FocusStop> reading_order(std::vector<FocusStop> stops);

// Where Tab (or Shift+Tab, backward) takes the focus from the stop at
// `from` (none: no stop has it, so Tab starts at the first stop and
// Shift+Tab at the last). Disabled stops are passed over; past either end it
// wraps around. None when no stop is enabled.
std::optional<size_t> next_stop(const std::vector<FocusStop>& ordered, std::optional<size_t> from, bool backward);

// Once for a context, after the platform backend has filled the key map:
// keyboard navigation on, and the Tab key taken away from ImGui's tabbing.
void enable_keyboard_focus();

// The two points of a frame around the application's update: before
// ImGui::NewFrame (Enter as the activation key), and after the page is
// drawn, before Render (Tab moves the focus along the stops the frame
// placed; the focus frame is drawn).
void keyboard_focus_before_frame();
void keyboard_focus_end_frame();

// Called just before a control is placed, with the label it is placed
// with: when it is placed dimmed, no key presses it. ImGui 1.86 presses the
// focused control from the keyboard (Space, and the Enter added here)
// without looking whether it is disabled, though it refuses a mouse click on
// it. The focus stays where it is, so that a second key press cannot land on
// a control the player never chose.
void refuse_keys_if_dimmed(const char* label);

// The control placed last is a stop of this frame.
void focus_stop();
// An item that cannot say where it is in this frame (a combo box whose list
// is open) keeps its place of the last frame.
void keep_focus_stop(ImGuiID id);

// Whether a text field is being typed into.
bool typing_into_text_field();
