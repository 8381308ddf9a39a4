/*
 * Gives each test its own headless ImGui context, puts back whichever context was current before,
 * and wraps test bodies in whole frames. ScopedUiScale restores the earlier scale in the same way.
 */
#include "support/ui_context.h"

#include "window/toolkit_state.h"

UiContext::UiContext(ImVec2 display_size) : previous_(ImGui::GetCurrentContext()) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display_size;
  // The font atlas has to be built before the first NewFrame, which ImGui requires.
  io.Fonts->Build();
}

UiContext::~UiContext() {
  ImGui::DestroyContext(context_);
  ImGui::SetCurrentContext(previous_);
}

void UiContext::frame(const std::function<void()>& body) {
  // Made current again on each frame, since another context may have been made current in between.
  ImGui::SetCurrentContext(context_);
  ImGui::NewFrame();
  body();
  ImGui::Render();
}

void UiContext::frame_in_window(const std::function<void()>& body) {
  frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
  });
}

ScopedUiScale::ScopedUiScale(float scale) : previous_(ui_scale()) { set_ui_scale(scale); }

ScopedUiScale::~ScopedUiScale() { set_ui_scale(previous_); }
