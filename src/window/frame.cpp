/*
 * Runs everything a frame does before drawing, then draws the current page in one panel over the
 * whole window. apply_frame takes the update check's result, then every queued run event,
 * refreshes the running stages' elapsed seconds, asks for repaints while work is pending, closes
 * the window after a finished run when play_after is set, and drives the screenshot. The frame
 * moves the screenshot from Idle to Requested; the toolkit's callback writes the BMP and sets
 * Written, and the next frame then closes the window. The state slot is shared between the two
 * under its mutex.
 */
#include "window/frame.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/os.h"
#include "window/actions.h"
#include "window/app.h"
#include "window/look.h"
#include "window/pages.h"

namespace {

// Line texts of the HD stage that mean it has begun making textures.
constexpr std::array<std::string_view, 3> HD_WORK_PREFIXES = {"Upscaling", "HD textures:", "paused while"};

// A BMP's 14-byte file header plus its 40-byte info header: the pixel rows start at offset 54.
constexpr uint32_t BMP_HEADER_BYTES = 54;
constexpr uint32_t BMP_INFO_HEADER_BYTES = 40;

// Used by apply_job_event to set hd_started from the HD stage's lines.
bool starts_hd_work(std::string_view text) {
  return std::any_of(HD_WORK_PREFIXES.begin(), HD_WORK_PREFIXES.end(),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// Little-endian, low byte first, as BMP header fields are stored: put_u16(out, 26, 1) writes 01
// 00.
void put_u16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Polls without blocking; once a value arrives the channel is dropped, which ends apply_frame's
// busy repaints for the check. Until then it is polled again each frame.
void drain_check_result(SetupApp& app) {
  if (!app.check_result) return;
  RepoStatus status;
  if (app.check_result->try_recv(status) == RecvStatus::Value) {
    app.repo_status = std::move(status);
    app.check_result.reset();
  }
}

// Applies every event queued since the last frame, in order, so a burst of lines and progress
// lands before this frame draws.
void drain_job_events(SetupApp& app, MonoTime now) {
  if (!app.job_events) return;
  JobEvent event;
  // A closed channel simply ends the loop: the page stays as it is.
  while (app.job_events->try_recv(event) == RecvStatus::Value) apply_job_event(app, event, now);
}

// Each Running stage with a start time gets whole seconds since it began; a count of 0 or less
// gives 0.
void refresh_elapsed(SetupApp& app, MonoTime now) {
  if (!app.job_events) return;
  for (StageRow& row : app.stages) {
    if (row.state != StageState::Running || !row.started) continue;
    const auto passed = std::chrono::duration_cast<std::chrono::seconds>(now - *row.started).count();
    row.elapsed_secs = passed > 0 ? static_cast<uint64_t>(passed) : 0;
  }
}

// Whether the page shows what a screenshot should capture: fixed pages at once, the installed page
// once its check has reported, the running page never.
bool page_settled(const SetupApp& app) {
  switch (app.page) {
    case SetupPage::Form:
    case SetupPage::Finished:
    case SetupPage::Stopped:
      return true;
    case SetupPage::Installed:
      return app.repo_status.checked;
    case SetupPage::Running:
      return false;
  }
  return false;
}

// shot_ready_since is set on the first settled frame and never cleared here. Settled at t and
// Idle: at t+1000 ms the state becomes Requested and the capture is asked for; frames then wait
// until the callback sets Written, and that frame closes the window. The 100 ms repaint keeps this
// moving without input.
void drive_screenshot(SetupApp& app, FrameContext& frame, MonoTime now) {
  if (!app.shot_path) return;
  if (page_settled(app) && !app.shot_ready_since) app.shot_ready_since = now;
  switch (read_screenshot_state(app.shot_state)) {
    case ScreenshotState::Written:
      frame.close();
      break;
    case ScreenshotState::Requested:
      break;
    case ScreenshotState::Idle:
      if (app.shot_ready_since &&
          std::chrono::duration_cast<std::chrono::milliseconds>(now - *app.shot_ready_since) >= SHOT_DELAY_MS) {
        set_screenshot_state(app.shot_state, ScreenshotState::Requested);
        frame.screenshot(make_screenshot_callback({*app.shot_path, app.shot_state}));
      }
      break;
  }
  frame.request_repaint_after(SHOT_REPAINT_MS);
}

}  // namespace

// Every read and write of the slot takes its mutex, so the frame and the callback each see a whole
// value.
ScreenshotState read_screenshot_state(const SharedScreenshotState& shared) {
  std::lock_guard lock(shared->mutex);
  return shared->state;
}

void set_screenshot_state(const SharedScreenshotState& shared, ScreenshotState state) {
  std::lock_guard lock(shared->mutex);
  shared->state = state;
}

// The lambda owns its copy of the data, so it needs nothing of the window state when the toolkit
// calls it.
ScreenshotCallback make_screenshot_callback(ScreenshotCallbackData data) {
  return [data = std::move(data)](const CapturedImage& image) { write_screenshot_bmp(data, image); };
}

std::vector<uint8_t> screenshot_bmp_bytes(const CapturedImage& image) {
  const uint64_t w = image.width;
  const uint64_t h = image.height;
  // Three bytes per pixel rounded up to a multiple of four: width 5 gives 15, rounded to 16, one
  // zero pad byte per row.
  const uint64_t stride = (3 * w + 3) & ~uint64_t{3};
  const uint64_t pixel_bytes = stride * h;
  // Zero-filled, so the row padding and the header fields left unwritten (compression, resolution,
  // colour counts) stay 0.
  std::vector<uint8_t> out(BMP_HEADER_BYTES + pixel_bytes, 0);
  out[0] = 'B';
  out[1] = 'M';
  put_u32(out, 2, static_cast<uint32_t>(BMP_HEADER_BYTES + pixel_bytes));
  put_u32(out, 10, BMP_HEADER_BYTES);
  put_u32(out, 14, BMP_INFO_HEADER_BYTES);
  put_u32(out, 18, static_cast<uint32_t>(w));
  // A positive height means the rows are stored bottom-up, hence source_row below.
  put_u32(out, 22, static_cast<uint32_t>(h));
  // One plane, 24 bits per pixel.
  put_u16(out, 26, 1);
  put_u16(out, 28, 24);
  put_u32(out, 34, static_cast<uint32_t>(pixel_bytes));
  // Rows bottom-up, each pixel blue, green, red; a pixel the image lacks
  // stays black rather than being read past the end.
  for (uint64_t row = 0; row < h; ++row) {
    const uint64_t source_row = h - 1 - row;
    uint8_t* dest = out.data() + BMP_HEADER_BYTES + row * stride;
    for (uint64_t x = 0; x < w; ++x) {
      // Source pixels are RGBA, four bytes each, rows top-down; the alpha byte is dropped.
      const uint64_t at = (source_row * w + x) * 4;
      if (at + 4 > image.rgba.size()) break;
      dest[3 * x] = image.rgba[at + 2];
      dest[3 * x + 1] = image.rgba[at + 1];
      dest[3 * x + 2] = image.rgba[at];
    }
  }
  return out;
}

void write_screenshot_bmp(ScreenshotCallbackData callback, const CapturedImage& image) {
  const std::vector<uint8_t> bytes = screenshot_bmp_bytes(image);
  // Nothing is shown when the file cannot be written: the window still closes.
  (void)write_file_bytes(text_path(callback.shot_path),
                         std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Set only after the write call returns, so the frame that sees Written closes the window with
  // the file attempt already done.
  set_screenshot_state(callback.shot_state, ScreenshotState::Written);
}

void apply_job_event(SetupApp& app, const JobEvent& event, MonoTime now) {
  std::vector<StageRow>& rows = app.stages;
  switch (event.kind) {
    // A new phase ends any other Running stage as Done, so at most one stage runs; a Skipped stage
    // keeps its state and has no start time set. An out-of-range stage index is ignored.
    case JobEventKind::Phase: {
      if (event.stage >= rows.size()) return;
      for (size_t i = 0; i < rows.size(); ++i) {
        if (i != event.stage && rows[i].state == StageState::Running) rows[i].state = StageState::Done;
      }
      StageRow& row = rows[event.stage];
      if (row.state != StageState::Skipped) {
        row.state = StageState::Running;
        row.started = now;
      }
      return;
    }
    case JobEventKind::Line: {
      if (event.stage >= rows.size()) return;
      // hd_started is only ever set here, never cleared.
      if (event.stage == STAGE_HD && starts_hd_work(event.text)) app.hd_started = true;
      StageRow& row = rows[event.stage];
      // The note holds only the latest line of the stage.
      if (row.state != StageState::Skipped) row.note = event.text;
      return;
    }
    case JobEventKind::Progress:
      // Progress never goes back and NaN is ignored: 0.4 then 0.3 leaves 0.4.
      if (!std::isnan(event.fraction)) app.progress = std::max(app.progress, event.fraction);
      return;
    // Success marks Waiting and Running stages Done and fills the bar; failure marks only Running
    // stages Failed, leaves Waiting ones as they are, and keeps the error text.
    case JobEventKind::Done:
      if (!event.error) {
        for (StageRow& row : rows) {
          if (row.state == StageState::Waiting || row.state == StageState::Running) row.state = StageState::Done;
        }
        app.progress = 1.0f;
        app.page = SetupPage::Finished;
        app.finished_at = now;
      } else {
        for (StageRow& row : rows) {
          if (row.state == StageState::Running) row.state = StageState::Failed;
        }
        app.error_text = *event.error;
        app.page = SetupPage::Stopped;
      }
      return;
    case JobEventKind::KeptBranch:
      app.kept_branch = event.text;
      return;
  }
}

void apply_frame(SetupApp& app, FrameContext& frame, MonoTime now) {
  drain_check_result(app);
  drain_job_events(app, now);
  refresh_elapsed(app, now);

  // Repaints every 500 ms while a run or update check is pending, so events and the spinner show
  // without input.
  if (app.page == SetupPage::Running || app.check_result) frame.request_repaint_after(BUSY_REPAINT_MS);

  // With play_after, a finished page closes the window AUTO_CLOSE_SECS after finished_at; the 250
  // ms repaints make sure the time gets checked.
  if (app.play_after && app.page == SetupPage::Finished) {
    if (app.finished_at &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *app.finished_at) >= AUTO_CLOSE_SECS) {
      frame.close();
    }
    frame.request_repaint_after(AUTO_CLOSE_REPAINT_MS);
  }

  drive_screenshot(app, frame, now);
}

void draw_page_panel(SetupApp& app) { draw_page(app); }

void update_setup_app(SetupApp& app, FrameContext& frame) {
  apply_frame(app, frame, app.now());

  // The UI context is set only when the frame has one; apply_frame above needed none.
  if (frame.ui) ImGui::SetCurrentContext(frame.ui);
  draw_central_panel([&] { draw_page_panel(app); });
}

void draw_central_panel(const std::function<void()>& content) {
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  // Pushed before Begin so they shape this window; the pops after Begin must match these three
  // vars and one colour.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(PAGE_MARGIN), px(PAGE_MARGIN)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, PANEL_FILL);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoBringToFrontOnFocus;
  const bool visible = ImGui::Begin("##page", nullptr, flags);
  // The page's own child areas and popups keep the theme's padding and fill.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  // End follows Begin whether or not the window is visible, as ImGui requires.
  if (visible) content();
  ImGui::End();
}

void stop_on_exit(SetupApp& app) {
  // An update that restarts the game leaves its processes running.
  if (app.play_after) return;
  cancel_running_step(app.running_child);
}
