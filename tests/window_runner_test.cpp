// The window runner: its frame loop against a scripted host (when frames are
// drawn, how long it sleeps, screenshots, close, exit, a DPI change), the
// fonts and style it builds, and a real window drawn offscreen by the probe.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/test_support.h"
#include "support/window_probe.h"
#include "window/runner_common.h"
#include "window/toolkit.h"

using namespace std::chrono_literals;
using Clock = FrameSchedule::Clock;

namespace {

// ---------------------------------------------------------------------------
// The schedule

FrameContext requests(std::chrono::milliseconds repaint = std::chrono::milliseconds(-1)) {
  FrameContext frame;
  if (repaint.count() >= 0) frame.request_repaint_after(repaint);
  return frame;
}

}  // namespace

TEST(FrameSchedule, DrawsTheFirstFramesThenSleepsUntilInput) {
  FrameSchedule schedule;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < FrameSchedule::SETTLE_FRAMES; ++i) {
    ASSERT_TRUE(schedule.frame_due(t0)) << "frame " << i;
    EXPECT_EQ(schedule.wait_time(t0), 0ms);
    schedule.frame_drawn(t0, requests(), false);
  }
  EXPECT_FALSE(schedule.frame_due(t0 + 1h));
  EXPECT_EQ(schedule.wait_time(t0), std::nullopt) << "nothing asked for: the loop must sleep until input";

  schedule.input();
  for (int i = 0; i < FrameSchedule::SETTLE_FRAMES; ++i) {
    ASSERT_TRUE(schedule.frame_due(t0));
    schedule.frame_drawn(t0, requests(), false);
  }
  EXPECT_EQ(schedule.wait_time(t0), std::nullopt);
}

TEST(FrameSchedule, TheEarliestRepaintIsHonouredAndThenForgotten) {
  FrameSchedule schedule;
  const Clock::time_point t0 = Clock::now();
  // The settling frames ask for 500 ms, then 100 ms, then 300 ms: 100 wins.
  schedule.frame_drawn(t0, requests(500ms), false);
  schedule.frame_drawn(t0, requests(100ms), false);
  schedule.frame_drawn(t0, requests(300ms), false);
  EXPECT_FALSE(schedule.frame_due(t0 + 99ms));
  EXPECT_EQ(schedule.wait_time(t0), 100ms);
  EXPECT_EQ(schedule.wait_time(t0 + 99ms + 500us), 1ms) << "rounded up, so the loop does not wake too early";
  ASSERT_TRUE(schedule.frame_due(t0 + 100ms));

  // The due frame asks for nothing more: the window sleeps.
  schedule.frame_drawn(t0 + 100ms, requests(), false);
  EXPECT_FALSE(schedule.frame_due(t0 + 10h));
  EXPECT_EQ(schedule.wait_time(t0 + 100ms), std::nullopt);
}

TEST(FrameSchedule, InputDoesNotPushAPendingRepaintBack) {
  FrameSchedule schedule;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < FrameSchedule::SETTLE_FRAMES; ++i) schedule.frame_drawn(t0, requests(500ms), false);
  // Input at 400 ms: its frames ask for 500 ms again, but the repaint stays at 500.
  schedule.input();
  for (int i = 0; i < FrameSchedule::SETTLE_FRAMES; ++i) schedule.frame_drawn(t0 + 400ms, requests(500ms), false);
  EXPECT_EQ(schedule.wait_time(t0 + 400ms), 100ms);
  EXPECT_TRUE(schedule.frame_due(t0 + 500ms));
}

TEST(FrameSchedule, ARepaintAfterZeroAndAWaitingScreenshotDrawAtOnce) {
  FrameSchedule schedule;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < FrameSchedule::SETTLE_FRAMES; ++i) schedule.frame_drawn(t0, requests(), false);
  ASSERT_FALSE(schedule.frame_due(t0));
  schedule.input();
  for (int i = 0; i < FrameSchedule::SETTLE_FRAMES - 1; ++i) schedule.frame_drawn(t0, requests(), false);
  schedule.frame_drawn(t0, requests(), true);
  EXPECT_TRUE(schedule.frame_due(t0)) << "a screenshot waits for the next frame";
  schedule.frame_drawn(t0, requests(0ms), false);
  EXPECT_TRUE(schedule.frame_due(t0));
  EXPECT_EQ(schedule.wait_time(t0), 0ms);
}

