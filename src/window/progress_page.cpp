#include "window/progress_page.h"

#include <algorithm>
#include <string_view>

#include "engine/paths.h"
#include "platform/os.h"
#include "platform/shell.h"
#include "window/actions.h"
#include "window/look.h"
#include "window/page_layout.h"
#include "window/pages.h"

namespace {

// The failure text scrolls inside an area at most this high (points).
constexpr float ERROR_AREA_MAX_HEIGHT = 140.0f;
// Where the page is short of room, the failure text gives way first, but
// the stage rows leave it at least this high (points): five lines of it.
constexpr float ERROR_AREA_KEPT_HEIGHT = 5 * SMALL_TEXT_SIZE;
// Between the stage icon and the stage's text column, on top of the
// ordinary spacing (points).
constexpr float STAGE_TEXT_GAP = 8.0f;
// Spaces of the column (points): under each stage row, above the progress
// bar, above the failure text.
constexpr float STAGE_ROW_SPACE = 10.0f;
constexpr float PROGRESS_SPACE = 8.0f;
constexpr float ERROR_SPACE = 12.0f;

struct PageTexts {
  const char* title;
  const char* line;
};

PageTexts page_texts(const SetupApp& app) {
  const bool update = app.is_update;
  switch (app.page) {
    case SetupPage::Running:
      if (!update) return {"Setting up", "You can leave this running. Finished steps are kept if it is interrupted."};
      return {"Updating", app.mods ? "The new version is built on this PC. Your mods, their choices and your "
                                     "settings are kept."
                                   : "The new version is built on this PC. Your settings and saves are kept."};
    case SetupPage::Finished:
      if (!update) {
        return {"Ready to play", app.mods ? "Start the game with Play.bat in the install folder. F5 = settings, F1 = "
                                            "mods and cheats."
                                          : "Start the game with Play.bat in the install folder. F5 = settings."};
      }
      return {"Updated", app.play_after ? "The game is starting again, where you were."
                                        : "Start the game with Play.bat in the install folder (or Play below)."};
    case SetupPage::Stopped:
      if (!update) return {"Setup stopped", "Run the setup again to carry on: finished steps are kept."};
      return {"The update stopped", app.play_after
                                        ? "The game starts again as it was; try the update later (the log says why)."
                                        : "Try again: finished steps are kept."};
    case SetupPage::Form:
    case SetupPage::Installed:
      break;
  }
  return {"", ""};
}

std::string repo_dir_text(const SetupApp& app) {
  return path_text(find_repo_dir(text_path(app.install_dir), app.repo_url));
}

// The right edge of the column, in screen pixels.
float column_right() { return ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x; }

ImVec2 text_size(std::string_view text, float points) {
  ImGui::PushFont(font_at(points));
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  ImGui::PopFont();
  return size;
}

// How high draw_stage_text comes out in a column of this width: the title
// row, then the note wrapped at the column's width.
float stage_text_height(const StageRow& row, float column_width) {
  return text_size(row.title, STAGE_TITLE_SIZE).y + ImGui::GetStyle().ItemSpacing.y +
         wrapped_text_height(row.note, BODY_TEXT_SIZE, column_width);
}

// The left edge of a stage's text column, from the left of its row.
float stage_text_offset() { return px(STAGE_ICON_SIZE.width) + ImGui::GetStyle().ItemSpacing.x + px(STAGE_TEXT_GAP); }

// How high a stage row is in a column of this width, with the space under it.
float stage_row_height(const StageRow& row, float column_width) {
  const float text_height = stage_text_height(row, column_width - stage_text_offset());
  return std::max(px(STAGE_ICON_SIZE.height), text_height) + ImGui::GetStyle().ItemSpacing.y + px(STAGE_ROW_SPACE);
}

// What the page places under the stage rows: the progress bar and, when
// there is one, the failure text at the height the rows leave it.
float below_stages(const SetupApp& app, float width) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  float below = px(PROGRESS_SPACE) + px(PROGRESS_BAR_HEIGHT) + spacing;
  if (!app.error_text.empty()) {
    const float error_text = wrapped_text_height(app.error_text, SMALL_TEXT_SIZE, width);
    below += px(ERROR_SPACE) + std::max(std::min(error_text, px(ERROR_AREA_KEPT_HEIGHT)), px(SMALL_TEXT_SIZE)) +
             spacing;
  }
  return below;
}

void draw_stage_rows(const std::vector<StageRow>& stages) {
  for (const StageRow& row : stages) {
    draw_stage_row(row);
    add_space(STAGE_ROW_SPACE);
  }
}

