/*
 * Draws the window's buttons, spinner, stage icons and progress bar. Every size is in points and
 * is turned into pixels through ui_scale. The pure functions spinner_geometry, stage_icon_look and
 * progress_fill_rect compute pixel geometry from a scale, and the draw_ functions only paint what
 * those return. Each control wrapper calls refuse_keys_if_dimmed before its ImGui widget, so a
 * dimmed control ignores key presses, and focus_stop right after the widget, so the control
 * becomes a Tab stop. The order matters because focus_stop reads ImGui's last placed item.
 */
#include "window/look.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "window/keyboard_focus.h"

namespace {

// The offsets are in points, so the check mark and cross keep their shape at any scale.
ImVec2 offset(ImVec2 c, float dx, float dy, float scale) { return ImVec2(c.x + dx * scale, c.y + dy * scale); }

// A shade of the accent for the hovered and pressed button: mixed with
// white or black by the given share.
ImU32 accent_mixed(ImU32 with, float share) {
  // Each channel moves linearly toward the other colour. With white at share 0.15, red goes from
  // 240 to 240 + 15 × 0.15 ≈ 242. Alpha is always opaque.
  const ImVec4 a = colour_vec(ACCENT_ORANGE);
  const ImVec4 b = colour_vec(with);
  return ImGui::ColorConvertFloat4ToU32(ImVec4(a.x + (b.x - a.x) * share, a.y + (b.y - a.y) * share,
                                               a.z + (b.z - a.z) * share, 1.0f));
}

}  // namespace

ImVec4 colour_vec(ImU32 colour) { return ImGui::ColorConvertU32ToFloat4(colour); }

void use_window_theme() {
  ImGui::StyleColorsDark();
  // This has to follow StyleColorsDark, which would overwrite it. The keyboard focus frame is
  // drawn in ImGuiCol_NavHighlight, so it and ImGui's own highlight share this colour.
  ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = colour_vec(FOCUS_FRAME);
}

float px(float points) { return points * ui_scale(); }

ImVec2 px(PointSize size) { return ImVec2(px(size.width), px(size.height)); }

SpinnerGeometry spinner_geometry(const PixelRect& rect, double t, float scale) {
  SpinnerGeometry g;
  g.centre = rect.centre();
  // For a 22-point icon at scale 1, the radius is 11 − 1.5 = 9.5 pixels.
  g.radius = std::min(rect.width(), rect.height()) / 2.0f - SPINNER_INSET * scale;
  constexpr double pi = std::numbers::pi;
  // The step advances twice a second, and each step turns the arc by π/4. At t = 1.3, the step is
  // 2, so the arc starts at 90°. The angle keeps growing without wrapping, which cos and sin
  // accept.
  const double step = std::floor(2.0 * t);
  g.start_angle = step * 2.0 * pi * 0.125;
  // Points 0 to 11 are 7.5° apart, up to 82.5°. Point 12 closes the quarter at 90°.
  for (size_t k = 0; k < SPINNER_ARC_POINTS; ++k) {
    // The last point is placed at the quarter exactly rather than summed up.
    const double angle = k + 1 < SPINNER_ARC_POINTS ? g.start_angle + static_cast<double>(k) * (pi / 2.0) / 12.0
                                                    : g.start_angle + pi / 2.0;
    g.arc[k] = ImVec2(g.centre.x + g.radius * static_cast<float>(std::cos(angle)),
                      g.centre.y + g.radius * static_cast<float>(std::sin(angle)));
  }
  return g;
}

StageIconLook stage_icon_look(StageState state, ImVec2 centre, float scale) {
  StageIconLook look;
  look.ring_radius = STAGE_ICON_RADIUS * scale;
  switch (state) {
    case StageState::Running:
      look.spinner = true;
      break;
    case StageState::Done:
      look.colour = OK_GREEN;
      look.ring_stroke = STAGE_MARK_STROKE * scale;
      look.mark = {{offset(centre, -4.5f, 0.5f, scale), offset(centre, -1.0f, 4.0f, scale)},
                   {offset(centre, -1.0f, 4.0f, scale), offset(centre, 5.0f, -3.5f, scale)}};
      break;
    case StageState::Failed:
      look.colour = ERROR_RED;
      look.ring_stroke = STAGE_MARK_STROKE * scale;
      look.mark = {{offset(centre, -4.0f, -4.0f, scale), offset(centre, 4.0f, 4.0f, scale)},
                   {offset(centre, 4.0f, -4.0f, scale), offset(centre, -4.0f, 4.0f, scale)}};
      break;
    // Neither state has a mark, so draw_stage_icon draws only the thin grey ring.
    case StageState::Waiting:
    case StageState::Skipped:
      // Only the note tells a skipped stage from a waiting one.
      look.colour = TEXT_GREY;
      look.ring_stroke = STAGE_RING_STROKE_IDLE * scale;
      break;
  }
  return look;
}