TEST(FrameSchedule, AHugeDelayDoesNotOverflow) {
  FrameSchedule schedule;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < FrameSchedule::SETTLE_FRAMES; ++i)
    schedule.frame_drawn(t0, requests(std::chrono::milliseconds::max()), false);
  EXPECT_FALSE(schedule.frame_due(t0 + 1h));
  ASSERT_TRUE(schedule.wait_time(t0).has_value());
  EXPECT_GT(*schedule.wait_time(t0), 1h);
}

// ---------------------------------------------------------------------------
// Read-back rows and OpenGL versions

TEST(RunnerPixels, ReadBackRowsAreTurnedTopDown) {
  // Two pixels wide, three rows; glReadPixels gives the bottom row first.
  const std::vector<uint8_t> bottom_up = {
      1, 1, 1, 1, 2, 2, 2, 2,  // bottom row
      3, 3, 3, 3, 4, 4, 4, 4,  // middle row
      5, 5, 5, 5, 6, 6, 6, 6,  // top row
  };
  const CapturedImage image = image_from_bottom_up(2, 3, bottom_up);
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.height, 3u);
  EXPECT_EQ(image.rgba, (std::vector<uint8_t>{5, 5, 5, 5, 6, 6, 6, 6, 3, 3, 3, 3, 4, 4, 4, 4, 1, 1, 1, 1, 2, 2, 2, 2}));
  // Fewer bytes than the size says: no image rather than a read past the end.
  EXPECT_EQ(image_from_bottom_up(2, 4, bottom_up).width, 0u);
}

TEST(RunnerPixels, OpenGlMajorVersion) {
  const struct {
    const char* text;
    int major;
  } cases[] = {
      {"4.5 (Compatibility Profile) Mesa 22.3.6", 4},
      {"1.1.0", 1},
      {"1.1", 1},
      {"3.0", 3},
      {"10.2.1 Vendor", 10},
      {"OpenGL ES 3.2 Mesa", 3},
      {"", 0},
      {"no digits", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gl_major_version(c.text), c.major) << (c.text ? c.text : "(null)");
}

// ---------------------------------------------------------------------------
// Fonts and style

namespace {

// A fresh ImGui context as the runner makes it.
struct UiFixture : ::testing::Test {
  UiContextOwner ui;
  // The face the runner would load; kept alive while the atlas refers to it.
  std::vector<uint8_t> face = load_ui_face();
};

}  // namespace

TEST_F(UiFixture, TheContextKeepsNoSettingsOrLogFile) {
  EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
  EXPECT_EQ(ImGui::GetIO().LogFilename, nullptr);
}

TEST_F(UiFixture, TheFaceIsLoadedAtEverySizeTimesTheScale) {
  ASSERT_TRUE(looks_like_font(face)) << "no usable proportional face found on this system (" << face.size()
                                     << " bytes)";
  for (const float scale : {1.0f, 1.5f, 2.0f}) {
    ASSERT_TRUE(build_ui_fonts(face, scale)) << scale;
    for (const float points : FONT_SIZES) {
      ImFont* font = font_at(points);
      ASSERT_NE(font, nullptr) << points;
      EXPECT_FLOAT_EQ(font->FontSize, points * scale) << points << " points at " << scale;
      EXPECT_NE(font->FindGlyphNoFallback(0x2026), nullptr) << "the ellipsis of Browse…";
    }
    EXPECT_EQ(ImGui::GetIO().FontDefault, font_at(13.0f));
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, static_cast<int>(std::size(FONT_SIZES)));
    EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
  }
  // A size that was not loaded gives the default font.
  EXPECT_EQ(font_at(14.0f), font_at(13.0f));
}