// The stage rows take what they need while the page has room for them and
// the first lines of the failure text under them; where it has not (long
// notes in a small window), they scroll inside the room that is left, at
// least one row high.
void draw_stage_list(const SetupApp& app) {
  if (app.stages.empty()) return;
  const float width = ImGui::GetContentRegionAvail().x;
  float content = 0.0f;
  for (const StageRow& row : app.stages) content += stage_row_height(row, width);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // In a scroll area, the spacing under the last row's space comes after
  // the area instead.
  const float height = growing_area_height(content - spacing, 0.0f, below_stages(app, width),
                                           stage_row_height(app.stages.front(), width) - spacing);
  if (height >= content - spacing) {
    draw_stage_rows(app.stages);
    return;
  }
  const ScrollArea area("##stages", height);
  draw_stage_rows(app.stages);
}

// The failure text's scroll area: as high as the wrapped text, at most
// ERROR_AREA_MAX_HEIGHT, and no higher than the room left above the bottom
// bar; never less than one line.
void draw_error_area(const std::string& text) {
  const float content = wrapped_text_height(text, SMALL_TEXT_SIZE, ImGui::GetContentRegionAvail().x);
  const ScrollArea area("##error_text",
                        growing_area_height(content, px(ERROR_AREA_MAX_HEIGHT), 0.0f, px(SMALL_TEXT_SIZE)));
  draw_error_text(text);
}

}  // namespace

const char* page_button_label(PageButton button) {
  switch (button) {
    case PageButton::Cancel:
      return "Cancel";
    case PageButton::PlayNow:
      return "Play now";
    case PageButton::Play:
      return "Play";
    case PageButton::OpenFolder:
      return "Open folder";
    case PageButton::TryAgain:
      return "Try again";
  }
  return "";
}

const char* progress_title(const SetupApp& app) { return page_texts(app).title; }

const char* progress_line(const SetupApp& app) { return page_texts(app).line; }

std::string kept_branch_line(const std::string& branch) {
  return "Your own changes were kept on the branch " + branch + "; nothing was lost.";
}

std::string elapsed_label(uint64_t secs) {
  if (secs < 60) return std::to_string(secs) + " s";
  return std::to_string(secs / 60) + " min " + std::to_string(secs % 60) + " s";
}

bool shows_elapsed(const StageRow& row) { return row.state == StageState::Running; }

ImU32 stage_text_colour(StageState state) {
  switch (state) {
    case StageState::Running:
    case StageState::Done:
    case StageState::Failed:
      return WHITE;
    case StageState::Waiting:
    case StageState::Skipped:
      break;
  }
  return TEXT_GREY;
}

bool show_play_now(const SetupApp& app) {
  return !app.is_update && app.hd_started && app.stages.size() > STAGE_HD &&
         app.stages[STAGE_HD].state == StageState::Running;
}

const char* play_now_hover_text(bool hd_while_playing) {
  return hd_while_playing ? "The HD textures carry on while you play; each one shows up as it is ready."
                          : "The HD textures wait while you play and carry on when you close the game. The ones "
                            "made so far are used.";
}

std::vector<PageButton> running_buttons(const SetupApp& app) {
  std::vector<PageButton> buttons = {PageButton::Cancel};
  if (show_play_now(app)) buttons.push_back(PageButton::PlayNow);
  return buttons;
}

std::vector<PageButton> finished_buttons(bool success) {
  if (success) return {PageButton::Play, PageButton::OpenFolder};
  return {PageButton::OpenFolder, PageButton::TryAgain};
}

std::vector<PageButton> bottom_buttons(const SetupApp& app) {
  switch (app.page) {
    case SetupPage::Running:
      return running_buttons(app);
    case SetupPage::Finished:
      return finished_buttons(true);
    case SetupPage::Stopped:
      return finished_buttons(false);
    case SetupPage::Form:
    case SetupPage::Installed:
      break;
  }
  return {};
}

void try_again(SetupApp& app) {
  app.error_text.clear();
  for (StageRow& row : app.stages) {
    if (row.state != StageState::Skipped) row.state = StageState::Waiting;
  }
  // A retried update neither restarts the game nor waits for it.
  app.play_after = false;
  app.wait_pid = 0;
  if (app.is_update) reset_stages_for_update(app.stages);
  start_setup_run(app);
}

// ---------------------------------------------------------------------------
// Drawing, top to bottom as the player sees it.

