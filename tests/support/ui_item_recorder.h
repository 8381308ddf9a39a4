// What ImGui's test-engine hooks report to, for the page tests' build of
// ImGui (IMGUI_ENABLE_TEST_ENGINE). The hooks themselves are compiled into
// that build of the library (support/imgui_hooks/) and hand every call to
// the recorder that the context's TestEngine pointer names, so the library
// needs nothing of the test programs at link time.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

class UiItemRecorder {
 public:
  virtual ~UiItemRecorder() = default;
  // An item with an id was added (its rectangle as ImGui placed it).
  virtual void item_added(ImGuiContext& context, const ImRect& bb, ImGuiID id) = 0;
  // A widget told its label and status flags.
  virtual void item_info(ImGuiContext& context, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) = 0;
  // The label recorded for an id, for ImGui's own debug tools; null when none.
  virtual const char* item_label(ImGuiID id) const = 0;
};