TEST_F(UiFixture, AnUnusableFaceFallsBackToImGuisOwnFont) {
  std::vector<uint8_t> no_tables(64, 0);
  no_tables[1] = 1;  // a TrueType tag with no tables behind it
  std::vector<uint8_t> collection = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 12};
  const std::vector<std::vector<uint8_t>> faces = {{}, {1, 2, 3}, std::vector<uint8_t>(4096, 0x55), no_tables,
                                                   collection};
  for (size_t i = 0; i < faces.size(); ++i) {
    EXPECT_FALSE(build_ui_fonts(faces[i], 1.5f)) << "face " << i;
    ImGuiIO& io = ImGui::GetIO();
    ASSERT_EQ(io.Fonts->Fonts.Size, 1) << "face " << i;
    EXPECT_TRUE(io.Fonts->IsBuilt());
    EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize, std::round(13.0f * 1.5f));
    for (const float points : FONT_SIZES) EXPECT_EQ(font_at(points), io.Fonts->Fonts[0]) << points;
  }
  // A frame can be started with it: no assertion anywhere.
  ImGui::GetIO().DisplaySize = ImVec2(100, 100);
  ImGui::GetIO().DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  ImGui::PushFont(font_at(26.0f));
  ImGui::TextUnformatted("text");
  ImGui::PopFont();
  ImGui::Render();
}

TEST_F(UiFixture, TheStyleIsScaledFromFreshSizesAndKeepsItsColours) {
  const ImGuiStyle defaults;
  ImGui::GetStyle().Colors[ImGuiCol_Button] = ImVec4(0.25f, 0.5f, 0.75f, 1.0f);
  apply_ui_style(2.0f);
  apply_ui_style(1.5f);  // from fresh sizes again, not from the doubled ones
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_FLOAT_EQ(style.WindowPadding.x, std::floor(defaults.WindowPadding.x * 1.5f));
  EXPECT_FLOAT_EQ(style.FramePadding.y, std::floor(defaults.FramePadding.y * 1.5f));
  EXPECT_FLOAT_EQ(style.ItemSpacing.x, std::floor(defaults.ItemSpacing.x * 1.5f));
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Button].z, 0.75f);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_WindowBg].x, defaults.Colors[ImGuiCol_WindowBg].x);
}

// ---------------------------------------------------------------------------
// The frame loop against a scripted host

namespace {

// Hands the loop scripted events, one set per pump; once the script is used
// up, the first pump that would wait finds the window closed. Each present fills a capture with the
// number of the frame drawn.
class ScriptedHost final : public WindowHost {
 public:
  std::deque<HostEvents> script;
  std::vector<std::optional<std::chrono::milliseconds>> timeouts;
  int frames = 0;
  int captures = 0;
  int font_reloads = 0;

  HostEvents pump(std::optional<std::chrono::milliseconds> timeout) override {
    timeouts.push_back(timeout);
    if (script.empty()) {
      // Nothing more arrives: a pump that would wait ends the test window.
      HostEvents events;
      events.closed = !timeout || timeout->count() > 0;
      return events;
    }
    HostEvents next = script.front();
    script.pop_front();
    return next;
  }
  void begin_frame() override {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(320, 200);
    io.DeltaTime = 1.0f / 60;
  }
  void present(ImDrawData* draw_data, CapturedImage* capture) override {
    ++frames;
    EXPECT_NE(draw_data, nullptr);
    if (capture) {
      ++captures;
      capture->width = 1;
      capture->height = 1;
      capture->rgba = {static_cast<uint8_t>(frames), 0, 0, 255};
    }
  }
  void reload_fonts_texture() override { ++font_reloads; }
};

// An application whose frames do what the test says; it logs its life.
struct ScriptedApp final : WindowApp {
  std::function<void(FrameContext&, int)> on_frame;
  std::shared_ptr<std::vector<std::string>> log;
  int frame = 0;

  ~ScriptedApp() override { log->push_back("dropped"); }
  void update(FrameContext& context) override {
    ++frame;
    EXPECT_EQ(context.ui, ImGui::GetCurrentContext());
    ImGui::TextUnformatted("a frame");
    if (on_frame) on_frame(context, frame);
  }
  void on_exit() override { log->push_back("on_exit"); }
};

struct LoopRun {
  ScriptedHost host;
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  Result<bool> result = Result<bool>::fail("not run");
};

void run_loop(LoopRun& run, std::function<void(FrameContext&, int)> on_frame, float scale = 1.0f) {
  const std::vector<uint8_t> face = load_ui_face();
  UiContextOwner ui;
  run.result = run_frames(run.host, scale, face, [&](CreationContext& creation) {
    EXPECT_EQ(creation.ui, ImGui::GetCurrentContext());
    EXPECT_EQ(creation.scale, scale);
    run.log->push_back("created");
    auto app = std::make_unique<ScriptedApp>();
    app->on_frame = on_frame;
    app->log = run.log;
    return app;
  });
}

HostEvents input_event() {
  HostEvents e;
  e.input = true;
  return e;
}

}  // namespace

