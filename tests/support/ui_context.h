// A Dear ImGui context without a window, for tests that draw a few frames:
// a fixed display size, ImGui's own font, no settings file.
#pragma once

#include <imgui.h>

#include <functional>

class UiContext {
 public:
  explicit UiContext(ImVec2 display_size = ImVec2(760.0f, 560.0f));
  ~UiContext();
  UiContext(const UiContext&) = delete;
  UiContext& operator=(const UiContext&) = delete;

  ImGuiContext* get() const { return context_; }
  // One whole frame: NewFrame, the body, Render.
  void frame(const std::function<void()>& body);
  // The same with the body inside a plain window that fills the display.
  void frame_in_window(const std::function<void()>& body);

 private:
  ImGuiContext* context_ = nullptr;
  ImGuiContext* previous_ = nullptr;
};

// Sets the window layer's points-to-pixels factor for the life of the
// object, then puts the earlier one back.
class ScopedUiScale {
 public:
  explicit ScopedUiScale(float scale);
  ~ScopedUiScale();
  ScopedUiScale(const ScopedUiScale&) = delete;
  ScopedUiScale& operator=(const ScopedUiScale&) = delete;

 private:
  float previous_;
};
