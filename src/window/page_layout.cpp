#include "window/page_layout.h"

#include <algorithm>

#include "window/keyboard_focus.h"
#include "window/toolkit.h"

namespace {

// The hover texts are long sentences: they wrap at about this many points.
constexpr float HOVER_TEXT_WIDTH = 360.0f;

void text(std::string_view s, float size, std::optional<ImU32> colour, bool wrap) {
  ImGui::PushFont(font_at(size));
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  if (wrap) ImGui::PopTextWrapPos();
  if (colour) ImGui::PopStyleColor();
  ImGui::PopFont();
}

int grow_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

}  // namespace

void label(std::string_view s, float size, std::optional<ImU32> colour) { text(s, size, colour, true); }

void row_label(std::string_view s, float size, std::optional<ImU32> colour) { text(s, size, colour, false); }

// The dark theme's body text is already full white, so the strong text is
// the named white: brighter than nothing, but named for what it is.
void strong_label(std::string_view s) { text(s, BODY_TEXT_SIZE, WHITE, true); }

void small_label(std::string_view s, ImU32 colour) { text(s, SMALL_TEXT_SIZE, colour, true); }

void add_space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px(points)); }

void hover_text(std::string_view s) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(px(HOVER_TEXT_WIDTH));
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

FieldRow::FieldRow() {
  const float padding_y = std::max(0.0f, (px(TEXT_FIELD_HEIGHT) - ImGui::GetFontSize()) / 2.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, padding_y));
}

FieldRow::~FieldRow() { ImGui::PopStyleVar(); }

void path_field(const char* id, std::string& s, const char* hint, float reserve) {
  ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x - px(reserve)));
  refuse_keys_if_dimmed(id);
  ImGui::InputTextWithHint(id, hint, s.data(), s.capacity() + 1, ImGuiInputTextFlags_CallbackResize, grow_string,
                           &s);
  focus_stop();
}

ImVec2 default_button_size(const char* label) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text_size = ImGui::CalcTextSize(label, nullptr, true);
  return ImVec2(text_size.x + style.FramePadding.x * 2.0f, text_size.y + style.FramePadding.y * 2.0f);
}

float wrapped_text_height(std::string_view s, float size, float width) {
  ImGui::PushFont(font_at(size));
  const float height = ImGui::CalcTextSize(s.data(), s.data() + s.size(), false, std::max(width, 1.0f)).y;
  ImGui::PopFont();
  return height;
}

float bottom_bar_row_height() { return px(BIG_BUTTON_SIZE.height); }

float growing_area_height(float content, float most, float below, float least) {
  const float room =
      ImGui::GetContentRegionAvail().y - ImGui::GetStyle().ItemSpacing.y - below - bottom_bar_row_height();
  float height = std::min(content, room);
  if (most > 0.0f) height = std::min(height, most);
  return std::max(height, least);
}

ScrollArea::ScrollArea(const char* id, float height) {
  // Flattened, as the bottom bar: the arrow keys reach the controls inside
  // without a key press to enter the area first.
  ImGui::BeginChild(id, ImVec2(0.0f, height), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened);
}

ScrollArea::~ScrollArea() { ImGui::EndChild(); }

BottomBar::BottomBar(const char* id, float row_height) : row_height_(row_height) {
  const float height = std::max(ImGui::GetContentRegionAvail().y, row_height);
  // Flattened: the arrow keys cross into the bar and out of it as if its
  // buttons stood in the page itself.
  ImGui::BeginChild(id, ImVec2(0.0f, height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground |
                        ImGuiWindowFlags_NavFlattened);
  const ImVec2 corner = ImGui::GetWindowContentRegionMax();
  right_ = corner.x;
  row_top_ = corner.y - row_height;
}

BottomBar::~BottomBar() { ImGui::EndChild(); }

void BottomBar::place(ImVec2 size) {
  right_ -= size.x;
  ImGui::SetCursorPos(ImVec2(right_, row_top_ + (row_height_ - size.y) / 2.0f));
  right_ -= ImGui::GetStyle().ItemSpacing.x;
}