TEST(RunFrames, AnIdleWindowSleepsWithoutATimeoutAfterSettling) {
  LoopRun run;
  run_loop(run, {});
  ASSERT_TRUE(run.result) << run.result.error;
  EXPECT_EQ(run.host.frames, FrameSchedule::SETTLE_FRAMES);
  // Three pumps that do not wait, then one that waits for input alone (the
  // empty script closes the window there).
  ASSERT_EQ(run.host.timeouts.size(), static_cast<size_t>(FrameSchedule::SETTLE_FRAMES + 1));
  for (int i = 0; i < FrameSchedule::SETTLE_FRAMES; ++i) EXPECT_EQ(run.host.timeouts[i], 0ms);
  EXPECT_EQ(run.host.timeouts.back(), std::nullopt);
  EXPECT_EQ(*run.log, (std::vector<std::string>{"created", "on_exit", "dropped"}));
}

TEST(RunFrames, InputDrawsSettlingFramesAgain) {
  LoopRun run;
  run.host.script = {HostEvents{}, HostEvents{}, HostEvents{}, input_event(), HostEvents{}, HostEvents{}};
  run_loop(run, {});
  ASSERT_TRUE(run.result) << run.result.error;
  EXPECT_EQ(run.host.frames, 2 * FrameSchedule::SETTLE_FRAMES);
  EXPECT_EQ(run.host.timeouts[3], std::nullopt) << "asleep until the input came";
}

TEST(RunFrames, ARequestedRepaintBoundsTheSleep) {
  LoopRun run;
  run_loop(run, [](FrameContext& frame, int) { frame.request_repaint_after(500ms); });
  ASSERT_TRUE(run.result) << run.result.error;
  ASSERT_EQ(run.host.timeouts.size(), static_cast<size_t>(FrameSchedule::SETTLE_FRAMES + 1));
  const auto last = run.host.timeouts.back();
  ASSERT_TRUE(last.has_value());
  EXPECT_GT(*last, 0ms);
  EXPECT_LE(*last, 500ms);
}

TEST(RunFrames, TheScreenshotShowsTheNextFrameAndIsDeliveredOnce) {
  LoopRun run;
  std::vector<int> shots;  // the frame number each delivered image carries
  int asked_in = 0;
  run_loop(run, [&](FrameContext& frame, int n) {
    if (n == 2) {
      asked_in = n;
      frame.screenshot([&](const CapturedImage& image) {
        ASSERT_EQ(image.rgba.size(), 4u);
        shots.push_back(image.rgba[0]);
      });
    }
    if (n == 6) frame.close();
    frame.request_repaint_after(0ms);
  });
  ASSERT_TRUE(run.result) << run.result.error;
  EXPECT_EQ(asked_in, 2);
  EXPECT_EQ(shots, std::vector<int>{3});
  EXPECT_EQ(run.host.captures, 1) << "the back buffer is read only for a screenshot";
  EXPECT_EQ(run.host.frames, 6);
}

TEST(RunFrames, AScreenshotAskedForByTheLastSettlingFrameStillGetsItsFrame) {
  LoopRun run;
  bool delivered = false;
  run_loop(run, [&](FrameContext& frame, int n) {
    if (n == FrameSchedule::SETTLE_FRAMES) frame.screenshot([&](const CapturedImage&) { delivered = true; });
  });
  ASSERT_TRUE(run.result) << run.result.error;
  EXPECT_TRUE(delivered);
  EXPECT_EQ(run.host.frames, FrameSchedule::SETTLE_FRAMES + 1);
}

