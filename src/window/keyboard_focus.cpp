#include "window/keyboard_focus.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "window/look.h"

namespace {

// What the focus frame adds to ImGui's own highlight, which lies 2 to 4
// pixels outside the control: the frame starts where that one starts and is
// FOCUS_FRAME_WIDTH points wide, so the two read as one frame at any scale.
constexpr float HIGHLIGHT_GAP_PIXELS = 2.0f;

struct FocusState {
  ImGuiContext* context = nullptr;
  // The key index of Tab in io.KeysDown; ImGui's own key map no longer names it.
  int tab_key = -1;
  // Enter acts as the activation key for as long as it stays down, when it
  // went down while no text field was being typed into.
  bool enter_was_down = false;
  bool enter_activates = false;
  std::vector<FocusStop> placed;  // this frame so far, in the order placed
  std::vector<FocusStop> stops;   // the frame drawn last, in reading order
};

FocusState state;

// The state of the current context, from nothing.
void start_state() {
  state = FocusState();
  state.context = ImGui::GetCurrentContext();
}

FocusState& state_of_context() {
  if (state.context != ImGui::GetCurrentContext()) start_state();
  return state;
}

bool key_down(int index) {
  const ImGuiIO& io = ImGui::GetIO();
  return index >= 0 && index < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[index];
}

std::optional<size_t> focused_index(const std::vector<FocusStop>& stops) {
  const ImGuiContext& g = *GImGui;
  // ImGui keeps an invisible focus on the first control of a new window and
  // on what the mouse pressed last; Tab starts from a focus the player can
  // see, or from the text field being typed into.
  if (g.NavId == 0 || (g.NavDisableHighlight && g.ActiveId != g.NavId)) return std::nullopt;
  for (size_t i = 0; i < stops.size(); ++i) {
    if (stops[i].id == g.NavId) return i;
  }
  return std::nullopt;
}

void move_focus_to(const FocusStop& stop) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::FindWindowByID(stop.window);
  if (!window) return;
  if (g.ActiveId != 0 && g.ActiveId != stop.id) ImGui::ClearActiveID();
  const ImRect rect(stop.min, stop.max);
  ImGui::SetFocusID(stop.id, window);
  // Where the arrow keys go on from.
  window->NavRectRel[window->DC.NavLayerCurrent] = ImGui::WindowRectAbsToRel(window, rect);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
  // A text field reached by Tab is ready for typing in the next frame, its
  // text selected, as ImGui's own tabbing leaves it.
  if (stop.text_field) {
    g.NavNextActivateId = stop.id;
    g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
  }
  ImGui::ScrollToRectEx(window, rect, ImGuiScrollFlags_KeepVisibleEdgeY);
}

void draw_focus_frame(const FocusStop& stop) {
  ImGuiWindow* window = ImGui::FindWindowByID(stop.window);
  if (!window || !window->Active) return;
  const float width = std::max(HIGHLIGHT_GAP_PIXELS, std::round(px(FOCUS_FRAME_WIDTH)));
  ImRect shown(stop.min, stop.max);
  shown.ClipWith(window->ClipRect);
  if (shown.GetWidth() <= 0.0f || shown.GetHeight() <= 0.0f) return;
  const float middle = HIGHLIGHT_GAP_PIXELS + width / 2.0f;
  ImRect outer = shown;
  outer.Expand(HIGHLIGHT_GAP_PIXELS + width);
  ImDrawList* painter = window->DrawList;
  // Beside the control even where it touches the edge of its area, as
  // ImGui's own highlight is.
  painter->PushClipRect(outer.Min, outer.Max, false);
  painter->AddRect(ImVec2(shown.Min.x - middle, shown.Min.y - middle), ImVec2(shown.Max.x + middle, shown.Max.y + middle),
                   ImGui::GetColorU32(ImGuiCol_NavHighlight), ImGui::GetStyle().FrameRounding, 0, width);
  painter->PopClipRect();
}

}  // namespace

std::vector<FocusStop> reading_order(std::vector<FocusStop> stops) {
  std::stable_sort(stops.begin(), stops.end(), [](const FocusStop& a, const FocusStop& b) { return a.min.y < b.min.y; });
  auto row_begin = stops.begin();
  while (row_begin != stops.end()) {
    const float centre = (row_begin->min.y + row_begin->max.y) / 2.0f;
    auto row_end = std::find_if(row_begin, stops.end(), [&](const FocusStop& s) { return s.min.y >= centre; });
    if (row_end == row_begin) ++row_end;  // a stop of no height is a row of its own
    std::stable_sort(row_begin, row_end, [](const FocusStop& a, const FocusStop& b) { return a.min.x < b.min.x; });
    row_begin = row_end;
  }
  return stops;
}

