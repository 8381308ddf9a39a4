// The installed-game page: where the game is, a notice when the last setup
// did not finish, the installed version, what the update check found, the
// HD texture preset, and Update, Play, Check again and the way back to the
// setup form. Drawn anew from the window state every frame.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/paths.h"
#include "platform/os.h"
#include "window/actions.h"
#include "window/app.h"
#include "window/hd_preset_combo.h"
#include "window/installed_rules.h"
#include "window/look.h"
#include "window/page_layout.h"
#include "window/pages.h"
#include "window/version_labels.h"

namespace {

// Spaces of the column (points): above the note under the change lines,
// above the HD preset section.
constexpr float UPDATE_NOTE_SPACE = 6.0f;
constexpr float HD_SECTION_SPACE = 12.0f;

void draw_unfinished_notice(const std::string& install_dir) {
  add_space(8);
  label("The setup did not finish last time. Press \"Finish the setup\" to carry on: finished steps are kept.",
        BODY_TEXT_SIZE, WARN_AMBER);
  if (const std::optional<std::string> line = stopping_line(text_path(install_dir))) {
    small_label("It stopped at: " + *line, TEXT_GREY);
  }
}

// Two labels of different sizes side by side, centred on the taller one.
void draw_label_pair(const std::string& first, float first_size, ImU32 first_colour, const std::string& second,
                     float second_size, ImU32 second_colour) {
  const float top = ImGui::GetCursorPosY();
  const float first_height = px(first_size);
  const float second_height = px(second_size);
  const float height = std::max(first_height, second_height);
  ImGui::SetCursorPosY(top + (height - first_height) / 2.0f);
  row_label(first, first_size, first_colour);
  ImGui::SameLine();
  ImGui::SetCursorPosY(top + (height - second_height) / 2.0f);
  row_label(second, second_size, second_colour);
}

void draw_installed_version(const RepoStatus& status) {
  const std::string text = "Your version: " + local_version_label(status);
  if (status.local_version.empty()) {
    row_label(text, VERSION_TEXT_SIZE, WHITE);
  } else {
    draw_label_pair(text, VERSION_TEXT_SIZE, WHITE, status.local_hash, SMALL_TEXT_SIZE, TEXT_GREY);
  }
}

void draw_checking_row() {
  const PixelRect box = allocate_rect(CHECK_SPINNER_SIZE);
  draw_spinner(ImGui::GetWindowDrawList(), box, ImGui::GetTime());
  ImGui::SameLine();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (box.height() - px(BODY_TEXT_SIZE)) / 2.0f);
  row_label("Checking for updates...", BODY_TEXT_SIZE, TEXT_GREY);
}

void draw_new_version(const RepoStatus& status, const std::string& changes) {
  const std::string text = new_version_text(status, changes);
  if (status.remote_version.empty()) {
    row_label(text, STATUS_TEXT_SIZE, ACCENT_ORANGE);
  } else {
    draw_label_pair(text, STATUS_TEXT_SIZE, ACCENT_ORANGE, status.remote_hash, SMALL_TEXT_SIZE, TEXT_GREY);
  }
}

void draw_new_commit_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) label(line, BODY_TEXT_SIZE, TEXT_GREY);
}

// What the HD preset section takes under the update check: its space, the
// row (as high as its combo box) and the line under it.
float hd_section_height(const SetupApp& app, float width) {
  if (!app.hd_set_gib) return 0.0f;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  return px(HD_SECTION_SPACE) + ImGui::GetFrameHeight() + spacing +
         wrapped_text_height(hd_set_line(app).value_or(""), SMALL_TEXT_SIZE, width) + spacing;
}

// A scroll area that is as high as its lines, at most CHANGE_LIST_MAX_HEIGHT
// and no higher than the room left above the bottom bar once the note and
// the HD section under it are placed; one line at the least.
// Without lines there is nothing to hold (a child area of height 0 would
// take the rest of the page).
void draw_change_list(const SetupApp& app) {
  const std::vector<std::string>& lines = app.repo_status.new_commits;
  if (lines.empty()) return;
  const float width = ImGui::GetContentRegionAvail().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  float content = 0.0f;
  for (const std::string& line : lines) content += wrapped_text_height(line, BODY_TEXT_SIZE, width) + spacing;
  if (content > 0.0f) content -= spacing;
  const float below = px(UPDATE_NOTE_SPACE) +
                      wrapped_text_height(update_keeps_text(app.mods), SMALL_TEXT_SIZE, width) + spacing +
                      hd_section_height(app, width);
  const ScrollArea area(
      "##new_commits", growing_area_height(content, px(CHANGE_LIST_MAX_HEIGHT), below, px(BODY_TEXT_SIZE)));
  draw_new_commit_lines(lines);
}

