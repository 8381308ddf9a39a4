// The window runner: one native window with a Dear ImGui frame loop, the
// only platform code of the window layer (toolkit_win32.cpp on Windows,
// toolkit_glfw.cpp natively). The program's window state plugs in as an
// application object with a per-frame update and an exit operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

struct ImGuiContext;

// A captured frame: rows from the top, left to right, four bytes a pixel
// (red, green, blue, alpha).
struct CapturedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Called once, with the image of a frame drawn after the command was given.
using ScreenshotCallback = std::function<void(const CapturedImage&)>;

// What an application may ask of the window during a frame. Requests take
// effect after the frame: the earliest requested repaint wins, Close ends
// the loop after the frame is shown, and a screenshot is taken of the next
// frame drawn.
struct FrameContext {
  ImGuiContext* ui = nullptr;
  // Seconds since the window started (monotonic).
  double time = 0.0;
  // Points to pixels: the window's DPI / 96. Every size the program names
  // is in points and goes through this one factor.
  float scale = 1.0f;

  void request_repaint_after(std::chrono::milliseconds delay);
  void close();
  void screenshot(ScreenshotCallback callback);

  // Filled by the calls above, read by the runner after the frame.
  std::chrono::milliseconds repaint_after{-1};  // negative: none asked for
  bool close_requested = false;
  ScreenshotCallback screenshot_callback;
};

class WindowApp {
 public:
  virtual ~WindowApp() = default;
  virtual void update(FrameContext& frame) = 0;
  // Once, when the window closes, before the app is dropped.
  virtual void on_exit() {}
};

// Given to the creation step: the UI context the theme is set on.
struct CreationContext {
  ImGuiContext* ui = nullptr;
  float scale = 1.0f;
};

using CreateWindowApp = std::function<std::unique_ptr<WindowApp>(CreationContext&)>;

struct WindowSize {
  int width = 0;
  int height = 0;
};

struct WindowOptions {
  std::string title;
  WindowSize inner_size;      // points
  WindowSize min_inner_size;  // points
  bool offscreen = false;     // far outside every screen, no taskbar button
  // Draws with the OpenGL 2 renderer, the one a driver below OpenGL 3.0 gets,
  // even where 3.0 is offered: lets a test run that path.
  bool legacy_renderer = false;
};

inline constexpr WindowSize WINDOW_INNER_SIZE{760, 560};
inline constexpr WindowSize WINDOW_MIN_INNER_SIZE{640, 520};
inline constexpr int OFFSCREEN_POSITION_X = -20000;
inline constexpr int OFFSCREEN_POSITION_Y = -20000;

// The font sizes (points) loaded into the one atlas, so that pages can push
// any of them. font_at(size) gives the loaded font of that size, or the
// default font when none was loaded.
inline constexpr float FONT_SIZES[] = {26.0f, 17.0f, 16.0f, 15.0f, 13.0f, 9.0f};
struct ImFont;
ImFont* font_at(float points);

// The window's points-to-pixels factor now, for page code that sizes
// widgets; 1 outside a window.
float ui_scale();

// Runs the window until it closes. Returns an error text (the system's or
// GLFW's description) when the window cannot be made; never aborts.
Result<bool> run_window(const WindowOptions& options, const std::string& app_name, CreateWindowApp create);
