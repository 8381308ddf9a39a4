// What both window runners share: the face and the fonts built from it, the
// scaled style, when to draw the next frame, turning read-back pixel rows into
// a CapturedImage, and the frame loop itself. The platform files only make the
// window and its OpenGL context and hand the loop a WindowHost.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "window/toolkit.h"

struct ImDrawData;

// The bytes of the window's proportional face (a TrueType or OpenType file),
// looked up the platform's way; empty when none can be found. Defined by the
// platform file of the runner.
std::vector<uint8_t> load_ui_face();

// Whether the bytes start like a font file that ImGui's reader accepts (a
// single TrueType or OpenType font, not a collection).
bool looks_like_font(const std::vector<uint8_t>& face);

// Fills the current context's font atlas anew: the face at every entry of
// FONT_SIZES times the scale, with the 13-point one as the default font, and
// registers them for font_at. When the face is empty or cannot be read, the
// atlas holds ImGui's own font at 13 points times the scale instead and
// font_at falls back to it. The atlas refers to the bytes without copying
// them: they must stay alive and unchanged as long as the atlas uses them.
// Returns whether the face was used.
bool build_ui_fonts(const std::vector<uint8_t>& face, float scale);

// Gives the current context's style its default sizes times the scale,
// keeping its colours (the dark theme, or what the application set).
void apply_ui_style(float scale);

// Both of the above and set_ui_scale: the one place where the scale is applied.
bool apply_ui_scale(const std::vector<uint8_t>& face, float scale);

// Pixel rows as glReadPixels gives them (from the bottom, RGBA) as an image
// whose rows go from the top.
CapturedImage image_from_bottom_up(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// Decides when the next frame is drawn: a few frames after any input, so
// that ImGui's layout and hover state settle, and at the earliest repaint an
// application asked for. Between those the loop sleeps.
class FrameSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int SETTLE_FRAMES = 3;

  // Input arrived (or the window changed): draw a few frames.
  void input();
  bool frame_due(Clock::time_point now) const;
  // How long the loop may sleep before the next frame is due: none to sleep
  // until input arrives, zero when a frame is due now.
  std::optional<std::chrono::milliseconds> wait_time(Clock::time_point now) const;
  // A frame was drawn at now with these requests; another_frame asks for one
  // more frame at once (a screenshot waits for it).
  void frame_drawn(Clock::time_point now, const FrameContext& frame, bool another_frame);

 private:
  int settle_frames_ = SETTLE_FRAMES;  // the first frames of the window
  Clock::time_point repaint_at_ = Clock::time_point::max();  // max: none asked for
};

// What arrived while the host waited.
struct HostEvents {
  bool input = false;            // input or a change that needs new frames
  bool closed = false;           // the player closed the window
  std::optional<float> new_scale;  // the window's DPI changed
};

// The platform's half of the frame loop.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Waits until something arrives or the timeout passes (none: no limit;
  // zero: does not wait), then handles what arrived.
  virtual HostEvents pump(std::optional<std::chrono::milliseconds> timeout) = 0;
  // The backends' part of starting a frame, before ImGui::NewFrame.
  virtual void begin_frame() = 0;
  // Draws the frame into the back buffer; when capture is given, reads the
  // back buffer into it before the buffers are swapped.
  virtual void present(ImDrawData* draw_data, CapturedImage* capture) = 0;
  // The font atlas was rebuilt: the renderer makes its texture again.
  virtual void reload_fonts_texture() = 0;
};

// The major number of an OpenGL version text ("4.5 (Compatibility Profile)
// Mesa ..." gives 4); 0 when there is none.
int gl_major_version(const char* version);

// The ImGui renderer of the current context: the OpenGL 3 one when the
// context offers 3.0 or later, else the OpenGL 2 one (which needs only
// 1.1). Shut down with the object.
class UiRenderer {
 public:
  UiRenderer() = default;
  ~UiRenderer();
  UiRenderer(const UiRenderer&) = delete;
  UiRenderer& operator=(const UiRenderer&) = delete;

  // gl_version: glGetString(GL_VERSION) of the current context. False when
  // no renderer could be set up.
  bool init(const char* gl_version, bool legacy_only);
  bool modern() const { return kind_ == Kind::OpenGL3; }
  void new_frame();
  void render(ImDrawData* draw_data);
  void reload_fonts_texture();

 private:
  enum class Kind { None, OpenGL3, OpenGL2 };
  Kind kind_ = Kind::None;
};

// Owns the ImGui context of a window: made with no settings file and no log
// file, destroyed with the object.
class UiContextOwner {
 public:
  UiContextOwner();
  ~UiContextOwner();
  UiContextOwner(const UiContextOwner&) = delete;
  UiContextOwner& operator=(const UiContextOwner&) = delete;
  ImGuiContext* get() const { return context_; }

 private:
  ImGuiContext* context_ = nullptr;
};

// Runs the application in the host's window: builds fonts and style at the
// scale, makes the application, draws frames until the window closes or the
// application closes it, then calls on_exit once and drops the application.
// The context must be current with both backends initialised.
Result<bool> run_frames(WindowHost& host, float scale, const std::vector<uint8_t>& face,
                        const CreateWindowApp& create);