float progress_bar_width(float available, float scale) {
  // The bar never shrinks below 96 points, which is 192 pixels at scale 2, even where the column
  // is narrower.
  return std::max(available, PROGRESS_BAR_MIN_WIDTH * scale);
}

PixelRect progress_fill_rect(const PixelRect& bar, float p, float scale) {
  // std::clamp passes NaN through unchanged, so NaN is caught first.
  const float clamped = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
  // Even p = 0 shows a stub. On a 200-pixel bar at scale 1, p = 0.02 gives 4 pixels, which is
  // raised to 8.
  const float width = std::max(bar.width() * clamped, PROGRESS_FILL_MIN_WIDTH * scale);
  return PixelRect{bar.min, ImVec2(bar.min.x + width, bar.max.y)};
}

// Half the bar's height makes the ends fully round. An 8-point bar at scale 1.5 gets a radius of 6
// pixels.
float progress_bar_rounding(float scale) { return std::round(PROGRESS_BAR_HEIGHT * scale / 2.0f); }

bool accent_button(const char* label) {
  // Three colours and one font are pushed, and they are popped in reverse order below. The pushes
  // and pops must stay balanced.
  ImGui::PushStyleColor(ImGuiCol_Button, ACCENT_ORANGE);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, accent_mixed(WHITE, 0.15f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, accent_mixed(IM_COL32(0, 0, 0, 255), 0.15f));
  ImGui::PushFont(font_at(ACCENT_TEXT_SIZE));
  const bool clicked = button(label, px(BIG_BUTTON_SIZE));
  ImGui::PopFont();
  ImGui::PopStyleColor(3);
  return clicked;
}

bool big_button(const char* label) { return button(label, px(BIG_BUTTON_SIZE)); }

bool button(const char* label, ImVec2 size) {
  // This must come before the widget, so that any activation the keys caused is cleared before
  // ImGui::Button reads it. focus_stop must come right after, while the button is still ImGui's
  // last item.
  refuse_keys_if_dimmed(label);
  const bool clicked = ImGui::Button(label, size);
  focus_stop();
  return clicked;
}

bool checkbox(const char* label, bool& value) {
  refuse_keys_if_dimmed(label);
  const bool changed = ImGui::Checkbox(label, &value);
  focus_stop();
  return changed;
}

void draw_spinner(ImDrawList* painter, const PixelRect& rect, double t) {
  const float scale = ui_scale();
  const SpinnerGeometry g = spinner_geometry(rect, t, scale);
  // The faint full ring is drawn first, and the accent arc is drawn over it as an open polyline.
  painter->AddCircle(g.centre, g.radius, SPINNER_RING, 0, SPINNER_RING_STROKE * scale);
  painter->AddPolyline(g.arc.data(), static_cast<int>(g.arc.size()), ACCENT_ORANGE, ImDrawFlags_None,
                       SPINNER_ARC_STROKE * scale);
}

void draw_stage_icon(ImDrawList* painter, StageState state, const PixelRect& rect, double t) {
  const float scale = ui_scale();
  const StageIconLook look = stage_icon_look(state, rect.centre(), scale);
  // A running stage shows only the spinner, without ring or mark.
  if (look.spinner) {
    draw_spinner(painter, rect, t);
    return;
  }
  painter->AddCircle(rect.centre(), look.ring_radius, look.colour, 0, look.ring_stroke);
  // For Waiting and Skipped the mark list is empty, so only the ring is drawn.
  for (const LineSegment& s : look.mark) painter->AddLine(s.from, s.to, look.colour, STAGE_MARK_STROKE * scale);
}

PixelRect allocate_rect(PointSize size) {
  const ImVec2 pixels = px(size);
  // Dummy reserves the space in the layout without making it clickable. Its item rectangle gives
  // the pixel position to paint into.
  ImGui::Dummy(pixels);
  return PixelRect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

void draw_progress_bar(float fraction) {
  const float scale = ui_scale();
  const ImVec2 size(progress_bar_width(ImGui::GetContentRegionAvail().x, scale), px(PROGRESS_BAR_HEIGHT));
  ImGui::Dummy(size);
  const PixelRect bar{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  const float rounding = progress_bar_rounding(scale);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // The track is painted first and the fill over it, both with the same rounding, so their rounded
  // ends line up.
  painter->AddRectFilled(bar.min, bar.max, PROGRESS_TRACK, rounding);
  const PixelRect fill = progress_fill_rect(bar, fraction, scale);
  painter->AddRectFilled(fill.min, fill.max, ACCENT_ORANGE, rounding);
}
