/*
 * Builds a run's stage rows from one fixed table of titles with setup and update notes, and wraps
 * a SetupApp in the toolkit's application object. make_stage_rows fills rows before a run,
 * reset_stages_for_update rewrites them for an update, and create_setup_app themes the UI context
 * once before handing over the state.
 */
#include "window/app.h"

#include <imgui.h>

#include <array>
#include <utility>

#include "window/look.h"

namespace {

struct StageText {
  const char* title;
  const char* setup_note;
  const char* update_note;
};

// Indexed by STAGE_TOOLS to STAGE_MODS; the mods entry is last, so a run without mods drops only
// that row.
constexpr std::array<StageText, 5> STAGE_TEXTS = {{
    {"Tools", "Git, Python and the Visual Studio C++ tools", "already there"},
    {"Download", "the game's code, from GitHub", "the new changes, from GitHub"},
    {"Disc and game", "your disc checked, the game compiled (15-25 minutes)", "rebuilt when the changes need it"},
    {"HD textures", "every texture upscaled on your graphics card", "updated when the changes need it"},
    {"Mods", "the jet bike and the other mods, from your discs",
     "rebuilt when the changes need it (your on / off choices are kept)"},
}};

// The toolkit owns the application object; the state lives inside it until
// the window's loop ends.
class SetupWindowApp final : public WindowApp {
 public:
  explicit SetupWindowApp(SetupApp app) : app_(std::move(app)) {}
  void update(FrameContext& frame) override { update_setup_app(app_, frame); }
  void on_exit() override { stop_on_exit(app_); }

 private:
  SetupApp app_;
};

}  // namespace

std::vector<StageRow> make_stage_rows(bool mods) {
  const size_t count = mods ? 5 : 4;
  std::vector<StageRow> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    StageRow row;
    row.title = STAGE_TEXTS[i].title;
    row.note = STAGE_TEXTS[i].setup_note;
    rows.push_back(std::move(row));
  }
  return rows;
}

void reset_stages_for_update(std::vector<StageRow>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].state = StageState::Waiting;
    // Rows past the table take its last entry: a sixth row (i = 5) gets the mods note instead of
    // reading past the array.
    rows[i].note = STAGE_TEXTS[i < STAGE_TEXTS.size() ? i : STAGE_TEXTS.size() - 1].update_note;
  }
  // An update runs on an installed copy: its tools are there already.
  if (!rows.empty()) rows[STAGE_TOOLS].state = StageState::Done;
}

std::unique_ptr<WindowApp> create_setup_app(CreationContext& context, SetupApp app) {
  if (context.ui) {
    // The theme goes onto context.ui, then the previous current context is put back, so the
    // caller's own context is left as it was.
    ImGuiContext* const previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context.ui);
    use_window_theme();
    ImGui::SetCurrentContext(previous);
  }
  return std::make_unique<SetupWindowApp>(std::move(app));
}