TEST(RunFrames, CloseEndsTheLoopAfterThatFrameAndExitsOnce) {
  LoopRun run;
  run.host.script = std::deque<HostEvents>(20, input_event());
  run_loop(run, [&](FrameContext& frame, int n) {
    if (n == 4) {
      frame.close();
      frame.close();
    }
  });
  ASSERT_TRUE(run.result) << run.result.error;
  EXPECT_EQ(run.host.frames, 4);
  EXPECT_EQ(*run.log, (std::vector<std::string>{"created", "on_exit", "dropped"}));
}

TEST(RunFrames, ThePlayerClosingTheWindowExitsOnce) {
  LoopRun run;
  HostEvents closed;
  closed.closed = true;
  closed.input = true;
  run.host.script = {HostEvents{}, closed, input_event()};
  run_loop(run, {});
  ASSERT_TRUE(run.result) << run.result.error;
  EXPECT_EQ(run.host.frames, 1);
  EXPECT_EQ(*run.log, (std::vector<std::string>{"created", "on_exit", "dropped"}));
}

TEST(RunFrames, ADpiChangeRebuildsFontsAndStyleAtTheNewScale) {
  LoopRun run;
  HostEvents moved;
  moved.new_scale = 1.5f;
  run.host.script = {HostEvents{}, moved, HostEvents{}, HostEvents{}};
  std::vector<float> scales, title_sizes, paddings, ui_scales;
  run_loop(run, [&](FrameContext& frame, int) {
    scales.push_back(frame.scale);
    ui_scales.push_back(ui_scale());
    title_sizes.push_back(font_at(26.0f)->FontSize);
    paddings.push_back(ImGui::GetStyle().WindowPadding.x);
  });
  ASSERT_TRUE(run.result) << run.result.error;
  ASSERT_EQ(scales.size(), 4u);
  EXPECT_EQ(scales, (std::vector<float>{1.0f, 1.5f, 1.5f, 1.5f}));
  EXPECT_EQ(ui_scales, scales);
  EXPECT_EQ(run.host.font_reloads, 1);
  EXPECT_FLOAT_EQ(title_sizes[0], 26.0f);
  EXPECT_FLOAT_EQ(title_sizes[1], 39.0f);
  const ImGuiStyle defaults;
  EXPECT_FLOAT_EQ(paddings[0], defaults.WindowPadding.x);
  EXPECT_FLOAT_EQ(paddings[1], std::floor(defaults.WindowPadding.x * 1.5f));
  // After the window the scale is 1 again and no font of it is left.
  EXPECT_EQ(ui_scale(), 1.0f);
  EXPECT_EQ(font_at(26.0f), nullptr);
}

TEST(RunFrames, TheScaleIsAppliedBeforeTheApplicationIsMade) {
  LoopRun run;
  float seen_in_frame = 0;
  run_loop(run, [&](FrameContext& frame, int) { seen_in_frame = ui_scale() * frame.scale; }, 2.0f);
  ASSERT_TRUE(run.result) << run.result.error;
  EXPECT_EQ(seen_in_frame, 4.0f);
}

TEST(RunFrames, NoApplicationIsAnErrorNotACrash) {
  ScriptedHost host;
  const std::vector<uint8_t> face;
  UiContextOwner ui;
  const Result<bool> result = run_frames(host, 1.0f, face, [](CreationContext&) { return nullptr; });
  EXPECT_FALSE(result);
  EXPECT_FALSE(result.error.empty());
  EXPECT_EQ(host.frames, 0);
}

// ---------------------------------------------------------------------------
// A real window, drawn offscreen by the probe

namespace {

// The DPI the test display runs at (a separate run sets it to 144).
float expected_scale() {
  const auto dpi = get_env("ZKV_TEST_WINDOW_DPI");
  return dpi ? std::stof(*dpi) / 96.0f : 1.0f;
}

bool bright(const RgbImage::Pixel& p) { return p.r >= 200 && p.g >= 200 && p.b >= 200; }

// Heights of the bands of rows that hold bright (text) pixels, from the top.
std::vector<uint32_t> text_bands(const RgbImage& image) {
  std::vector<uint32_t> bands;
  uint32_t run = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    bool any = false;
    for (uint32_t x = 0; x < image.width && !any; ++x) any = bright(image.at(x, y));
    if (any) {
      ++run;
    } else if (run) {
      bands.push_back(run);
      run = 0;
    }
  }
  if (run) bands.push_back(run);
  return bands;
}

