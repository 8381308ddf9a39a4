// zkv-page-shot: photographs one of the pages with the most it can show
// (support/fullest_pages.h) in the program's real window, drawn by the
// program's own per-frame update, at a window size the program itself never
// opens with (its smallest, say), so that a test and a person can see the
// page as a player would at that size.
//
//   zkv-page-shot KEY WIDTH HEIGHT FOLDER FILE
//       KEY names the page; WIDTH x HEIGHT is the window's inside in points;
//       the page's install folder is made under FOLDER. The window opens
//       offscreen, draws a few frames, writes a 24-bit BMP of the window to
//       FILE, as --shot does, and closes.
//
// Exit codes: 0 done; 1 the window could not be made ("Error: " and the
// runner's text on standard error); 2 bad arguments; 3 no image was written.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "main.h"
#include "platform/os.h"
#include "platform/text.h"
#include "support/fullest_pages.h"
#include "window/app.h"
#include "window/frame.h"
#include "window/toolkit.h"

namespace {

// Frames drawn before the picture: the first lays the page out, later ones
// show what the toolkit only knows after a frame (scroll bars).
constexpr int FRAMES_BEFORE_SHOT = 4;
constexpr std::chrono::milliseconds FRAME_GAP{20};

class PageShot final : public WindowApp {
 public:
  PageShot(std::unique_ptr<WindowApp> page, std::string path, SharedScreenshotState state)
      : page_(std::move(page)), path_(std::move(path)), state_(std::move(state)) {}

  void update(FrameContext& frame) override {
    page_->update(frame);
    switch (read_screenshot_state(state_)) {
      case ScreenshotState::Written:
        frame.close();
        return;
      case ScreenshotState::Requested:
        break;
      case ScreenshotState::Idle:
        if (++frames_ >= FRAMES_BEFORE_SHOT) {
          set_screenshot_state(state_, ScreenshotState::Requested);
          frame.screenshot(make_screenshot_callback({path_, state_}));
        }
        break;
    }
    frame.request_repaint_after(FRAME_GAP);
  }
  void on_exit() override { page_->on_exit(); }

 private:
  std::unique_ptr<WindowApp> page_;
  std::string path_;
  SharedScreenshotState state_;
  int frames_ = 0;
};

}  // namespace

int zkv_main(const std::vector<std::string>& args) {
  const auto usage = [] {
    write_standard_error("usage: zkv-page-shot KEY WIDTH HEIGHT FOLDER FILE\n");
    return 2;
  };
  if (args.size() != 5) return usage();
  const fullest::Page* page = fullest::page_of(args[0]);
  const uint64_t width = parse_u64(args[1]).value_or(0);
  const uint64_t height = parse_u64(args[2]).value_or(0);
  if (!page || width == 0 || height == 0 || width > 10000 || height > 10000) return usage();
  SetupApp app = fullest::fullest_state(*page, text_path(args[3]));

  WindowOptions options;
  options.title = "zkv page shot";
  options.inner_size = {static_cast<int>(width), static_cast<int>(height)};
  options.min_inner_size = options.inner_size;
  options.offscreen = true;
  const SharedScreenshotState state = make_screenshot_state();
  auto shared = std::make_shared<SetupApp>(std::move(app));
  const Result<bool> shown = run_window(options, options.title, [&](CreationContext& context) {
    return std::make_unique<PageShot>(create_setup_app(context, std::move(*shared)), args[4], state);
  });
  if (!shown) {
    write_standard_error("Error: " + shown.error + "\n");
    return 1;
  }
  return read_screenshot_state(state) == ScreenshotState::Written ? 0 : 3;
}
