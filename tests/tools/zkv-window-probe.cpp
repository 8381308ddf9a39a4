// zkv-window-probe: opens the window runner offscreen for the window tests
// and the window benchmark.
//
//   zkv-window-probe shot PATH [--legacy-renderer]
//       Draws a known frame: the page fill rgb(21,23,28) over the whole
//       window, a title line in the 26-point font near the top, a body line in
//       the 13-point font below it, and a 24-point square at the bottom right
//       that is red (200,0,0) in the first frame and green (0,200,0) in every
//       later one. After the first frame it asks for a screenshot, writes the
//       image to PATH as a binary PPM (P6, RGB), and closes the window once
//       the image is written. Standard output: "scale S" (the window's
//       points-to-pixels factor) at the first frame, "on-exit" when the
//       runner ends the application, "dropped" when it drops it.
//       --legacy-renderer draws with the OpenGL 2 renderer.
//   zkv-window-probe first-frame
//       Prints "first-frame N", N being the steady clock in nanoseconds when
//       the first frame has been drawn, and closes the window.
//   zkv-window-probe exit
//       Ends at once with 0 (the start-up time of a program without a window).
//
// Exit codes: 0 done; 1 the window could not be made ("Error: " and the
// runner's text on standard error); 2 bad arguments; 3 the image was empty
// or could not be written.
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "main.h"
#include "platform/files.h"
#include "platform/os.h"
#include "window/toolkit.h"

namespace {

void out(const std::string& text) { write_standard_output(text + "\n"); }

WindowOptions probe_options() {
  WindowOptions options;
  options.title = "zkv window probe";
  options.inner_size = WINDOW_INNER_SIZE;
  options.min_inner_size = WINDOW_MIN_INNER_SIZE;
  options.offscreen = true;
  return options;
}

std::string ppm_from(const CapturedImage& image) {
  std::string file = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  file.reserve(file.size() + static_cast<size_t>(image.width) * image.height * 3);
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    file.push_back(static_cast<char>(image.rgba[i]));
    file.push_back(static_cast<char>(image.rgba[i + 1]));
    file.push_back(static_cast<char>(image.rgba[i + 2]));
  }
  return file;
}

void draw_known_frame(const FrameContext& frame, bool first) {
  const float s = frame.scale;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(21, 23, 28, 255));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(28 * s, 28 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("probe page", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
  ImGui::PushFont(font_at(26.0f));
  ImGui::TextUnformatted("Window probe: Hg");
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 40 * s));
  ImGui::TextUnformatted("Body text in thirteen points: Hg");
  const float side = 24 * s;
  const ImVec2 corner(size.x - 28 * s - side, size.y - 28 * s - side);
  ImGui::GetWindowDrawList()->AddRectFilled(corner, ImVec2(corner.x + side, corner.y + side),
                                            first ? IM_COL32(200, 0, 0, 255) : IM_COL32(0, 200, 0, 255));
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
}

// What the shot mode leaves for the exit code.
struct ShotOutcome {
  bool written = false;
  bool failed = false;
};

class ShotApp final : public WindowApp {
 public:
  ShotApp(std::string path, std::shared_ptr<ShotOutcome> outcome) : path_(std::move(path)), outcome_(outcome) {}
  ~ShotApp() override { out("dropped"); }

  void update(FrameContext& frame) override {
    const bool first = frames_++ == 0;
    if (first) out("scale " + std::to_string(frame.scale));
    draw_known_frame(frame, first);
    if (outcome_->written || outcome_->failed) {
      frame.close();
      return;
    }
    if (first) {
      frame.screenshot([path = path_, outcome = outcome_](const CapturedImage& image) {
        if (image.width == 0 || image.height == 0 || !write_file_bytes(text_path(path), ppm_from(image))) {
          outcome->failed = true;
        } else {
          outcome->written = true;
        }
      });
    }
    // Not left to the runner's settling frames: the close needs one more.
    frame.request_repaint_after(std::chrono::milliseconds(10));
  }

  void on_exit() override { out("on-exit"); }

 private:
  std::string path_;
  std::shared_ptr<ShotOutcome> outcome_;
  int frames_ = 0;
};

class FirstFrameApp final : public WindowApp {
 public:
  void update(FrameContext& frame) override {
    // This frame's update runs after the first frame was drawn and shown.
    if (frames_++ == 1) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      out("first-frame " + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
      frame.close();
    }
    draw_known_frame(frame, frames_ == 1);
    frame.request_repaint_after(std::chrono::milliseconds(0));
  }

 private:
  int frames_ = 0;
};

int report(const Result<bool>& result) {
  if (result) return 0;
  write_standard_error("Error: " + result.error + "\n");
  return 1;
}

}  // namespace

int zkv_main(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "exit") return 0;
  if (args.size() == 1 && args[0] == "first-frame") {
    return report(run_window(probe_options(), "zkv window probe",
                             [](CreationContext&) { return std::make_unique<FirstFrameApp>(); }));
  }
  if ((args.size() == 2 || args.size() == 3) && args[0] == "shot") {
    WindowOptions options = probe_options();
    if (args.size() == 3) {
      if (args[2] != "--legacy-renderer") return 2;
      options.legacy_renderer = true;
    }
    auto outcome = std::make_shared<ShotOutcome>();
    const std::string path = args[1];
    const int code = report(run_window(options, "zkv window probe", [&](CreationContext&) {
      return std::make_unique<ShotApp>(path, outcome);
    }));
    if (code != 0) return code;
    return outcome->written ? 0 : 3;
  }
  write_standard_error("usage: zkv-window-probe shot PATH [--legacy-renderer] | first-frame | exit\n");
  return 2;
}