// Keeps the image beside the build, for a person to look at.
void keep_shot(const fs::path& shot, const std::string& name) {
  const fs::path shots = current_exe_path()->parent_path().parent_path() / "shots";
  std::error_code ec;
  fs::create_directories(shots, ec);
  fs::copy_file(shot, shots / name, fs::copy_options::overwrite_existing, ec);
}

struct ProbeCase {
  const char* name;
  std::vector<std::string> extra;
};

}  // namespace

class RealWindow : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(RealWindow, DrawsTheKnownFrameOffscreenAndClosesItself) {
  TempDir work;
  std::vector<std::string> args = {"shot", "shot.ppm"};
  args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
  const ProbeRun run = run_window_probe(args, work.path());
  ASSERT_TRUE(run.ended) << "the probe did not close its window; stderr:\n" << run.err;
  ASSERT_EQ(run.exit_code, 0u) << "stdout:\n" << run.out << "stderr:\n" << run.err;

  const float scale = expected_scale();
  EXPECT_EQ(run.out, "scale " + std::to_string(scale) + "\non-exit\ndropped\n")
      << "on_exit once, before the application is dropped";

  const auto image = read_ppm(work / "shot.ppm");
  ASSERT_TRUE(image) << "no image written";
  keep_shot(work / "shot.ppm", std::string("window-probe-") + GetParam().name + "-" +
                                   std::to_string(static_cast<int>(std::lround(scale * 96))) + "dpi.ppm");
  EXPECT_EQ(image->width, static_cast<uint32_t>(std::lround(760 * scale)));
  EXPECT_EQ(image->height, static_cast<uint32_t>(std::lround(560 * scale)));
  ASSERT_GT(image->width, 100u);
  ASSERT_GT(image->height, 100u);

  // The page fill in the margin, everywhere around.
  const RgbImage::Pixel panel{21, 23, 28};
  const uint32_t w = image->width, h = image->height;
  for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{
           {0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, 5}, {5, h / 2}, {w - 6, h / 2}, {w / 2, h - 6}}) {
    const RgbImage::Pixel p = image->at(x, y);
    EXPECT_EQ(p, panel) << "at " << x << "," << y << ": " << int(p.r) << "," << int(p.g) << "," << int(p.b);
  }

  // The marker square is green: the image is of a frame after the one that
  // asked for it (that one drew it red).
  const uint32_t side = static_cast<uint32_t>(24 * scale), margin = static_cast<uint32_t>(28 * scale);
  const RgbImage::Pixel marker = image->at(w - margin - side / 2, h - margin - side / 2);
  EXPECT_EQ(marker, (RgbImage::Pixel{0, 200, 0}))
      << int(marker.r) << "," << int(marker.g) << "," << int(marker.b);

  // Two lines of text: the title in the 26-point font is clearly taller than
  // the body line in the 13-point one.
  const std::vector<uint32_t> bands = text_bands(*image);
  ASSERT_EQ(bands.size(), 2u) << "expected a title line and a body line";
  EXPECT_GE(bands[0], static_cast<uint32_t>(18 * scale)) << "title " << bands[0] << " rows high";
  EXPECT_GE(bands[1], static_cast<uint32_t>(8 * scale)) << "body " << bands[1] << " rows high";
  EXPECT_LE(bands[1], static_cast<uint32_t>(17 * scale)) << "body " << bands[1] << " rows high";
  EXPECT_GT(bands[0] * 10, bands[1] * 15) << bands[0] << " vs " << bands[1];

  // Nothing of the window is kept in the working folder.
  EXPECT_FALSE(fs::exists(work / "imgui.ini"));
  EXPECT_FALSE(fs::exists(work / "imgui_log.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1)
      << "only the shot in the probe's folder";
}

INSTANTIATE_TEST_SUITE_P(Renderers, RealWindow,
                         ::testing::Values(ProbeCase{"opengl3", {}}, ProbeCase{"opengl2", {"--legacy-renderer"}}),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });
