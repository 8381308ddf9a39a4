/*
 * Builds the UI fonts and the scaled style, picks an OpenGL backend for ImGui, owns the ImGui
 * context, and runs the frame loop shared by the window runners. The loop asks FrameSchedule how
 * long the host may sleep, rebuilds fonts and style when the scale changes, draws only when a
 * frame is due, and feeds each frame's repaint, close and screenshot requests back into the
 * schedule. The fonts are registered in the toolkit state through set_toolkit_fonts, and
 * UiContextOwner clears them before the atlas they point into is destroyed.
 */
#include "window/runner_common.h"

#include <imgui.h>
#include <imgui_impl_opengl2.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "window/keyboard_focus.h"
#include "window/toolkit_state.h"

namespace {

// Latin text, the punctuation block (dashes, quotes, the ellipsis), the euro
// sign and the replacement character that stands for what a path could not
// spell.
const ImWchar UI_GLYPH_RANGES[] = {
    0x0020, 0x00FF,  // Basic Latin and Latin-1
    0x0100, 0x017F,  // Latin Extended-A
    0x2000, 0x206F,  // General Punctuation
    0x20AC, 0x20AC,  // euro sign
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

constexpr float DEFAULT_FONT_POINTS = 13.0f;

// The position of the 13-point entry in FONT_SIZES: index 4 of {26, 17, 16, 15, 13, 9}. The exact
// float comparison holds because both sides come from the same literal; 0 when the size is absent.
size_t default_font_index() {
  for (size_t i = 0; i < std::size(FONT_SIZES); ++i) {
    if (FONT_SIZES[i] == DEFAULT_FONT_POINTS) return i;
  }
  return 0;
}

}  // namespace

// Only the first four bytes are compared; inputs under 12 bytes are turned down before any of them
// is read.
bool looks_like_font(const std::vector<uint8_t>& face) {
  if (face.size() < 12) return false;
  const uint8_t* p = face.data();
  // The tags that ImGui's TrueType reader takes as a single font; anything
  // else (a collection included) would trip its assertion.
  return (p[0] == 0x00 && p[1] == 0x01 && p[2] == 0x00 && p[3] == 0x00) || std::memcmp(p, "true", 4) == 0 ||
         std::memcmp(p, "OTTO", 4) == 0 || (p[0] == '1' && p[1] == 0 && p[2] == 0 && p[3] == 0) ||
         std::memcmp(p, "typ1", 4) == 0;
}

bool build_ui_fonts(const std::vector<uint8_t>& face, float scale) {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas& atlas = *io.Fonts;
  // FontDefault is reset with the clear because it would otherwise point into the fonts just
  // dropped.
  atlas.Clear();
  io.FontDefault = nullptr;
  ToolkitFonts fonts;
  bool used = false;
  if (looks_like_font(face)) {
    for (size_t i = 0; i < std::size(FONT_SIZES); ++i) {
      ImFontConfig config;
      // The runner keeps the bytes: one buffer serves every size, and the
      // atlas must not free it (once per size).
      config.FontDataOwnedByAtlas = false;
      std::snprintf(config.Name, sizeof config.Name, "ui %.0fpt", static_cast<double>(FONT_SIZES[i]));
      // Each size is asked for in pixels, points times scale: the 13-point font at scale 1.5 is
      // requested at 19.5 px.
      fonts.fonts[i] = atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(face.data()), static_cast<int>(face.size()),
                                                  FONT_SIZES[i] * scale, &config, UI_GLYPH_RANGES);
    }
    used = atlas.Build();
    // A failed build leaves no font usable, so the atlas is emptied and no pointer from it reaches
    // set_toolkit_fonts.
    if (!used) {
      atlas.Clear();
      fonts = ToolkitFonts{};
    }
  }
  if (used) {
    io.FontDefault = fonts.fonts[default_font_index()];
  } else {
    ImFontConfig config;
    // ImGui's own font at the rounded pixel size: 13 points at scale 1.5 gives 19.5, rounded to
    // 20.
    config.SizePixels = std::round(DEFAULT_FONT_POINTS * scale);
    atlas.AddFontDefault(&config);
    atlas.Build();
  }
  // In the fallback every entry is null, so font_at ends up at the first font of the atlas.
  set_toolkit_fonts(fonts);
  return used;
}

void apply_ui_style(float scale) {
  ImGuiStyle& style = ImGui::GetStyle();
  ImGuiStyle fresh;
  // Starting from a fresh default style keeps scaling from compounding: scaling already scaled
  // sizes by 1.5 and then by 2 would give 3 instead of 2.
  std::copy(std::begin(style.Colors), std::end(style.Colors), std::begin(fresh.Colors));
  fresh.ScaleAllSizes(scale);
  style = fresh;
}

// After this the renderer's font texture is stale; run_frames follows a rescale with
// host.reload_fonts_texture.
bool apply_ui_scale(const std::vector<uint8_t>& face, float scale) {
  const bool used = build_ui_fonts(face, scale);
  apply_ui_style(scale);
  set_ui_scale(scale);
  return used;
}

CapturedImage image_from_bottom_up(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  CapturedImage image;
  // Bytes per row; width 2 and height 3 need 24 bytes, and output row 0 is input row 2. Too little
  // input gives an empty image of size 0 by 0; extra bytes are ignored.
  const size_t row = static_cast<size_t>(width) * 4;
  if (rgba.size() < row * height) return image;
  image.width = width;
  image.height = height;
  image.rgba.resize(row * height);
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(image.rgba.data() + static_cast<size_t>(y) * row,
                rgba.data() + static_cast<size_t>(height - 1 - y) * row, row);
  }
  return image;
}

// Raises to three rather than adding, so a burst of input still ends three frames after the last
// event.
void FrameSchedule::input() { settle_frames_ = std::max(settle_frames_, SETTLE_FRAMES); }

bool FrameSchedule::frame_due(Clock::time_point now) const {
  return settle_frames_ > 0 || (repaint_at_ != Clock::time_point::max() && now >= repaint_at_);
}

std::optional<std::chrono::milliseconds> FrameSchedule::wait_time(Clock::time_point now) const {
  if (frame_due(now)) return std::chrono::milliseconds(0);
  if (repaint_at_ == Clock::time_point::max()) return std::nullopt;
  // Rounded up: waking a little early would only find the frame not yet due.
  return std::chrono::ceil<std::chrono::milliseconds>(repaint_at_ - now);
}

void FrameSchedule::frame_drawn(Clock::time_point now, const FrameContext& frame, bool another_frame) {
  if (settle_frames_ > 0) --settle_frames_;
  // A deadline that has passed is cleared before new requests, or it would keep every later frame
  // due.
  if (now >= repaint_at_) repaint_at_ = Clock::time_point::max();
  if (frame.repaint_after.count() >= 0) {
    // Capped so that no delay can overflow the clock.
    const auto delay = std::min<std::chrono::milliseconds>(frame.repaint_after, std::chrono::hours(24));
    // The earlier deadline wins: a 250 ms request made while a repaint is already due in one
    // second moves it to 250 ms from now.
    repaint_at_ = std::min(repaint_at_, now + delay);
  }
  // Keeps at least one more frame due at once, which is the frame a pending screenshot captures.
  if (another_frame) settle_frames_ = std::max(settle_frames_, 1);
}

// Skips any text before the first digit, so "OpenGL ES 3.2" gives 3; the 1000 bound stops a long
// run of digits before it can overflow.
int gl_major_version(const char* version) {
  if (!version) return 0;
  while (*version && (*version < '0' || *version > '9')) ++version;
  int major = 0;
  while (*version >= '0' && *version <= '9' && major < 1000) major = major * 10 + (*version++ - '0');
  return major;
}

UiRenderer::~UiRenderer() {
  if (kind_ == Kind::OpenGL3) ImGui_ImplOpenGL3_Shutdown();
  if (kind_ == Kind::OpenGL2) ImGui_ImplOpenGL2_Shutdown();
}

// The OpenGL 3 backend is tried first and the OpenGL 2 one only if it is skipped or fails; with
// both failing kind_ stays None and every other method does nothing.
bool UiRenderer::init(const char* gl_version, bool legacy_only) {
  // GLSL 1.30 is what OpenGL 3.0 guarantees.
  if (!legacy_only && gl_major_version(gl_version) >= 3 && ImGui_ImplOpenGL3_Init("#version 130")) {
    kind_ = Kind::OpenGL3;
  } else if (ImGui_ImplOpenGL2_Init()) {
    kind_ = Kind::OpenGL2;
  }
  return kind_ != Kind::None;
}

void UiRenderer::new_frame() {
  if (kind_ == Kind::OpenGL3) ImGui_ImplOpenGL3_NewFrame();
  if (kind_ == Kind::OpenGL2) ImGui_ImplOpenGL2_NewFrame();
}

void UiRenderer::render(ImDrawData* draw_data) {
  if (kind_ == Kind::OpenGL3) ImGui_ImplOpenGL3_RenderDrawData(draw_data);
  if (kind_ == Kind::OpenGL2) ImGui_ImplOpenGL2_RenderDrawData(draw_data);
}

// The texture is destroyed and made again so that it holds the atlas that apply_ui_scale rebuilt.
void UiRenderer::reload_fonts_texture() {
  if (kind_ == Kind::OpenGL3) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  if (kind_ == Kind::OpenGL2) {
    ImGui_ImplOpenGL2_DestroyFontsTexture();
    ImGui_ImplOpenGL2_CreateFontsTexture();
  }
}

UiContextOwner::UiContextOwner() {
  IMGUI_CHECKVERSION();
  context_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Nothing of the window is kept between sessions.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
}

// Fonts and scale are reset first so that font_at and ui_scale cannot hand out anything of the
// destroyed atlas.
UiContextOwner::~UiContextOwner() {
  // The fonts registered for font_at live in this context's atlas.
  set_toolkit_fonts(ToolkitFonts{});
  set_ui_scale(1.0f);
  ImGui::DestroyContext(context_);
}

Result<bool> run_frames(WindowHost& host, float scale, const std::vector<uint8_t>& face,
                        const CreateWindowApp& create) {
  using Clock = FrameSchedule::Clock;
  const Clock::time_point started = Clock::now();
  ImGuiContext* ui = ImGui::GetCurrentContext();

  // Fonts and style exist before the application is made, so its creation step sees them at the
  // right scale.
  apply_ui_scale(face, scale);
  CreationContext creation{ui, scale};
  std::unique_ptr<WindowApp> app = create ? create(creation) : nullptr;
  if (!app) return Result<bool>::fail("The window's application could not be made.");

  enable_keyboard_focus();
  FrameSchedule schedule;
  ScreenshotCallback pending_shot;
  for (;;) {
    const HostEvents events = host.pump(schedule.wait_time(Clock::now()));
    if (events.closed) break;
    // A scale change counts as input below, so the new layout gets its settling frames.
    if (events.new_scale && *events.new_scale != scale) {
      scale = *events.new_scale;
      apply_ui_scale(face, scale);
      host.reload_fonts_texture();
    }
    if (events.input || events.new_scale) schedule.input();
    const Clock::time_point now = Clock::now();
    // Nothing due: back to pump, which sleeps until input or the next deadline.
    if (!schedule.frame_due(now)) continue;

    host.begin_frame();
    keyboard_focus_before_frame();
    ImGui::NewFrame();
    FrameContext frame;
    frame.ui = ui;
    frame.time = std::chrono::duration<double>(now - started).count();
    frame.scale = scale;
    app->update(frame);
    keyboard_focus_end_frame();
    ImGui::Render();

    // A screenshot requested in the previous frame is read back from this frame before its buffers
    // are swapped.
    if (pending_shot) {
      CapturedImage image;
      host.present(ImGui::GetDrawData(), &image);
      // Moved out first: the callback may be the last owner of what it holds.
      ScreenshotCallback shot = std::move(pending_shot);
      pending_shot = nullptr;
      shot(image);
    } else {
      host.present(ImGui::GetDrawData(), nullptr);
    }
    // A screenshot asked for in this frame shows the next one.
    if (frame.screenshot_callback) pending_shot = std::move(frame.screenshot_callback);
    schedule.frame_drawn(Clock::now(), frame, pending_shot != nullptr);
    // Close takes effect only after the frame that asked for it has been shown.
    if (frame.close_requested) break;
  }
  // on_exit and the release of the application happen while the ImGui context is still alive.
  app->on_exit();
  app.reset();
  return Result<bool>::ok(true);
}
