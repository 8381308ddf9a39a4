// The window's small visual vocabulary: named colours, text sizes and sizes
// (all in points), the accent button, the busy spinner, the stage icon and
// the progress bar. The geometry of the three drawings is worked out by pure
// functions, so that it can be checked without drawing.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <vector>

#include "window/app.h"

// ---------------------------------------------------------------------------
// Colours (8-bit sRGB; ImGui blends with straight alpha).

inline constexpr ImU32 ACCENT_ORANGE = IM_COL32(240, 138, 36, 255);
inline constexpr ImU32 TEXT_GREY = IM_COL32(138, 143, 152, 255);
inline constexpr ImU32 OK_GREEN = IM_COL32(76, 195, 106, 255);
inline constexpr ImU32 ERROR_RED = IM_COL32(229, 72, 72, 255);
inline constexpr ImU32 WARN_AMBER = IM_COL32(240, 180, 0, 255);
inline constexpr ImU32 WHITE = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 PANEL_FILL = IM_COL32(21, 23, 28, 255);
// The spinner's faint ring: the accent at alpha 64. ImGui's renderer blends
// straight alpha, so it is given unmultiplied; on screen it equals the
// premultiplied (60, 35, 9, 64) below.
inline constexpr uint8_t SPINNER_RING_ALPHA = 64;
inline constexpr ImU32 SPINNER_RING = IM_COL32(240, 138, 36, SPINNER_RING_ALPHA);
inline constexpr std::array<uint8_t, 4> SPINNER_RING_PREMULTIPLIED = {60, 35, 9, 64};
// The unfilled part of the progress bar: the theme's darkest background.
inline constexpr ImU32 PROGRESS_TRACK = IM_COL32(10, 10, 10, 255);
// The frame around the control that has the keyboard focus: the theme's
// highlight colour, a cool white that stands out on the dark fill, on the
// orange of an accent button and on the theme's blue controls alike.
inline constexpr ImU32 FOCUS_FRAME = IM_COL32(225, 235, 255, 255);

// A colour as ImGui's style and text functions take it.
ImVec4 colour_vec(ImU32 colour);

// The toolkit's dark theme with the focus frame's colour, on the current
// context.
void use_window_theme();

// ---------------------------------------------------------------------------
// Text sizes (points). Each is one of the toolkit's loaded font sizes.

inline constexpr float TITLE_TEXT_SIZE = 26.0f;       // page titles
inline constexpr float STATUS_TEXT_SIZE = 17.0f;      // "Up to date." and the new-version line
inline constexpr float ACCENT_TEXT_SIZE = 16.0f;      // labels of accent buttons
inline constexpr float STAGE_TITLE_SIZE = 15.0f;      // stage titles
inline constexpr float VERSION_TEXT_SIZE = 15.0f;     // the installed version line
inline constexpr float BODY_TEXT_SIZE = 13.0f;        // every label without a size of its own
inline constexpr float BUTTON_TEXT_SIZE = 13.0f;      // plain button labels
inline constexpr float SMALL_TEXT_SIZE = 9.0f;        // small notes

// ---------------------------------------------------------------------------
// Sizes (points).

struct PointSize {
  float width = 0.0f;
  float height = 0.0f;
};

inline constexpr PointSize BIG_BUTTON_SIZE{150.0f, 40.0f};
inline constexpr PointSize SMALL_BUTTON_SIZE{80.0f, 28.0f};
inline constexpr float TEXT_FIELD_HEIGHT = 28.0f;
// What a path field leaves of its row for one small button, or for two.
inline constexpr float TEXT_FIELD_ROW_RESERVE = 90.0f;
inline constexpr float TEXT_FIELD_ROW_RESERVE_TWO_BUTTONS = 180.0f;
inline constexpr float COMBO_WIDTH = 240.0f;
inline constexpr float INDENT = 24.0f;
inline constexpr float PROGRESS_BAR_HEIGHT = 8.0f;
inline constexpr float PROGRESS_BAR_MIN_WIDTH = 96.0f;
// The filled part is never narrower than twice the corner radius.
inline constexpr float PROGRESS_FILL_MIN_WIDTH = 8.0f;
inline constexpr PointSize STAGE_ICON_SIZE{22.0f, 22.0f};
inline constexpr float STAGE_ICON_RADIUS = 9.5f;
inline constexpr PointSize CHECK_SPINNER_SIZE{16.0f, 16.0f};
inline constexpr float PAGE_MARGIN = 28.0f;
// How wide the focus frame is drawn.
inline constexpr float FOCUS_FRAME_WIDTH = 3.0f;

