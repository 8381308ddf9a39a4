// The runner's portable side: the requests an application makes in a frame,
// and the fonts and scale that page code reads.
#include "window/toolkit.h"

#include <imgui.h>

#include <algorithm>

#include "window/toolkit_state.h"

void FrameContext::request_repaint_after(std::chrono::milliseconds delay) {
  // A negative delay counts as zero, and the smallest delay of a frame wins: requests of 500 ms
  // and then 100 ms keep 100 ms. The starting -1 means none was asked for.
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  if (repaint_after.count() < 0 || delay < repaint_after) repaint_after = delay;
}

void FrameContext::close() { close_requested = true; }

void FrameContext::screenshot(ScreenshotCallback callback) { screenshot_callback = std::move(callback); }

namespace {
ToolkitFonts loaded_fonts;
float current_scale = 1.0f;
}  // namespace

ImFont* font_at(float points) {
  // Only an exact size from FONT_SIZES matches; 14 points or an entry left null falls through to
  // the default font.
  for (size_t i = 0; i < std::size(FONT_SIZES); ++i) {
    if (FONT_SIZES[i] == points && loaded_fonts.fonts[i]) return loaded_fonts.fonts[i];
  }
  if (ImGui::GetCurrentContext()) {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.FontDefault) return io.FontDefault;
    if (io.Fonts && io.Fonts->Fonts.Size > 0) return io.Fonts->Fonts[0];
  }
  return nullptr;
}

float ui_scale() { return current_scale; }

void set_toolkit_fonts(const ToolkitFonts& fonts) { loaded_fonts = fonts; }

// Zero or a negative scale becomes 1.
void set_ui_scale(float scale) { current_scale = scale > 0.0f ? scale : 1.0f; }
