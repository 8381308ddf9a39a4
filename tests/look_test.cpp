// The window's look: the spinner's ring and arc, the stage icons, the
// progress bar's filled part, the named constants, and the widgets drawn in a
// UI context without a window.
#include "window/look.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "support/ui_context.h"

namespace {

// Tests the drawing helpers from look.h in two layers. The pure geometry functions (spinner, stage
// icon, progress fill, bar width and rounding) are checked against numbers worked out by hand. The
// widgets are then drawn in a UiContext with no real window, and the vertex colours in its draw
// list show what was painted. ScopedUiScale sets the scale that px and the widgets read, which is
// 1 outside it. Positions use y growing downwards, so angles run clockwise from 3 o'clock.
constexpr double PI = std::numbers::pi;
// Tolerance for float points computed with trigonometry.
constexpr float NEAR = 1e-4f;

PixelRect rect(float x, float y, float w, float h) { return PixelRect{ImVec2(x, y), ImVec2(x + w, y + h)}; }

// The angle of a point seen from the centre, in degrees, 0 at 3 o'clock,
// clockwise (y down), in [0, 360).
double degrees_of(ImVec2 p, ImVec2 c) {
  // atan2 gives (-180, 180]; negatives gain 360, and anything within 0.001 of 360 folds to 0, so
  // rounding near 3 o'clock compares as 0.
  double a = std::atan2(static_cast<double>(p.y - c.y), static_cast<double>(p.x - c.x)) * 180.0 / PI;
  if (a < 0) a += 360.0;
  if (a >= 359.999) a -= 360.0;
  return a;
}

void expect_point(ImVec2 got, float x, float y, const std::string& what) {
  EXPECT_NEAR(got.x, x, NEAR) << what;
  EXPECT_NEAR(got.y, y, NEAR) << what;
}

// Every vertex colour drawn into the current frame's test window.
std::vector<ImU32> colours_drawn(const char* window) {
  std::vector<ImU32> out;
  // Returns an empty list when no window of that name was drawn.
  ImGuiWindow* w = ImGui::FindWindowByName(window);
  if (!w) return out;
  // Only vertex colours are collected, so a colour counts as drawn only if some primitive used it.
  for (const ImDrawVert& v : w->DrawList->VtxBuffer) out.push_back(v.col);
  return out;
}

bool has(const std::vector<ImU32>& colours, ImU32 c) {
  return std::find(colours.begin(), colours.end(), c) != colours.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// Constants

TEST(LookConstants, Colours) {
  // Each constant must pack exactly these RGBA bytes; SPINNER_RING is the accent at alpha 64.
  struct Case {
    const char* name;
    ImU32 colour;
    int r, g, b, a;
  };
  const std::vector<Case> cases = {
      {"ACCENT_ORANGE", ACCENT_ORANGE, 240, 138, 36, 255}, {"TEXT_GREY", TEXT_GREY, 138, 143, 152, 255},
      {"OK_GREEN", OK_GREEN, 76, 195, 106, 255},           {"ERROR_RED", ERROR_RED, 229, 72, 72, 255},
      {"WARN_AMBER", WARN_AMBER, 240, 180, 0, 255},        {"WHITE", WHITE, 255, 255, 255, 255},
      {"PANEL_FILL", PANEL_FILL, 21, 23, 28, 255},         {"PROGRESS_TRACK", PROGRESS_TRACK, 10, 10, 10, 255},
      {"SPINNER_RING", SPINNER_RING, 240, 138, 36, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.colour, IM_COL32(c.r, c.g, c.b, c.a));
  }
}

TEST(LookConstants, TheSpinnerRingIsTheAccentAtAlpha64AsPremultiplied) {
  // What the renderer's straight-alpha blend puts on screen equals the
  // premultiplied quadruple over the same background.
  const ImVec4 ring = colour_vec(SPINNER_RING);
  // Premultiplying scales each channel by 64/255. For the accent 240, 138, 36 that gives 60.24 to
  // 60, 34.64 to 35 and 9.04 to 9.
  const uint8_t premultiplied[4] = {
      static_cast<uint8_t>(std::lround(ring.x * ring.w * 255.0f)),
      static_cast<uint8_t>(std::lround(ring.y * ring.w * 255.0f)),
      static_cast<uint8_t>(std::lround(ring.z * ring.w * 255.0f)),
      static_cast<uint8_t>(std::lround(ring.w * 255.0f)),
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(premultiplied[i], SPINNER_RING_PREMULTIPLIED[i]) << i;
  EXPECT_EQ(SPINNER_RING_PREMULTIPLIED, (std::array<uint8_t, 4>{60, 35, 9, 64}));
}

TEST(LookConstants, TextSizesAreLoadedFontSizes) {
  // Each text size must be one of FONT_SIZES, so no text asks for a size absent from that list.
  for (float size : {TITLE_TEXT_SIZE, STATUS_TEXT_SIZE, ACCENT_TEXT_SIZE, STAGE_TITLE_SIZE, VERSION_TEXT_SIZE,
                     BODY_TEXT_SIZE, BUTTON_TEXT_SIZE, SMALL_TEXT_SIZE}) {
    EXPECT_NE(std::find(std::begin(FONT_SIZES), std::end(FONT_SIZES), size), std::end(FONT_SIZES)) << size;
  }
  EXPECT_EQ(TITLE_TEXT_SIZE, 26.0f);
  EXPECT_EQ(STATUS_TEXT_SIZE, 17.0f);
  EXPECT_EQ(ACCENT_TEXT_SIZE, 16.0f);
  EXPECT_EQ(STAGE_TITLE_SIZE, 15.0f);
  EXPECT_EQ(VERSION_TEXT_SIZE, 15.0f);
  EXPECT_EQ(BODY_TEXT_SIZE, 13.0f);
  EXPECT_EQ(BUTTON_TEXT_SIZE, 13.0f);
  EXPECT_EQ(SMALL_TEXT_SIZE, 9.0f);
}

TEST(LookConstants, PointsBecomePixelsByTheWindowScale) {
  // px multiplies by the current scale: 28 at 1.25 gives 35. BIG_BUTTON_SIZE becomes 187.5 by 50
  // here, so it is 150 by 40 points.
  EXPECT_EQ(px(28.0f), 28.0f) << "outside a window the scale is 1";
  ScopedUiScale scale(1.25f);
  EXPECT_EQ(px(28.0f), 35.0f);
  const ImVec2 big = px(BIG_BUTTON_SIZE);
  EXPECT_EQ(big.x, 187.5f);
  EXPECT_EQ(big.y, 50.0f);
}

// ---------------------------------------------------------------------------
// Spinner

TEST(Spinner, RadiusFromTheShorterSide) {
  // The radius is half the shorter side less 1.5 points times the scale. A 22 box gives 9.5, a 16
  // side 6.5, and 44 at scale 2 gives 22 - 3 = 19. The centre is the box's centre, and every arc
  // point lies on that circle.
  struct Case {
    const char* name;
    PixelRect box;
    float scale;
    float radius;
    ImVec2 centre;
  };
  const std::vector<Case> cases = {
      {"a stage icon box", rect(0, 0, 22, 22), 1.0f, 9.5f, ImVec2(11, 11)},
      {"the update-check row's box", rect(100, 50, 16, 16), 1.0f, 6.5f, ImVec2(108, 58)},
      {"wider than high", rect(0, 0, 40, 16), 1.0f, 6.5f, ImVec2(20, 8)},
      {"higher than wide", rect(10, 10, 16, 40), 1.0f, 6.5f, ImVec2(18, 30)},
      {"a stage icon box at scale 2", rect(0, 0, 44, 44), 2.0f, 19.0f, ImVec2(22, 22)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpinnerGeometry g = spinner_geometry(c.box, 0.0, c.scale);
    EXPECT_FLOAT_EQ(g.radius, c.radius);
    expect_point(g.centre, c.centre.x, c.centre.y, "centre");
    for (const ImVec2& p : g.arc) {
      EXPECT_NEAR(std::hypot(p.x - g.centre.x, p.y - g.centre.y), c.radius, NEAR);
    }
  }
}

TEST(Spinner, BeforeHalfASecondTheArcRunsFromThreeToSixOClock) {
  // Before the first half second the arc starts at 0 degrees and has 13 points 7.5 degrees apart,
  // spanning 12 * 7.5 = 90 degrees to 6 o'clock.
  for (double t : {0.0, 0.25, 0.49}) {
    SCOPED_TRACE(t);
    const SpinnerGeometry g = spinner_geometry(rect(0, 0, 22, 22), t, 1.0f);
    ASSERT_EQ(g.arc.size(), 13u);
    EXPECT_EQ(g.start_angle, 0.0);
    expect_point(g.arc.front(), 11.0f + 9.5f, 11.0f, "3 o'clock");
    expect_point(g.arc.back(), 11.0f, 11.0f + 9.5f, "6 o'clock");
    for (size_t k = 0; k < g.arc.size(); ++k) {
      EXPECT_NEAR(degrees_of(g.arc[k], g.centre), 7.5 * static_cast<double>(k), 1e-3) << "point " << k;
    }
  }
}

TEST(Spinner, JumpsByExactly45DegreesTwiceASecondAndTurnsOnceIn4Seconds) {
  const PixelRect box = rect(0, 0, 22, 22);
  const SpinnerGeometry before = spinner_geometry(box, 0.49, 1.0f);
  const SpinnerGeometry after = spinner_geometry(box, 0.51, 1.0f);
  // Compared exactly, as the start angle is a whole multiple of PI/4.
  EXPECT_EQ(after.start_angle - before.start_angle, PI / 4.0);
  for (size_t k = 0; k < before.arc.size(); ++k) {
    EXPECT_NEAR(degrees_of(after.arc[k], after.centre), degrees_of(before.arc[k], before.centre) + 45.0, 1e-3)
        << "point " << k;
  }

  struct Case {
    double t;
    double degrees;
  };
  // The start is floor(t / 0.5) * 45 degrees modulo 360. So 1.99 gives 3 steps, 135; 4.6 gives 9
  // steps, 405 - 360 = 45; 9.0 gives 18 steps, 810 mod 360 = 90.
  for (const Case c : {Case{0.5, 45}, Case{1.0, 90}, Case{1.99, 135}, Case{3.5, 315}, Case{4.0, 0}, Case{4.6, 45},
                       Case{9.0, 90}}) {
    SCOPED_TRACE(c.t);
    const SpinnerGeometry g = spinner_geometry(box, c.t, 1.0f);
    EXPECT_NEAR(degrees_of(g.arc.front(), g.centre), c.degrees, 1e-3);
  }
  // Back at 0 degrees after 4 seconds: the same points as at the start.
  const SpinnerGeometry start = spinner_geometry(box, 0.0, 1.0f);
  const SpinnerGeometry turned = spinner_geometry(box, 4.0, 1.0f);
  for (size_t k = 0; k < start.arc.size(); ++k) {
    expect_point(turned.arc[k], start.arc[k].x, start.arc[k].y, "point " + std::to_string(k));
  }
}

// ---------------------------------------------------------------------------
// Stage icon

TEST(StageIcon, RingAndMarkOfEachState) {
  // Waiting and skipped draw a grey 1.5 ring with no mark. Running leaves the drawing to the
  // spinner, so its other fields go unchecked. Done and failed draw a 2.0 ring in their colour
  // with two segments. Relative to the centre, the check runs from (-4.5, 0.5) through (-1, 4) to
  // (5, -3.5), and the cross spans plus or minus 4.
  const ImVec2 c(111.0f, 211.0f);
  struct Case {
    StageState state;
    bool spinner;
    ImU32 colour;
    float stroke;
    std::vector<LineSegment> mark;
  };
  const std::vector<Case> cases = {
      {StageState::Waiting, false, TEXT_GREY, 1.5f, {}},
      {StageState::Skipped, false, TEXT_GREY, 1.5f, {}},
      {StageState::Running, true, 0, 0.0f, {}},
      {StageState::Done,
       false,
       OK_GREEN,
       2.0f,
       {{ImVec2(106.5f, 211.5f), ImVec2(110.0f, 215.0f)}, {ImVec2(110.0f, 215.0f), ImVec2(116.0f, 207.5f)}}},
      {StageState::Failed,
       false,
       ERROR_RED,
       2.0f,
       {{ImVec2(107.0f, 207.0f), ImVec2(115.0f, 215.0f)}, {ImVec2(115.0f, 207.0f), ImVec2(107.0f, 215.0f)}}},
  };
  for (const Case& want : cases) {
    SCOPED_TRACE(static_cast<int>(want.state));
    const StageIconLook got = stage_icon_look(want.state, c, 1.0f);
    EXPECT_EQ(got.spinner, want.spinner);
    if (want.spinner) continue;
    EXPECT_EQ(got.colour, want.colour);
    EXPECT_EQ(got.ring_stroke, want.stroke);
    EXPECT_EQ(got.ring_radius, 9.5f);
    ASSERT_EQ(got.mark.size(), want.mark.size());
    for (size_t i = 0; i < got.mark.size(); ++i) {
      expect_point(got.mark[i].from, want.mark[i].from.x, want.mark[i].from.y, "from " + std::to_string(i));
      expect_point(got.mark[i].to, want.mark[i].to.x, want.mark[i].to.y, "to " + std::to_string(i));
    }
  }
}

TEST(StageIcon, MarksScaleWithTheWindow) {
  // At scale 2 radius and stroke double, and so does each check point: (-4.5, 0.5) becomes (-9, 1)
  // and (5, -3.5) becomes (10, -7).
  const StageIconLook done = stage_icon_look(StageState::Done, ImVec2(0, 0), 2.0f);
  EXPECT_EQ(done.ring_radius, 19.0f);
  EXPECT_EQ(done.ring_stroke, 4.0f);
  ASSERT_EQ(done.mark.size(), 2u);
  expect_point(done.mark[0].from, -9.0f, 1.0f, "check start");
  expect_point(done.mark[1].to, 10.0f, -7.0f, "check end");
}

TEST(StageIcon, ARunningStageShowsTheSpinnerOnTheSameRadius) {
  const SpinnerGeometry g = spinner_geometry(rect(0, 0, 22, 22), 0.0, 1.0f);
  // The spinner in a 22-point box has the ring's radius, so an icon keeps its size when its stage
  // starts or stops running.
  EXPECT_EQ(g.radius, stage_icon_look(StageState::Waiting, g.centre, 1.0f).ring_radius);
}

// ---------------------------------------------------------------------------
// Progress bar

TEST(ProgressBar, FilledPartCaseTable) {
  // The fill keeps the bar's left edge and height and is p times 400 wide, but never narrower than
  // an 8-point stub. So 0.03 gives 12, while 0.01 gives 4, which is raised to 8. p is clamped to
  // [0, 1], NaN shows the stub and infinity fills the bar.
  const PixelRect bar = rect(10, 20, 400, 8);
  struct Case {
    const char* name;
    float p;
    float width;
  };
  const std::vector<Case> cases = {
      {"0 shows the 8-point stub", 0.0f, 8.0f},
      {"a little shows the stub", 0.01f, 8.0f},
      {"just past the stub", 0.03f, 12.0f},
      {"half", 0.5f, 200.0f},
      {"all", 1.0f, 400.0f},
      {"above 1 fills the bar", 1.7f, 400.0f},
      {"below 0 shows the stub", -0.3f, 8.0f},
      {"no number shows the stub", std::numeric_limits<float>::quiet_NaN(), 8.0f},
      {"infinity fills the bar", std::numeric_limits<float>::infinity(), 400.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelRect fill = progress_fill_rect(bar, c.p, 1.0f);
    EXPECT_EQ(fill.min.x, 10.0f);
    EXPECT_EQ(fill.min.y, 20.0f);
    EXPECT_EQ(fill.max.y, 28.0f);
    EXPECT_FLOAT_EQ(fill.width(), c.width);
  }
  // At scale 2 the stub is 16.
  EXPECT_EQ(progress_fill_rect(rect(0, 0, 800, 16), 0.0f, 2.0f).width(), 16.0f) << "the stub scales";
}

TEST(ProgressBar, WidthAndRounding) {
  // Width is the available width but at least 96 points times the scale: 50 gives 96, and 150 at
  // scale 2 gives 192. Rounding is 4 points times the scale, so 5 at 1.25 and 6 at 1.5.
  EXPECT_EQ(progress_bar_width(704.0f, 1.0f), 704.0f);
  EXPECT_EQ(progress_bar_width(50.0f, 1.0f), 96.0f);
  EXPECT_EQ(progress_bar_width(150.0f, 2.0f), 192.0f);
  EXPECT_EQ(progress_bar_rounding(1.0f), 4.0f);
  EXPECT_EQ(progress_bar_rounding(1.5f), 6.0f);
  EXPECT_EQ(progress_bar_rounding(1.25f), 5.0f);
}

// ---------------------------------------------------------------------------
// Drawn in a UI context

TEST(LookDrawn, TheProgressBarTakesTheColumnsWidthAndItsHeight) {
  // UiContext draws into the window named "test" that colours_drawn reads. At 0.5 both the dark
  // track and the orange fill must appear.
  UiContext ui(ImVec2(500.0f, 300.0f));
  ImVec2 size;
  float available = 0.0f;
  ui.frame_in_window([&] {
    available = ImGui::GetContentRegionAvail().x;
    draw_progress_bar(0.5f);
    size = ImGui::GetItemRectSize();
  });
  EXPECT_EQ(size.x, available);
  EXPECT_EQ(size.y, PROGRESS_BAR_HEIGHT);
  const std::vector<ImU32> colours = colours_drawn("test");
  EXPECT_TRUE(has(colours, PROGRESS_TRACK));
  EXPECT_TRUE(has(colours, ACCENT_ORANGE));
}

TEST(LookDrawn, AProgressBarInANarrowColumnIsStill96Wide) {
  // In a 60-wide window the bar keeps its minimum width even though the column is narrower.
  UiContext ui(ImVec2(60.0f, 100.0f));
  ImVec2 size;
  ui.frame_in_window([&] {
    draw_progress_bar(0.0f);
    size = ImGui::GetItemRectSize();
  });
  EXPECT_EQ(size.x, PROGRESS_BAR_MIN_WIDTH);
}

TEST(LookDrawn, AccentButtonIsBigOrangeAndClickable) {
  UiContext ui;
  ScopedUiScale scale(1.5f);
  ImVec2 min;
  ImVec2 size;
  bool clicked = false;
  auto draw = [&] {
    // The OR keeps a click seen in any of the frames.
    clicked = accent_button("Install") || clicked;
    min = ImGui::GetItemRectMin();
    size = ImGui::GetItemRectSize();
  };
  ui.frame_in_window(draw);
  // At scale 1.5 the accent button is the big size, 150 by 40 points, scaled to 225 by 60.
  EXPECT_EQ(size.x, 225.0f);
  EXPECT_EQ(size.y, 60.0f);
  EXPECT_TRUE(has(colours_drawn("test"), ACCENT_ORANGE));
  // Empty stacks after the frame show that every colour and font the button pushed was popped.
  EXPECT_EQ(GImGui->ColorStack.Size, 0);
  EXPECT_EQ(GImGui->FontStack.Size, 0);

  // Press and release over it.
  ImGuiIO& io = ImGui::GetIO();
  // A click takes separate frames: one to move the mouse over the button, one to press and one to
  // release, and clicked only turns true on the release.
  io.MousePos = ImVec2(min.x + size.x / 2, min.y + size.y / 2);
  ui.frame_in_window(draw);
  io.MouseDown[0] = true;
  ui.frame_in_window(draw);
  EXPECT_FALSE(clicked);
  io.MouseDown[0] = false;
  ui.frame_in_window(draw);
  EXPECT_TRUE(clicked);
}

TEST(LookDrawn, BigButtonKeepsTheThemesFill) {
  UiContext ui;
  ImVec2 size;
  ui.frame_in_window([&] {
    big_button("Open folder");
    size = ImGui::GetItemRectSize();
  });
  // Same 150 by 40 size as the accent button at scale 1, but without the accent colour.
  EXPECT_EQ(size.x, 150.0f);
  EXPECT_EQ(size.y, 40.0f);
  EXPECT_FALSE(has(colours_drawn("test"), ACCENT_ORANGE));
}

TEST(LookDrawn, StageIconsPaintTheirStatesColours) {
  struct Case {
    StageState state;
    std::vector<ImU32> present;
    std::vector<ImU32> absent;
  };
  // Each state paints only its own colour. Running shows the orange arc over the faint
  // SPINNER_RING, and no state uses another state's colour.
  const std::vector<Case> cases = {
      {StageState::Waiting, {TEXT_GREY}, {ACCENT_ORANGE, OK_GREEN, ERROR_RED}},
      {StageState::Skipped, {TEXT_GREY}, {ACCENT_ORANGE, OK_GREEN, ERROR_RED}},
      {StageState::Running, {ACCENT_ORANGE, SPINNER_RING}, {TEXT_GREY, OK_GREEN, ERROR_RED}},
      {StageState::Done, {OK_GREEN}, {ACCENT_ORANGE, TEXT_GREY, ERROR_RED}},
      {StageState::Failed, {ERROR_RED}, {ACCENT_ORANGE, TEXT_GREY, OK_GREEN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    UiContext ui;
    PixelRect box;
    ui.frame_in_window([&] {
      // allocate_rect reserves STAGE_ICON_SIZE in the layout, 22 by 22 at scale 1.
      box = allocate_rect(STAGE_ICON_SIZE);
      draw_stage_icon(ImGui::GetWindowDrawList(), c.state, box, 0.0);
    });
    EXPECT_EQ(box.width(), 22.0f);
    EXPECT_EQ(box.height(), 22.0f);
    const std::vector<ImU32> colours = colours_drawn("test");
    for (ImU32 p : c.present) EXPECT_TRUE(has(colours, p)) << std::hex << p;
    for (ImU32 a : c.absent) EXPECT_FALSE(has(colours, a)) << std::hex << a;
  }
}