void draw_progress_page(SetupApp& app) {
  label(progress_title(app), TITLE_TEXT_SIZE, WHITE);
  add_space(4);
  label(progress_line(app), BODY_TEXT_SIZE, TEXT_GREY);
  if (!app.kept_branch.empty()) {
    add_space(6);
    label(kept_branch_line(app.kept_branch), BODY_TEXT_SIZE, OK_GREEN);
  }
  add_space(22);
  draw_stage_list(app);
  add_space(PROGRESS_SPACE);
  draw_progress_bar(app.progress);
  if (!app.error_text.empty()) {
    add_space(ERROR_SPACE);
    draw_error_area(app.error_text);
  }
  draw_bottom_bar(app);
}

// The icon, then the text column; both centred on the row's height.
void draw_stage_row(const StageRow& row) {
  const float spacing_y = ImGui::GetStyle().ItemSpacing.y;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const ImVec2 icon = px(STAGE_ICON_SIZE);
  const float text_x = start.x + stage_text_offset();
  const float text_height = stage_text_height(row, column_right() - text_x);
  const float row_height = std::max(icon.y, text_height);

  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (row_height - icon.y) / 2.0f));
  const PixelRect icon_rect = allocate_rect(STAGE_ICON_SIZE);
  draw_stage_icon(ImGui::GetWindowDrawList(), row.state, icon_rect, ImGui::GetTime());

  ImGui::SetCursorScreenPos(ImVec2(text_x, start.y + (row_height - text_height) / 2.0f));
  ImGui::BeginGroup();
  draw_stage_text(row);
  ImGui::EndGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + row_height + spacing_y));
}

void draw_stage_text(const StageRow& row) {
  draw_stage_title(row, stage_text_colour(row.state));
  label(row.note, BODY_TEXT_SIZE, TEXT_GREY);
}

// The title, and for a running stage its time at the right end of the same
// row, centred on the title's height.
void draw_stage_title(const StageRow& row, ImU32 colour) {
  row_label(row.title, STAGE_TITLE_SIZE, colour);
  if (!shows_elapsed(row)) return;
  const ImVec2 title_min = ImGui::GetItemRectMin();
  const float title_height = ImGui::GetItemRectSize().y;
  const ImVec2 next_line = ImGui::GetCursorScreenPos();
  const ImVec2 size = text_size(elapsed_label(row.elapsed_secs), BODY_TEXT_SIZE);
  ImGui::SetCursorScreenPos(
      ImVec2(column_right() - size.x, title_min.y + (title_height - size.y) / 2.0f));
  draw_stage_elapsed(row);
  ImGui::SetCursorScreenPos(next_line);
}

void draw_stage_elapsed(const StageRow& row) { row_label(elapsed_label(row.elapsed_secs), BODY_TEXT_SIZE, TEXT_GREY); }

void draw_error_text(const std::string& text) { small_label(text, ERROR_RED); }

// The bar is a child area over the rest of the column; its row runs from
// the right edge leftwards. The form and the installed page draw their own.
void draw_bottom_bar(SetupApp& app) {
  if (bottom_buttons(app).empty()) return;
  BottomBar bar("##progress_bottom", bottom_bar_row_height());
  if (app.page == SetupPage::Running) {
    draw_running_buttons(app, bar);
  } else {
    draw_finished_buttons(app, app.page == SetupPage::Finished, bar);
  }
}

void draw_running_buttons(SetupApp& app, BottomBar& bar) {
  for (const PageButton button : running_buttons(app)) {
    bar.place(px(BIG_BUTTON_SIZE));
    const char* text = page_button_label(button);
    switch (button) {
      case PageButton::Cancel:
        // The page stays as it is: the run's end arrives as its Done.
        if (big_button(text)) cancel_running_step(app.running_child);
        break;
      case PageButton::PlayNow:
        if (accent_button(text)) play_game(repo_dir_text(app));
        hover_text(play_now_hover_text(app.hd_while_playing));
        break;
      case PageButton::Play:
      case PageButton::OpenFolder:
      case PageButton::TryAgain:
        break;
    }
  }
}

void draw_finished_buttons(SetupApp& app, bool success, BottomBar& bar) {
  const std::string repo_dir = repo_dir_text(app);
  for (const PageButton button : finished_buttons(success)) {
    bar.place(px(BIG_BUTTON_SIZE));
    const char* text = page_button_label(button);
    switch (button) {
      case PageButton::Play:
        if (accent_button(text)) play_game(repo_dir);
        break;
      case PageButton::OpenFolder:
        if (big_button(text)) open_folder(app.install_dir);
        break;
      case PageButton::TryAgain:
        if (big_button(text)) try_again(app);
        break;
      case PageButton::Cancel:
      case PageButton::PlayNow:
        break;
    }
  }
}