std::optional<size_t> next_stop(const std::vector<FocusStop>& ordered, std::optional<size_t> from, bool backward) {
  const size_t n = ordered.size();
  if (n == 0) return std::nullopt;
  // Without a focus, the first step lands on the first stop (or the last).
  size_t at = from ? *from % n : (backward ? 0 : n - 1);
  for (size_t step = 0; step < n; ++step) {
    at = backward ? (at + n - 1) % n : (at + 1) % n;
    if (!ordered[at].disabled) return at;
  }
  return std::nullopt;
}

void enable_keyboard_focus() {
  // A new context may be made where an ended one was: nothing of that one's
  // focus carries over.
  start_state();
  FocusState& s = state;
  ImGuiIO& io = ImGui::GetIO();
  // ImGui's navigation needs Space in the key map; a host without a
  // keyboard maps none.
  if (io.KeyMap[ImGuiKey_Space] >= 0) io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  if (io.KeyMap[ImGuiKey_Tab] >= 0) s.tab_key = io.KeyMap[ImGuiKey_Tab];
  io.KeyMap[ImGuiKey_Tab] = -1;
}

void keyboard_focus_before_frame() {
  FocusState& s = state_of_context();
  ImGuiIO& io = ImGui::GetIO();
  const bool enter_down = key_down(io.KeyMap[ImGuiKey_Enter]) || key_down(io.KeyMap[ImGuiKey_KeyPadEnter]);
  if (enter_down && !s.enter_was_down) s.enter_activates = !typing_into_text_field();
  if (!enter_down) s.enter_activates = false;
  s.enter_was_down = enter_down;
  // ImGui clears the navigation inputs at the end of every frame.
  if (s.enter_activates) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
}

void keyboard_focus_end_frame() {
  FocusState& s = state_of_context();
  s.stops = reading_order(std::move(s.placed));
  s.placed.clear();
  const ImGuiIO& io = ImGui::GetIO();
  // Tab moves along the stops this frame has just placed: the focus shows
  // on its new control from the next frame. An open list keeps the focus
  // until it is closed (Escape, or a choice).
  if (s.tab_key >= 0 && ImGui::IsKeyPressed(s.tab_key, true) && !io.KeyCtrl && !io.KeyAlt &&
      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
    if (const std::optional<size_t> to = next_stop(s.stops, focused_index(s.stops), io.KeyShift)) {
      move_focus_to(s.stops[*to]);
    }
  }
  const ImGuiContext& g = *GImGui;
  if (g.NavId == 0 || g.NavDisableHighlight) return;
  for (const FocusStop& stop : s.stops) {
    if (stop.id == g.NavId) draw_focus_frame(stop);
  }
}

void refuse_keys_if_dimmed(const char* label) {
  ImGuiContext& g = *GImGui;
  if ((g.CurrentItemFlags & ImGuiItemFlags_Disabled) == 0) return;
  // What the frame's navigation decided the keys activate; a widget acts on
  // these ids and on nothing else of the keyboard's.
  const ImGuiID id = ImGui::GetID(label);
  for (ImGuiID* activated : {&g.NavActivateId, &g.NavActivateDownId, &g.NavActivatePressedId, &g.NavActivateInputId}) {
    if (*activated == id) *activated = 0;
  }
}

void focus_stop() {
  const ImGuiContext& g = *GImGui;
  const ImGuiLastItemData& item = g.LastItemData;
  if (item.ID == 0 || !g.CurrentWindow) return;
  FocusStop stop;
  stop.id = item.ID;
  stop.window = g.CurrentWindow->ID;
  stop.min = item.NavRect.Min;
  stop.max = item.NavRect.Max;
  stop.text_field = (item.InFlags & ImGuiItemFlags_Inputable) != 0;
  stop.disabled = (item.InFlags & ImGuiItemFlags_Disabled) != 0;
  state_of_context().placed.push_back(stop);
}

void keep_focus_stop(ImGuiID id) {
  FocusState& s = state_of_context();
  for (const FocusStop& stop : s.stops) {
    if (stop.id == id) s.placed.push_back(stop);
  }
}

bool typing_into_text_field() {
  // ImGui keeps a text field's editing state under the active id.
  const ImGuiContext& g = *GImGui;
  return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}
