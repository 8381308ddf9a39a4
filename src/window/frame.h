// The per-frame update that carries the engine's events into the window
// state, the window's exit operation, and the --shot screenshot file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/job.h"
#include "window/toolkit.h"

struct SetupApp;

inline constexpr std::chrono::milliseconds BUSY_REPAINT_MS{500};
inline constexpr std::chrono::seconds AUTO_CLOSE_SECS{5};
inline constexpr std::chrono::milliseconds AUTO_CLOSE_REPAINT_MS{250};
inline constexpr std::chrono::milliseconds SHOT_DELAY_MS{1000};
inline constexpr std::chrono::milliseconds SHOT_REPAINT_MS{100};

// How far the screenshot has come. Only the per-frame update moves it from
// Idle to Requested and only the callback moves it to Written.
enum class ScreenshotState : uint8_t { Idle = 0, Requested = 1, Written = 2 };

struct ScreenshotStateSlot {
  std::mutex mutex;
  ScreenshotState state = ScreenshotState::Idle;
};
using SharedScreenshotState = std::shared_ptr<ScreenshotStateSlot>;
inline SharedScreenshotState make_screenshot_state() { return std::make_shared<ScreenshotStateSlot>(); }
ScreenshotState read_screenshot_state(const SharedScreenshotState& shared);
void set_screenshot_state(const SharedScreenshotState& shared, ScreenshotState state);

// What the screenshot command carries: its own copy of the path and a share
// of the state, so that it needs nothing of the window state when it runs.
// (The toolkit's ScreenshotCallback is the function that receives the image;
// this is the data that function is made of.)
struct ScreenshotCallbackData {
  std::string shot_path;
  SharedScreenshotState shot_state;
};

// The toolkit's callback that runs write_screenshot_bmp with the data.
ScreenshotCallback make_screenshot_callback(ScreenshotCallbackData data);

// The whole 24-bit BMP file of an image: 54 header bytes, then the rows from
// the bottom one up, each padded with zeros to a multiple of four bytes.
std::vector<uint8_t> screenshot_bmp_bytes(const CapturedImage& image);
// Writes the file to the path (its folder is not created; a failure is
// ignored), then sets the state to Written either way.
void write_screenshot_bmp(ScreenshotCallbackData callback, const CapturedImage& image);

// One run event applied to the state at the given time.
void apply_job_event(SetupApp& app, const JobEvent& event, std::chrono::steady_clock::time_point now);

// Everything the frame does before it draws: the update check's result, the
// run's events, elapsed seconds, repaint requests, the auto-close and the
// screenshot. Needs no UI context.
void apply_frame(SetupApp& app, FrameContext& frame, std::chrono::steady_clock::time_point now);

// The toolkit's per-frame update: apply_frame at the state's clock, then the
// page drawn in one central panel over the whole window.
void update_setup_app(SetupApp& app, FrameContext& frame);

// The central panel's content.
void draw_page_panel(SetupApp& app);
// One panel over the whole window in the page fill, with the page margin on
// every side and no border, rounding or decoration, holding the content.
void draw_central_panel(const std::function<void()>& content);

// The toolkit's exit operation: ends the running step's child, unless the
// run restarts the game and so must leave its processes running.
void stop_on_exit(SetupApp& app);
