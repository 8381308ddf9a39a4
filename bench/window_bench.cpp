// What the window runner costs: an open window with nothing to do, one that
// repaints twice a second, a frame of a busy page, and the time from a
// process start to its first drawn frame beside a program that only starts.
//
//   window_bench [SECONDS]     (default 10: the length of each CPU measure)
//
// 1. Idle: an offscreen window that asks for nothing; CPU time of the whole
//    process (every thread, the OpenGL driver's too) over SECONDS.
// 2. Repaint: the same window asking for a repaint every 500 ms.
// 3. Busy page: about 30 widgets, wrapped text, a progress bar and a
//    scrolling log, redrawn as fast as the loop goes; the median and the
//    90th percentile of 200 frame periods (one frame each: input, layout,
//    drawing, buffer swap).
// 4. Start-up: zkv-window-probe (built beside the tests) started with
//    "first-frame" (prints the steady clock once its first frame has been
//    drawn) and with "exit" (starts and ends); medians of several runs.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "figures.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "window/toolkit.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

WindowOptions bench_options() {
  WindowOptions options;
  options.title = "zkv window bench";
  options.inner_size = WINDOW_INNER_SIZE;
  options.min_inner_size = WINDOW_MIN_INNER_SIZE;
  options.offscreen = true;
  return options;
}

