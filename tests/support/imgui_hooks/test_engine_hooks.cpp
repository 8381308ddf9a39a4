// ImGui's test-engine hooks for the page tests' build of the library: each
// hands the call to the recorder in the context's TestEngine pointer. ImGui
// calls them only while the context's TestEngineHookItems is set, which the
// UI harness does together with setting the recorder.
#include <cstdarg>

#include "support/ui_item_recorder.h"

namespace {

UiItemRecorder* recorder_of(ImGuiContext* context) {
  return context ? static_cast<UiItemRecorder*>(context->TestEngine) : nullptr;
}

}  // namespace

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* context, const ImRect& bb, ImGuiID id) {
  if (UiItemRecorder* recorder = recorder_of(context)) recorder->item_added(*context, bb, id);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* context, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
  if (UiItemRecorder* recorder = recorder_of(context)) recorder->item_info(*context, id, label, flags);
}

// Nothing in the window layer logs through the hooks; the messages are not
// kept.
void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext* context, ImGuiID id) {
  const UiItemRecorder* recorder = recorder_of(context);
  return recorder ? recorder->item_label(id) : nullptr;
}