inline constexpr float SPINNER_INSET = 1.5f;
inline constexpr float SPINNER_RING_STROKE = 2.0f;
inline constexpr float SPINNER_ARC_STROKE = 2.5f;
inline constexpr size_t SPINNER_ARC_POINTS = 13;
inline constexpr float STAGE_RING_STROKE_IDLE = 1.5f;
inline constexpr float STAGE_MARK_STROKE = 2.0f;

// Points to pixels, by the window's scale: the one place where they meet.
float px(float points);
ImVec2 px(PointSize size);

// ---------------------------------------------------------------------------
// Geometry (pixels; `scale` is the points-to-pixels factor).

struct PixelRect {
  ImVec2 min;
  ImVec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

struct SpinnerGeometry {
  ImVec2 centre;
  float radius = 0.0f;
  // Where the arc starts (radians, clockwise from 3 o'clock, y down).
  double start_angle = 0.0;
  std::array<ImVec2, SPINNER_ARC_POINTS> arc;
};

// The ring takes its radius from the shorter side; the arc is a quarter
// circle that jumps by 45 degrees twice a second (t: seconds since the
// window started).
SpinnerGeometry spinner_geometry(const PixelRect& rect, double t, float scale);

struct LineSegment {
  ImVec2 from;
  ImVec2 to;
};

struct StageIconLook {
  bool spinner = false;  // Running: the spinner instead of ring and mark
  ImU32 colour = 0;
  float ring_stroke = 0.0f;    // pixels
  float ring_radius = 0.0f;    // pixels
  std::vector<LineSegment> mark;  // the check mark or the cross; none else
};

StageIconLook stage_icon_look(StageState state, ImVec2 centre, float scale);

// The bar's width for the column's available width (pixels).
float progress_bar_width(float available, float scale);
// The orange part of a bar: from the left edge, as high as the bar, at
// least the stub wide. p outside 0..1 is clamped; a p that is no number
// counts as 0.
PixelRect progress_fill_rect(const PixelRect& bar, float p, float scale);
// Corner radius of the bar and its filled part (pixels).
float progress_bar_rounding(float scale);

// ---------------------------------------------------------------------------
// Drawing into the current ImGui window.

// An orange button that moves the player forward, with its label at
// ACCENT_TEXT_SIZE and the size BIG_BUTTON_SIZE. True when clicked.
bool accent_button(const char* label);
// A plain button at BIG_BUTTON_SIZE with the theme's look.
bool big_button(const char* label);
// A plain button of the theme at the size (none: the toolkit's default size
// for its label), and a check box; both are stops of the keyboard focus, as
// are the two buttons above.
bool button(const char* label, ImVec2 size = ImVec2(0.0f, 0.0f));
bool checkbox(const char* label, bool& value);

// Paints the spinner into an allocated rectangle; allocates nothing and asks
// for no repaint.
void draw_spinner(ImDrawList* painter, const PixelRect& rect, double t);
// Paints the icon of a stage's state into an allocated rectangle.
void draw_stage_icon(ImDrawList* painter, StageState state, const PixelRect& rect, double t);
// Allocates a hover-only rectangle of the given size in the current layout
// and returns it, for the spinner or the stage icon to paint into.
PixelRect allocate_rect(PointSize size);
// The progress bar at the current place of the column: hover only, no text.
void draw_progress_bar(float fraction);