// Fills the whole display with one undecorated window and pushes one colour and three style
// variables, which end_page pops by those same counts, so every begin_page needs exactly one
// end_page in the same frame. Padding follows frame.scale: at scale 1.5 it is 42 pixels on each
// side.
void begin_page(const FrameContext& frame) {
  const float s = frame.scale;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(21, 23, 28, 255));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(28 * s, 28 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("bench page", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
}

// Pops three variables and one colour, matching begin_page; changing the pushes there without
// changing these counts leaves ImGui's style stacks unbalanced.
void end_page() {
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
}

// Measures the process's CPU time over a stretch of the window's life: it
// settles first, then measures for the given time, asking for a repaint
// every `interval` (none: nothing at all).
class CpuApp final : public WindowApp {
 public:
  CpuApp(double seconds, std::optional<std::chrono::milliseconds> interval)
      : seconds_(seconds), interval_(interval) {}

  // Draws a tiny page on every frame and then chooses when to wake next. The first frame at or
  // after the settle time takes the start readings; only later frames are counted, so frames()
  // counts the frames drawn after measuring began.
  void update(FrameContext& frame) override {
    begin_page(frame);
    ImGui::PushFont(font_at(26.0f));
    ImGui::TextUnformatted("Window bench");
    ImGui::PopFont();
    ImGui::TextUnformatted("An open window with nothing to do.");
    end_page();

    constexpr double SETTLE_SECONDS = 0.5;
    if (!measuring_) {
      if (frame.time < SETTLE_SECONDS) {
        // This sleeps just past the settle point, so start-up work stays outside the measure: at
        // frame.time 0.2 the wait is 301 ms.
        frame.request_repaint_after(std::chrono::milliseconds(static_cast<int>((SETTLE_SECONDS - frame.time) * 1000) + 1));
        return;
      }
      measuring_ = true;
      start_ = frame.time;
      cpu_start_ = process_cpu_seconds();
    } else {
      ++frames_;
    }
    // Once no time is left, the end CPU reading and the measured wall time come from the same
    // frame, and the window is closed.
    const double left = seconds_ - (frame.time - start_);
    if (left <= 0) {
      cpu_end_ = process_cpu_seconds();
      wall_ = frame.time - start_;
      frame.close();
      return;
    }
    // The wait is truncated to whole milliseconds, and 1 is added so it never rounds down to zero.
    // With a 500 ms interval and 3.2 s left, it waits 500 ms. With no interval, it waits 3201 ms,
    // so an idle window wakes only once more before the end.
    const auto until_end = std::chrono::milliseconds(static_cast<int>(left * 1000) + 1);
    frame.request_repaint_after(interval_ ? std::min(*interval_, until_end) : until_end);
  }

  // Gives nothing when either CPU reading was unavailable or no wall time was measured. Otherwise
  // it gives CPU milliseconds per wall second: 12 ms of CPU over 10 s gives 1.2.
  std::optional<double> cpu_ms_per_second() const {
    if (!cpu_start_ || !cpu_end_ || wall_ <= 0) return std::nullopt;
    return (*cpu_end_ - *cpu_start_) * 1000.0 / wall_;
  }
  int frames() const { return frames_; }
  double wall() const { return wall_; }

 private:
  double seconds_;
  std::optional<std::chrono::milliseconds> interval_;
  // measuring_ turns on once and never back, and start_ and cpu_start_ are set in the same frame,
  // so the CPU and wall figures cover the same span.
  bool measuring_ = false;
  double start_ = 0, wall_ = 0;
  std::optional<double> cpu_start_, cpu_end_;
  int frames_ = 0;
};

// A page about as busy as the setup form and the progress page together.
class BusyApp final : public WindowApp {
 public:
  // The first WARM_UP frame periods are dropped, and MEASURED periods are kept after them.
  static constexpr int WARM_UP = 20;
  static constexpr int MEASURED = 200;

  void update(FrameContext& frame) override {
    // The stamp is taken on entry to each update, so the gap between two stamps spans one whole
    // pass of the loop: input, layout, drawing and buffer swap.
    stamps_.push_back(Clock::now());
    const float s = frame.scale;
    begin_page(frame);
    ImGui::PushFont(font_at(26.0f));
    ImGui::TextUnformatted("Setting up Zendrovar Kelvast");
    ImGui::PopFont();
    ImGui::TextWrapped("This takes a while: the game is built from your own disc image. "
                       "You can keep using the PC in the meantime; the window may be closed and opened again.");
    ImGui::Dummy(ImVec2(0, 8 * s));
    for (int i = 0; i < 5; ++i) {
      ImGui::PushFont(font_at(15.0f));
      ImGui::Text("Stage %d: %s", i + 1, i < 2 ? "done" : i == 2 ? "running" : "waiting");
      ImGui::PopFont();
      ImGui::SameLine();
      ImGui::TextDisabled("(%d s)", (frames_ + i * 7) % 60);
    }
    // The bar restarts from 0 after roughly 334 frames of 0.003 steps, so it changes on every
    // frame.
    progress_ = progress_ >= 1.0f ? 0.0f : progress_ + 0.003f;
    ImGui::ProgressBar(progress_, ImVec2(-1, 8 * s), "");
    ImGui::Dummy(ImVec2(0, 8 * s));
    ImGui::TextUnformatted("Game disc image");
    ImGui::SetNextItemWidth(-90 * s);
    ImGui::InputText("##iso", iso_, sizeof iso_);
    ImGui::SameLine();
    ImGui::Button("Browse\xE2\x80\xA6", ImVec2(80 * s, 28 * s));
    ImGui::TextUnformatted("Install folder");
    ImGui::SetNextItemWidth(-90 * s);
    ImGui::InputText("##dir", dir_, sizeof dir_);
    ImGui::SameLine();
    ImGui::Button("Folder\xE2\x80\xA6", ImVec2(80 * s, 28 * s));
    ImGui::Checkbox("Make HD textures", &hd_);
    ImGui::Indent(24 * s);
    ImGui::SetNextItemWidth(240 * s);
    ImGui::Combo("Quality", &preset_, "Fast\0Balanced\0Best\0");
    ImGui::Checkbox("Keep making them while playing", &while_playing_);
    ImGui::Checkbox("Gentle on the PC", &gentle_);
    ImGui::Unindent(24 * s);
    ImGui::Checkbox("Add the mods", &mods_);
    ImGui::BeginChild("log", ImVec2(0, 120 * s), true);
    // The 40 lines carry numbers that change every frame, so their text is formatted anew each
    // time. SetScrollHereY(1.0f) keeps the child scrolled to its bottom, like a log that follows
    // its output.
    for (int i = 0; i < 40; ++i) {
      ImGui::Text("[%d/40000] Building CXX object src/recomp/func_%06d.cpp.obj", frames_ * 40 + i, frames_ * 40 + i);
    }
    ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::Button("Install", ImVec2(150 * s, 40 * s));
    ImGui::SameLine();
    ImGui::Button("Cancel", ImVec2(150 * s, 40 * s));
    ImGui::SameLine();
    ImGui::SmallButton("Check again");
    end_page();

    // frames_ is incremented after the page has used it, and the window closes on the 221st
    // update, after 221 stamps. A repaint after 0 ms asks for the next frame at once, so the loop
    // runs as fast as it can.
    if (++frames_ >= WARM_UP + MEASURED + 1) {
      frame.close();
    } else {
      frame.request_repaint_after(0ms);
    }
  }

  // Frame periods in milliseconds after the warm-up, sorted.
  std::vector<double> periods() const {
    // Each period is a stamp minus the one before it, starting at index 21. With 221 stamps this
    // gives the 200 periods that follow the warm-up.
    std::vector<double> out;
    for (size_t i = WARM_UP + 1; i < stamps_.size(); ++i) {
      out.push_back(std::chrono::duration<double, std::milli>(stamps_[i] - stamps_[i - 1]).count());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::vector<Clock::time_point> stamps_;
  int frames_ = 0;
  float progress_ = 0.0f;
  char iso_[260] = "D:\\Images\\Zendrovar Kelvast (Europe).iso";
  char dir_[260] = "C:\\Users\\player\\Games\\ZKV";
  bool hd_ = true, while_playing_ = false, gentle_ = true, mods_ = false;
  int preset_ = 1;
};


// Keeps the figures past the application's life.
struct CpuFigures {
  // The app is handed to run_window as a unique_ptr, so its figures are copied out in on_exit into
  // this struct, which the caller owns and can read after run_window returns.
  std::optional<double> ms_per_second;
  int frames = 0;
  double wall = 0;
};

// Forwards each frame to a CpuApp and copies its results out when the window exits. out_ is a
// reference, so the CpuFigures must outlive the run; report_cpu keeps it on its stack across
// run_window.
class CpuReporter final : public WindowApp {
 public:
  CpuReporter(double seconds, std::optional<std::chrono::milliseconds> interval, CpuFigures& out)
      : app_(seconds, interval), out_(out) {}
  void update(FrameContext& frame) override { app_.update(frame); }
  void on_exit() override {
    out_.ms_per_second = app_.cpu_ms_per_second();
    out_.frames = app_.frames();
    out_.wall = app_.wall();
  }

 private:
  CpuApp app_;
  CpuFigures& out_;
};

void report_cpu(const char* what, double seconds, std::optional<std::chrono::milliseconds> interval) {
  CpuFigures figures;
  auto result = run_window(bench_options(), "zkv window bench", [&](CreationContext&) {
    return std::make_unique<CpuReporter>(seconds, interval, figures);
  });
  if (!result) {
    std::printf("%-28s the window could not be made: %s\n", what, result.error.c_str());
    return;
  }
  // An empty figure means a CPU reading was unavailable, or the window ended before measuring had
  // begun or finished.
  if (!figures.ms_per_second) {
    std::printf("%-28s CPU time not available\n", what);
    return;
  }
  std::printf("%-28s %8.3f ms of CPU per second over %.1f s (%d frames drawn in that time)\n", what,
              *figures.ms_per_second, figures.wall, figures.frames);
}

struct BusyFigures {
  std::vector<double> periods;
};

class BusyReporter final : public WindowApp {
 public:
  explicit BusyReporter(BusyFigures& out) : out_(out) {}
  void update(FrameContext& frame) override { app_.update(frame); }
  void on_exit() override { out_.periods = app_.periods(); }

 private:
  BusyApp app_;
  BusyFigures& out_;
};

void report_busy_page() {
  BusyFigures figures;
  auto result = run_window(bench_options(), "zkv window bench",
                           [&](CreationContext&) { return std::make_unique<BusyReporter>(figures); });
  if (!result || figures.periods.empty()) {
    std::printf("%-28s the window could not be made: %s\n", "busy page:", result.error.c_str());
    return;
  }
  const auto& p = figures.periods;
  // The indexes are taken straight from the sorted periods: with 200 periods, the median is
  // p[100], the 90th percentile is p[180] and the fastest is p[0].
  std::printf("%-28s median %.2f ms, 90th percentile %.2f ms, fastest %.2f ms (%zu frames)\n", "busy page frame:",
              p[p.size() / 2], p[p.size() * 9 / 10], p.front(), p.size());
}

std::optional<fs::path> probe_path() {
  auto self = current_exe_path();
  if (!self) return std::nullopt;
  // The probe is looked for beside this executable, with the platform's executable suffix added to
  // its name; if it is not there, start-up is not measured.
  fs::path probe = self->parent_path() / (std::string("zkv-window-probe") + exe_suffix());
  std::error_code ec;
  if (!fs::exists(probe, ec)) return std::nullopt;
  return probe;
}

void report_start_up(int runs) {
  const auto probe = probe_path();
  if (!probe) {
    std::printf("start-up: zkv-window-probe not found beside the benchmark\n");
    return;
  }
  std::vector<double> first_frame, first_frame_exit, plain;
  for (int i = 0; i < runs; ++i) {
    ProcessLaunch launch;
    launch.program = path_text(*probe);
    launch.args = {"first-frame"};
    const auto started = Clock::now();
    auto run = run_captured(launch);
    const auto ended = Clock::now();
    if (!run || run->exit_code != 0) {
      std::printf("start-up: the probe failed: %s%s\n", run ? run->err.c_str() : run.error.c_str(), "");
      return;
    }
    const auto at = run->out.find("first-frame ");
    if (at == std::string::npos) {
      std::printf("start-up: no first-frame line from the probe: %s\n", run->out.c_str());
      return;
    }
    // The offset 12 is the length of "first-frame ", so atoll reads the number that follows. That
    // number is compared with this process's steady_clock time in nanoseconds, so it must come
    // from the same clock. Example: a printed 5000200000 with the launch at 5000000000 gives 200
    // ms.
    const long long drawn_ns = std::atoll(run->out.c_str() + at + 12);
    const long long started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
    first_frame.push_back((drawn_ns - started_ns) / 1e6);
    first_frame_exit.push_back(std::chrono::duration<double, std::milli>(ended - started).count());

    // The same launch is reused with only its arguments changed, so each run pairs a windowed
    // start with a plain start.
    launch.args = {"exit"};
    const auto plain_started = Clock::now();
    auto plain_run = run_captured(launch);
    if (!plain_run || plain_run->exit_code != 0) {
      std::printf("start-up: the probe's plain start failed\n");
      return;
    }
    plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - plain_started).count());
  }
  std::printf("%-28s %8.1f ms to the first drawn frame; %.1f ms until that process had ended\n", "start-up (window):",
              median(first_frame), median(first_frame_exit));
  std::printf("%-28s %8.1f ms from start to end of a program without a window (medians of %d runs)\n",
              "start-up (no window):", median(plain), runs);
}

}  // namespace

int main(int argc, char** argv) {
  // atof gives 0 for text that is not a number, so "abc" is caught by the check below and ends
  // with status 2.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: window_bench [SECONDS]\n");
    return 2;
  }
  // The measures run one after another, each window closing before the next opens; start-up takes
  // the median of 7 runs.
  report_cpu("idle window:", seconds, std::nullopt);
  report_cpu("repaint every 500 ms:", seconds, std::chrono::milliseconds(500));
  report_busy_page();
  report_start_up(7);
  return 0;
}