// A failed check's text is git's, of any length: as a label while the page
// has room for it, else scrolling in the room that is left.
void draw_check_error(const SetupApp& app) {
  const std::string text = "Could not check for updates: " + app.repo_status.error;
  const float width = ImGui::GetContentRegionAvail().x;
  const float content = wrapped_text_height(text, BODY_TEXT_SIZE, width);
  const float height = growing_area_height(content, 0.0f, hd_section_height(app, width), px(BODY_TEXT_SIZE));
  if (height >= content) {
    label(text, BODY_TEXT_SIZE, ERROR_RED);
    return;
  }
  const ScrollArea area("##check_error", height);
  label(text, BODY_TEXT_SIZE, ERROR_RED);
}

void draw_update_check(const SetupApp& app) {
  const RepoStatus& status = app.repo_status;
  switch (update_check_view(app)) {
    case UpdateCheckView::Checking:
      draw_checking_row();
      return;
    case UpdateCheckView::Failed:
      draw_check_error(app);
      return;
    case UpdateCheckView::UpdateAvailable:
      draw_new_version(status, changes_text(status.new_commit_count));
      add_space(8);
      draw_change_list(app);
      add_space(UPDATE_NOTE_SPACE);
      small_label(update_keeps_text(app.mods), TEXT_GREY);
      return;
    case UpdateCheckView::UpToDate:
      label("Up to date.", STATUS_TEXT_SIZE, OK_GREEN);
      return;
    case UpdateCheckView::Nothing:
      return;
  }
}

void draw_update_preset_choices(HdPreset& hd_preset, const std::optional<GpuInfo>& gpu) {
  draw_hd_preset_choices(hd_preset, gpu);
}

void draw_installed_hd_preset(SetupApp& app) {
  ImGui::AlignTextToFramePadding();
  row_label("HD texture preset");
  ImGui::SameLine();
  if (begin_hd_preset_combo("hd_quality_update", app.hd_preset, app.gpu)) {
    draw_update_preset_choices(app.hd_preset, app.gpu);
    ImGui::EndCombo();
  }
  if (apply_offered(app)) {
    ImGui::SameLine();
    if (button("Apply")) apply_hd_preset(app);
    hover_text(
        "Saved, and made in a small window of its own: larger images are shrunk (no graphics card needed), the ones "
        "this preset needs larger are made");
  }
}

void draw_installed_buttons(BottomBar& bar, SetupApp& app, bool unfinished) {
  if (update_offered(app)) {
    bar.place(px(BIG_BUTTON_SIZE));
    if (accent_button("Update")) update_from_installed_page(app);
  }

  bar.place(px(BIG_BUTTON_SIZE));
  if (big_button("Play")) play_game(path_text(find_repo_dir(text_path(app.install_dir), app.repo_url)));

  bar.place(default_button_size("Check again"));
  ImGui::BeginDisabled(check_running(app));
  if (button("Check again")) start_update_check(app);
  ImGui::EndDisabled();

  bar.place(px(BIG_BUTTON_SIZE));
  const bool clicked = unfinished ? accent_button("Finish the setup") : big_button("Set up again...");
  hover_text("The setup form: other discs, the HD textures");
  if (clicked) app.page = SetupPage::Form;
}

void draw_installed_button_row(SetupApp& app, bool unfinished) {
  BottomBar bar("##installed_bottom", bottom_bar_row_height());
  draw_installed_buttons(bar, app, unfinished);
}

}  // namespace

void draw_installed_page(SetupApp& app) {
  label("Zendrovar Kelvast - PC version", TITLE_TEXT_SIZE, WHITE);
  add_space(4);
  label("Installed in " + app.install_dir, BODY_TEXT_SIZE, TEXT_GREY);

  const bool unfinished = setup_unfinished(app.install_dir);
  if (unfinished) draw_unfinished_notice(app.install_dir);
  add_space(20);

  if (!app.repo_status.local_hash.empty()) {
    draw_installed_version(app.repo_status);
    add_space(8);
  }

  draw_update_check(app);

  if (app.hd_set_gib) {
    add_space(HD_SECTION_SPACE);
    draw_installed_hd_preset(app);
    small_label(hd_set_line(app).value_or(""), TEXT_GREY);
  }

  draw_installed_button_row(app, unfinished);
}
