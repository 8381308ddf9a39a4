// The progress page, drawn headless through the program's per-frame update:
// its title and line, the kept-branch line and the failure text (and the
// room they take only when shown), the stage rows and their times, the
// buttons of each bottom row from the right edge leftwards, the hover texts,
// and what the buttons do when clicked: Cancel ends a real step's job,
// Try again starts the run again, Play and Play now start the game.
#include "window/progress_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/paths.h"
#include "platform/os.h"
#include "support/fake_log.h"
#include "support/game_fakes.h"
#include "support/setup_fakes.h"
#include "support/test_support.h"
#include "support/ui_harness.h"
#include "support/window_runs.h"
#include "window/actions.h"
#include "window/app.h"
#include "window/look.h"
#include "window/pages.h"

namespace {

// This goes into each app's repo_url, so any run that is started has a repository address.
const std::string REPO_URL = "https://example.invalid/port/zendrovar.git";

// One-letter names for the stage states, so a row of states in stage order reads as, e.g., {D, F,
// R, S, W}.
constexpr StageState W = StageState::Waiting;
constexpr StageState R = StageState::Running;
constexpr StageState D = StageState::Done;
constexpr StageState S = StageState::Skipped;
constexpr StageState F = StageState::Failed;

void set_states(SetupApp& app, const std::vector<StageState>& states) {
  // Pairs are set by index, up to the shorter of the two lists: with five rows, {D, R, W, W}
  // leaves the fifth row's state as it was.
  for (size_t i = 0; i < states.size() && i < app.stages.size(); ++i) app.stages[i].state = states[i];
}

// The page's window holds the column; its child areas are named below it.
std::vector<UiText> column_texts(const UiHarness& ui) {
  std::vector<UiText> out;
  for (const UiText& t : ui.texts()) {
    // The window name must match exactly, so text drawn in child areas such as "##stages" or
    // "##error_text" is left out; in the tests index 0 is the title and index 1 is the line.
    if (t.window == "##page") out.push_back(t);
  }
  return out;
}

// The labels of the bottom row, from the right edge leftwards.
std::vector<std::string> bottom_row(const UiHarness& ui) {
  std::vector<const UiItem*> buttons;
  for (const UiItem& item : ui.items()) {
    // A substring match, since the button's window name need only contain the bottom bar's id;
    // items without a label are not counted as buttons.
    if (item.window.find("##progress_bottom") != std::string::npos && !item.label.empty()) buttons.push_back(&item);
  }
  // Sorted by left edge, largest first, so the rightmost button comes first; with Cancel and Play
  // now, Cancel is listed first.
  std::sort(buttons.begin(), buttons.end(), [](const UiItem* a, const UiItem* b) { return a->min.x > b->min.x; });
  std::vector<std::string> labels;
  for (const UiItem* b : buttons) labels.push_back(b->label);
  return labels;
}

std::vector<std::string> labels_of(const std::vector<PageButton>& buttons) {
  std::vector<std::string> out;
  // Turns each PageButton into the label the page draws, so the result can be compared with plain
  // strings.
  for (PageButton b : buttons) out.push_back(page_button_label(b));
  return out;
}

// The vertical middle of a text, used to check that a stage's time sits on the same line as its
// title.
float centre_y(const UiText& t) { return (t.min.y + t.max.y) / 2.0f; }

// A window state on one of the progress pages, in an install folder of its
// own, drawn by a harness at the window's first size.
class ProgressPage : public ::testing::Test {
 protected:
  TempDir dir;
  UiHarness ui;
  SetupApp app;

  // Each test starts on the Running page, with the install folder ZKV inside its own temporary
  // folder.
  void SetUp() override {
    app.install_dir = path_text(dir / "ZKV");
    app.repo_url = REPO_URL;
    app.page = SetupPage::Running;
  }

  // The repository folder inside the install; GameOfThePage puts the built game below it.
  fs::path repo() const { return dir / "ZKV" / "zendrovar"; }
  // The progress bar's track, as painted (its opaque vertices lie half a
  // pixel inside the bar).
  UiRect bar() const {
    // A helper that returns a value cannot use ASSERT, so a missing bar is recorded as a failure
    // and an empty rect is returned.
    const std::optional<UiRect> box = ui.painted(PROGRESS_TRACK, "##page");
    EXPECT_TRUE(box.has_value());
    return box.value_or(UiRect{});
  }
};

// ---------------------------------------------------------------------------
// Title and line

TEST_F(ProgressPage, TitleAndLineByPageRunModsAndPlayAfter) {
  struct Case {
    SetupPage page;
    bool update;
    bool mods;
    bool play_after;
    const char* title;
    const char* line;
  };
  const char* SETTING_UP_LINE = "You can leave this running. Finished steps are kept if it is interrupted.";
  const char* UPDATING_MODS =
      "The new version is built on this PC. Your mods, their choices and your settings are kept.";
  const char* UPDATING = "The new version is built on this PC. Your settings and saves are kept.";
  const char* READY_MODS = "Start the game with Play.bat in the install folder. F5 = settings, F1 = mods and cheats.";
  const char* READY = "Start the game with Play.bat in the install folder. F5 = settings.";
  const char* UPDATED_PLAY = "The game is starting again, where you were.";
  const char* UPDATED = "Start the game with Play.bat in the install folder (or Play below).";
  const char* SETUP_STOPPED = "Run the setup again to carry on: finished steps are kept.";
  const char* UPDATE_STOPPED_PLAY = "The game starts again as it was; try the update later (the log says why).";
  const char* UPDATE_STOPPED = "Try again: finished steps are kept.";
  // The title depends only on page and is_update. The line also depends on mods for a running
  // update and a finished setup, and on play_after for a finished or stopped update. For example,
  // Finished with update and play_after gives the line about the game starting again.
  const Case cases[] = {
      {SetupPage::Running, false, false, false, "Setting up", SETTING_UP_LINE},
      {SetupPage::Running, false, true, true, "Setting up", SETTING_UP_LINE},
      {SetupPage::Running, true, true, false, "Updating", UPDATING_MODS},
      {SetupPage::Running, true, false, true, "Updating", UPDATING},
      {SetupPage::Finished, false, true, false, "Ready to play", READY_MODS},
      {SetupPage::Finished, false, false, true, "Ready to play", READY},
      {SetupPage::Finished, true, false, true, "Updated", UPDATED_PLAY},
      {SetupPage::Finished, true, true, false, "Updated", UPDATED},
      {SetupPage::Stopped, false, true, true, "Setup stopped", SETUP_STOPPED},
      {SetupPage::Stopped, true, false, true, "The update stopped", UPDATE_STOPPED_PLAY},
      {SetupPage::Stopped, true, true, false, "The update stopped", UPDATE_STOPPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.line);
    app.page = c.page;
    app.is_update = c.update;
    app.mods = c.mods;
    app.play_after = c.play_after;
    // The text functions and the drawn page must agree on both strings.
    EXPECT_STREQ(progress_title(app), c.title);
    EXPECT_STREQ(progress_line(app), c.line);

    // One frame draws the page; the column's first two texts are the title and the line.
    ui.frame(app);
    const std::vector<UiText> texts = column_texts(ui);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, c.title);
    EXPECT_EQ(texts[0].size, 26.0f);
    EXPECT_EQ(texts[0].colour, WHITE);
    // The title starts at the page margin of 28 on both axes.
    EXPECT_EQ(texts[0].min, ImVec2(28.0f, 28.0f));
    EXPECT_EQ(texts[1].text, c.line);
    EXPECT_EQ(texts[1].size, 13.0f);
    EXPECT_EQ(texts[1].colour, TEXT_GREY);
    // Space 4 on top of the ordinary spacing.
    EXPECT_EQ(texts[1].min.y - texts[0].max.y, 4.0f + ImGui::GetStyle().ItemSpacing.y);
  }
  // Outside the three progress pages, both functions give an empty string.
  app.page = SetupPage::Form;
  EXPECT_STREQ(progress_title(app), "");
  app.page = SetupPage::Installed;
  EXPECT_STREQ(progress_line(app), "");
}

// ---------------------------------------------------------------------------
// Stage rows

TEST_F(ProgressPage, FourStageRowsFiveWithModsAndTheUpdateFormInAnUpdate) {
  struct Case {
    bool mods;
    bool update;
  };
  // A setup with four rows, a setup with mods and five rows, and an update with mods, whose rows
  // get their update texts from reset_stages_for_update.
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.mods) + " " + std::to_string(c.update));
    app.mods = c.mods;
    app.is_update = c.update;
    app.stages = make_stage_rows(c.mods);
    if (c.update) reset_stages_for_update(app.stages);
    ui.frame(app);
    std::vector<std::string> want;
    for (const StageRow& row : app.stages) {
      want.push_back(row.title);
      want.push_back(row.note);
    }
    const std::vector<UiText> texts = column_texts(ui);
    std::vector<std::string> shown;
    // The title and the line at indices 0 and 1 are skipped; what follows must be each row's title
    // and then its note, in row order.
    for (size_t i = 2; i < texts.size(); ++i) shown.push_back(texts[i].text);
    EXPECT_EQ(shown, want);
    // Two texts per row: 4 rows give 8, and 5 rows with mods give 10.
    EXPECT_EQ(want.size(), c.mods ? 10u : 8u);
  }
}

TEST_F(ProgressPage, StageTitlesWhiteOnceTheyRunNotesGrey) {
  app.mods = true;
  app.stages = make_stage_rows(true);
  // Done, Failed and Running stages have started, so their titles are white; Skipped and Waiting
  // titles stay grey, like every note.
  set_states(app, {D, F, R, S, W});
  ui.frame(app);
  const ImU32 want[] = {WHITE, WHITE, WHITE, TEXT_GREY, TEXT_GREY};
  for (size_t i = 0; i < app.stages.size(); ++i) {
    SCOPED_TRACE(app.stages[i].title);
    const UiText* title = ui.find_text(app.stages[i].title);
    const UiText* note = ui.find_text(app.stages[i].note);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(title->colour, want[i]);
    EXPECT_EQ(title->size, 15.0f);
    EXPECT_EQ(note->colour, TEXT_GREY);
    EXPECT_EQ(note->size, 13.0f);
    EXPECT_EQ(stage_text_colour(app.stages[i].state), want[i]);
    // The text column starts after the icon and a space of 8.
    EXPECT_EQ(title->min.x, 28.0f + 22.0f + ImGui::GetStyle().ItemSpacing.x + 8.0f);
    EXPECT_EQ(note->min.x, title->min.x);
    EXPECT_GT(note->min.y, title->min.y);
  }
}

TEST_F(ProgressPage, ALongNoteWrapsAtTheColumnsEdge) {
  // Four 60-character words joined by spaces are too wide for one line, so the note wraps; its
  // right edge must stay within 760 − 28 = 732, the first window width less the margin.
  const std::string note(60, 'x');
  app.stages[STAGE_GAME].note = note + " " + note + " " + note + " " + note;
  ui.frame(app);
  float right = 0.0f;
  size_t lines = 0;
  for (const UiText& t : column_texts(ui)) {
    if (t.text.find("xxxx") == std::string::npos) continue;
    ++lines;
    right = std::max(right, t.max.x);
  }
  EXPECT_GT(lines, 1u);
  EXPECT_LE(right, 760.0f - 28.0f);
}

TEST(ElapsedLabel, SecondsThenMinutesWithoutHours) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 s"}, {59, "59 s"}, {60, "1 min 0 s"}, {61, "1 min 1 s"}, {3600, "60 min 0 s"}, {3725, "62 min 5 s"},
  };
  // There are no hours: 3600 gives "60 min 0 s", and 3725 = 62 × 60 + 5 gives "62 min 5 s".
  for (const auto& [secs, text] : cases) EXPECT_EQ(elapsed_label(secs), text) << secs;
}

TEST_F(ProgressPage, OnlyARunningStageShowsItsTimeAtTheRightOfItsTitle) {
  for (const auto& [secs, text] : {std::pair<uint64_t, std::string>{59, "59 s"}, {60, "1 min 0 s"},
                                   {3725, "62 min 5 s"}}) {
    SCOPED_TRACE(text);
    // Every row gets the same elapsed time, yet only the one Running row may show it, so exactly
    // one copy of the text is expected, right-aligned at 732 within a pixel.
    set_states(app, {D, R, W, W});
    for (StageRow& row : app.stages) row.elapsed_secs = secs;
    ui.frame(app);
    std::vector<UiText> times;
    for (const UiText& t : column_texts(ui)) {
      if (t.text == text) times.push_back(t);
    }
    ASSERT_EQ(times.size(), 1u);
    const UiText* title = ui.find_text("Download");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(times[0].colour, TEXT_GREY);
    EXPECT_EQ(times[0].size, 13.0f);
    EXPECT_NEAR(times[0].max.x, 760.0f - 28.0f, 1.0f);
    EXPECT_EQ(centre_y(times[0]), centre_y(*title));
  }
  for (StageState state : {W, D, S, F}) {
    SCOPED_TRACE(static_cast<int>(state));
    // With no Running row, no row shows a time, even though each has 59 seconds recorded.
    set_states(app, {state, state, state, state});
    for (StageRow& row : app.stages) row.elapsed_secs = 59;
    ui.frame(app);
    EXPECT_FALSE(shows_elapsed(app.stages[0]));
    EXPECT_EQ(ui.find_text("59 s"), nullptr);
  }
}

// ---------------------------------------------------------------------------
// The kept-branch line and the failure text take room only when shown

TEST_F(ProgressPage, TheKeptBranchLineOnlyWhenABranchWasMade) {
  // A finished update with no kept branch: the bar's top is noted so the shift can be measured
  // once the line appears.
  app.page = SetupPage::Finished;
  app.is_update = true;
  ui.frame(app);
  const float bar_without = bar().min.y;
  for (const UiText& t : ui.texts()) EXPECT_EQ(t.text.find("Your own changes"), std::string::npos) << t.text;

  // Naming a kept branch adds one green line, with the branch name, below the page's line.
  app.kept_branch = "my-changes-2026-12-12";
  ui.frame(app);
  const UiText* kept =
      ui.find_text("Your own changes were kept on the branch my-changes-2026-12-12; nothing was lost.");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->colour, OK_GREEN);
  EXPECT_EQ(kept->size, 13.0f);
  const UiText* line = ui.find_text("Start the game with Play.bat in the install folder (or Play below).");
  ASSERT_NE(line, nullptr);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Space 6 above it; without it the stages start exactly that much higher.
  EXPECT_EQ(kept->min.y - line->max.y, 6.0f + spacing);
  // The bar moves down by exactly the room the line takes: its height, the 6 above it and one item
  // spacing.
  EXPECT_EQ(bar().min.y - bar_without, 6.0f + (kept->max.y - kept->min.y) + spacing);
}

TEST_F(ProgressPage, TheFailureTextInAScrollAreaOnlyWhenThereIsOne) {
  // Stopped with no error text: there is no error area, and the bottom bar's top marks where the
  // area will start.
  app.page = SetupPage::Stopped;
  ui.frame(app);
  EXPECT_FALSE(ui.child_rect("##error_text").has_value());
  const std::optional<UiRect> bottom_without = ui.child_rect("##progress_bottom");
  ASSERT_TRUE(bottom_without.has_value());
  const UiRect bar_without = bar();

  // Two text lines with an empty line between them: three rows of small text, but only two texts
  // are painted.
  app.error_text = "fatal: unable to access the repository\n\nThe full log: C:\\ZKV\\setup.log";
  ui.frame(app);
  const std::optional<UiRect> area = ui.child_rect("##error_text");
  ASSERT_TRUE(area.has_value());
  // The bar stays where it was, because the area takes the place the bottom bar had, below the
  // stages.
  EXPECT_EQ(bar().min.y, bar_without.min.y);
  // Space 12 above the area, none where there is no area.
  EXPECT_EQ(area->min.y - bottom_without->min.y, 12.0f);
  // As high as its three lines of small text.
  EXPECT_EQ(area->max.y - area->min.y, 3 * 9.0f);
  EXPECT_EQ(area->min.x, 28.0f);
  EXPECT_EQ(area->max.x, 760.0f - 28.0f);
  const std::vector<UiText> lines = ui.texts_in("##error_text");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "fatal: unable to access the repository");
  EXPECT_EQ(lines[1].text, "The full log: C:\\ZKV\\setup.log");
  for (const UiText& t : lines) {
    EXPECT_EQ(t.colour, ERROR_RED);
    EXPECT_EQ(t.size, 9.0f);
  }
  // The bottom bar follows the area.
  const std::optional<UiRect> bottom = ui.child_rect("##progress_bottom");
  ASSERT_TRUE(bottom.has_value());
  // The bottom bar is pushed down to one item spacing below the area.
  EXPECT_EQ(bottom->min.y, area->max.y + ImGui::GetStyle().ItemSpacing.y);
}

TEST_F(ProgressPage, ALongFailureTextScrollsInside140PointsAndTheButtonsStayAtTheBottom) {
  struct Case {
    const char* name;
    bool mods;
    std::string kept_branch;
    std::string error_text;
    float height;  // 0: less than 140 (the page leaves less room)
  };
  std::string many_lines;
  for (int i = 0; i < 300; ++i) many_lines += "output line " + std::to_string(i) + "\n";
  const std::string one_long_line(4000, 'e');
  // 300 lines, or one 4000-character line that wraps, both overflow and are capped at 140. With
  // five rows and the kept-branch line there is less room, so the area is less than 140 but at
  // least one 9-point line high.
  const Case cases[] = {
      {"many lines", false, "", many_lines, 140.0f},
      {"one line that wraps many times", false, "", one_long_line, 140.0f},
      {"five rows and the kept-branch line leave less room", true, "my-changes", many_lines, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.page = SetupPage::Stopped;
    app.mods = c.mods;
    app.stages = make_stage_rows(c.mods);
    app.kept_branch = c.kept_branch;
    app.error_text = c.error_text;
    ui.frame(app);
    const std::optional<UiRect> area = ui.child_rect("##error_text");
    ASSERT_TRUE(area.has_value());
    const float height = area->max.y - area->min.y;
    // A case height of 0 means only a range is checked, not an exact size.
    if (c.height > 0.0f) {
      EXPECT_EQ(height, c.height);
    } else {
      EXPECT_LT(height, 140.0f);
      EXPECT_GE(height, 9.0f);
    }
    // Only what the area shows is painted; the rest scrolls.
    EXPECT_LT(ui.texts_in("##error_text").size(), 300u);
    for (const char* label : {"Open folder", "Try again"}) {
      const UiItem* button = ui.find(label);
      ASSERT_NE(button, nullptr) << label;
      // The buttons end at 560 − 28 = 532 and never overlap the area above them.
      EXPECT_EQ(button->max.y, 560.0f - 28.0f) << label;
      EXPECT_GE(button->min.y, area->max.y) << label;
    }
  }
}

// Five rows of long notes with the kept-branch line fill the smallest
// window: the rows scroll in the room left, the failure text keeps five
// lines, and the buttons stay whole at the bottom.
TEST(ProgressPageSmallest, RowsThatDoNotFitScrollAndLeaveTheFailureTextFiveLines) {
  // A stopped setup with mods, a kept branch and 100 lines of output, drawn at 640 by 520.
  TempDir dir;
  SetupApp app;
  app.install_dir = path_text(dir / "ZKV");
  app.repo_url = REPO_URL;
  app.page = SetupPage::Stopped;
  app.mods = true;
  app.stages = make_stage_rows(true);
  app.kept_branch = "my-changes-2026-12-13-0305";
  for (int i = 0; i < 100; ++i) app.error_text += "output line " + std::to_string(i) + "\n";
  UiHarness ui(ImVec2(640.0f, 520.0f));
  ui.frame(app);
  // The rows' own notes fit: the rows are part of the column.
  EXPECT_FALSE(ui.child_rect("##stages").has_value());

  // Each note becomes two words of 50 and 59 characters, so it wraps, and five taller rows no
  // longer fit; the rows then move into the ##stages scroll area.
  for (StageRow& row : app.stages) row.note = std::string(110, 'n').replace(50, 1, " ");
  ui.frame(app);
  const std::optional<UiRect> rows = ui.child_rect("##stages");
  ASSERT_TRUE(rows.has_value());
  // The scroll area keeps at least one icon's height, so at least one row stays visible.
  EXPECT_GE(rows->max.y - rows->min.y, STAGE_ICON_SIZE.height);
  // Only what the area shows is painted: not every row.
  EXPECT_LT(ui.texts_in("##stages").size(), 3 * app.stages.size());
  // Three texts per row is a wrapped row's title and its two note lines, so fewer than that in
  // total means rows were clipped; "Tools" is still painted.
  ASSERT_NE(ui.find_text("Tools"), nullptr);
  const std::optional<UiRect> error = ui.child_rect("##error_text");
  ASSERT_TRUE(error.has_value());
  // The error area keeps exactly five lines of small text, even in this window.
  EXPECT_EQ(error->max.y - error->min.y, 5 * SMALL_TEXT_SIZE);
  EXPECT_GT(error->min.y, rows->max.y);
  for (const char* label : {"Open folder", "Try again"}) {
    const UiItem* button = ui.find(label);
    ASSERT_NE(button, nullptr) << label;
    EXPECT_EQ(button->max.y, 520.0f - 28.0f) << label;
    EXPECT_GE(button->min.y, error->max.y) << label;
  }
}

// ---------------------------------------------------------------------------
// The bottom rows

TEST(PlayNow, OnlyInASetupWhileTheHdStageRunsAfterItBeganMakingTextures) {
  struct Case {
    const char* name;
    bool update;
    bool hd_started;
    StageState hd;
    bool shown;
  };
  // Play now shows only in the first case; each other case changes one condition (an update, no
  // textures begun yet, or the HD stage not Running) and hides it.
  const Case cases[] = {
      {"setup, HD textures begun and running", false, true, R, true},
      {"an update", true, true, R, false},
      {"before the HD stage made textures", false, false, R, false},
      {"HD stage done", false, true, D, false},
      {"HD stage failed", false, true, F, false},
      {"HD stage waiting", false, true, W, false},
      {"HD stage skipped", false, true, S, false},
  };
  for (const Case& c : cases) {
    SetupApp app;
    app.page = SetupPage::Running;
    app.is_update = c.update;
    app.hd_started = c.hd_started;
    app.stages[STAGE_HD].state = c.hd;
    EXPECT_EQ(show_play_now(app), c.shown) << c.name;
    // The running row is Cancel alone, or Cancel with Play now.
    EXPECT_EQ(running_buttons(app).size(), c.shown ? 2u : 1u) << c.name;
  }
}

TEST(BottomButtons, EachPagesRowFromTheRightEdge) {
  SetupApp app;
  app.page = SetupPage::Form;
  // The Form and Installed pages draw no progress buttons; each list is ordered from the right
  // edge leftwards.
  EXPECT_TRUE(bottom_buttons(app).empty());
  app.page = SetupPage::Installed;
  EXPECT_TRUE(bottom_buttons(app).empty());
  app.page = SetupPage::Running;
  EXPECT_EQ(labels_of(bottom_buttons(app)), (std::vector<std::string>{"Cancel"}));
  app.hd_started = true;
  app.stages[STAGE_HD].state = R;
  EXPECT_EQ(labels_of(bottom_buttons(app)), (std::vector<std::string>{"Cancel", "Play now"}));
  app.page = SetupPage::Finished;
  EXPECT_EQ(labels_of(bottom_buttons(app)), (std::vector<std::string>{"Play", "Open folder"}));
  app.page = SetupPage::Stopped;
  EXPECT_EQ(labels_of(bottom_buttons(app)), (std::vector<std::string>{"Open folder", "Try again"}));
}

TEST(BottomButtons, DrawnRightToLeftAtTheBottomRightAtTheBigButtonSize) {
  struct Case {
    const char* name;
    SetupPage page;
    bool play_now;
    std::vector<std::string> row;
  };
  const Case cases[] = {
      {"running", SetupPage::Running, false, {"Cancel"}},
      {"running with Play now", SetupPage::Running, true, {"Cancel", "Play now"}},
      {"finished", SetupPage::Finished, false, {"Play", "Open folder"}},
      {"stopped", SetupPage::Stopped, false, {"Open folder", "Try again"}},
  };
  // Each layout is drawn at scale 1 and at 1.5; the window, the 28 margin and the 150-by-40
  // buttons all scale with it.
  for (float scale : {1.0f, 1.5f}) {
    UiHarness ui(ImVec2(760.0f * scale, 560.0f * scale), scale);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
      TempDir dir;
      SetupApp app;
      app.install_dir = path_text(dir.path());
      app.page = c.page;
      app.hd_started = c.play_now;
      if (c.play_now) app.stages[STAGE_HD].state = R;
      ui.frame(app);
      ASSERT_EQ(bottom_row(ui), c.row);
      // The first button's right edge is the window width less the margin, and each next one ends
      // one item spacing left of the one before; at scale 1 Cancel spans 582 to 732.
      float right = 760.0f * scale - 28.0f * scale;
      for (const std::string& label : c.row) {
        const UiItem* button = ui.find(label);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->disabled);
        EXPECT_EQ(button->max.x, right) << label;
        EXPECT_EQ(button->max.x - button->min.x, 150.0f * scale) << label;
        EXPECT_EQ(button->max.y - button->min.y, 40.0f * scale) << label;
        EXPECT_EQ(button->max.y, 560.0f * scale - 28.0f * scale) << label;
        right = button->min.x - ImGui::GetStyle().ItemSpacing.x;
      }
      // The accent buttons carry their label at the accent size, the plain
      // ones at the button style's.
      for (const std::string& label : c.row) {
        const UiText* text = ui.find_text(label);
        ASSERT_NE(text, nullptr) << label;
        // Play and Play now are accent buttons with 16-point labels; Cancel, Open folder and Try
        // again use 13.
        const bool accent = label == "Play" || label == "Play now";
        EXPECT_EQ(text->size, (accent ? 16.0f : 13.0f) * scale) << label;
      }
    }
  }
}

TEST_F(ProgressPage, PlayNowTellsWhatHappensToTheHdTextures) {
  app.hd_started = true;
  app.stages[STAGE_HD].state = R;
  // The hover text depends only on hd_while_playing: the HD textures go on during play, or they
  // pause and resume when the game is closed.
  for (bool while_playing : {true, false}) {
    SCOPED_TRACE(while_playing);
    app.hd_while_playing = while_playing;
    ui.frame(app);
    ui.hover(app, "Play now");
    const std::string want = while_playing ? "The HD textures carry on while you play; each one shows up as it is ready."
                                           : "The HD textures wait while you play and carry on when you close the "
                                             "game. The ones made so far are used.";
    EXPECT_EQ(play_now_hover_text(while_playing), want);
    EXPECT_EQ(ui.tooltip(), want);
    // Moving the mouse away clears the tooltip, so the next pass checks a fresh one.
    ui.move_away();
  }
}

// ---------------------------------------------------------------------------
// Clicks

TEST_F(ProgressPage, CancelEndsTheRunningStepsJobWithExitCodeOne) {
  // A 600000 sleep runs as the current step's child, inside a job and held in app.running_child's
  // slot.
  ChildInSlot child(app.running_child, {"sleep", "600000"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.in_job());
  ui.frame(app);

  ui.click(app, "Cancel");

  // Clicking Cancel ends the job, and the child exits with 1.
  EXPECT_EQ(child.exit_code(), std::optional<uint32_t>(1u));
  // The page waits for the run's Done; the slot is the step runner's to empty.
  EXPECT_EQ(app.page, SetupPage::Running);
  // The slot is read under its mutex; the child is still in it, since only the step runner empties
  // it.
  std::lock_guard lock(app.running_child->mutex);
  EXPECT_TRUE(app.running_child->child);
}

// Tab reaches Cancel without the mouse; Space and Enter each press it.
TEST_F(ProgressPage, CancelByTheKeyboardEndsTheRunningStep) {
  // A fresh child for each key; from an unfocused page, the first Tab lands on Cancel.
  for (const ImGuiKey key : {ImGuiKey_Space, ImGuiKey_Enter}) {
    ChildInSlot child(app.running_child, {"sleep", "600000"});
    ASSERT_TRUE(child.started());
    ui.frame(app);
    ui.press(app, ImGuiKey_Tab);
    ASSERT_EQ(ui.focused(), "Cancel");
    ui.press(app, key);
    EXPECT_EQ(child.exit_code(), std::optional<uint32_t>(1u)) << "key " << key;
  }
}

TEST_F(ProgressPage, TabGoesThroughTheBottomRowFromLeftToRight) {
  struct Case {
    SetupPage page;
    std::vector<std::string> order;
  };
  // Tab goes left to right, the reverse of bottom_buttons' order, and after the last button it
  // wraps back to the first.
  const Case cases[] = {
      {SetupPage::Finished, {"Open folder", "Play"}},
      {SetupPage::Stopped, {"Try again", "Open folder"}},
  };
  for (const Case& c : cases) {
    app.page = c.page;
    ui.frame(app);
    for (const std::string& label : c.order) {
      ui.press(app, ImGuiKey_Tab);
      EXPECT_EQ(ui.focused(), label);
    }
    ui.press(app, ImGuiKey_Tab);
    EXPECT_EQ(ui.focused(), c.order.front());
    // Escape clears the focus, so the next case starts with no button focused.
    ui.press(app, ImGuiKey_Escape);
  }
}

// No child is in the slot, so Cancel has nothing to end and the page stays Running.
TEST_F(ProgressPage, CancelBetweenStepsDoesNothing) {
  ui.frame(app);
  ui.click(app, "Cancel");
  EXPECT_EQ(app.page, SetupPage::Running);
  EXPECT_FALSE(app.running_child->child);
}

// An install folder below a file cannot be made: a run started there ends
// at once with its failure, before any program is started.
std::string unmakeable_install(const TempDir& dir) {
  // "a file" is an ordinary file, so the folder "a file/ZKV" cannot be created.
  write_text(dir / "a file", "x");
  return path_text(dir / "a file" / "ZKV");
}

TEST_F(ProgressPage, TryAgainInASetupKeepsTheSkippedRowAndStartsTheRun) {
  RunEnds ends(app);
  app.install_dir = unmakeable_install(dir);
  app.page = SetupPage::Stopped;
  app.make_hd = true;
  app.stages[STAGE_HD].note = "skipped earlier";
  // Rows 0 to 3 are Done, Failed, Waiting and Skipped, plus a kept branch, progress, hd_started
  // and a wait pid, so Try again has state to reset in every field.
  set_states(app, {D, F, W, S});
  app.error_text = "the game did not build";
  app.kept_branch = "my-changes";
  app.progress = 0.5f;
  app.hd_started = true;
  app.wait_pid = 77;
  ui.frame(app);

  ui.click(app, "Try again");

  // A retried setup: every row goes back to Waiting except the Skipped one, which keeps its note;
  // other notes go back to make_stage_rows' texts, and kept_branch, progress, hd_started and
  // wait_pid are cleared.
  EXPECT_EQ(app.page, SetupPage::Running);
  EXPECT_EQ(app.error_text, "");
  EXPECT_EQ(app.stages[0].state, W);
  EXPECT_EQ(app.stages[1].state, W);
  EXPECT_EQ(app.stages[2].state, W);
  EXPECT_EQ(app.stages[3].state, S);
  EXPECT_EQ(app.stages[3].note, "skipped earlier");
  EXPECT_EQ(app.stages[0].note, make_stage_rows(false)[0].note);
  EXPECT_EQ(app.kept_branch, "");
  EXPECT_EQ(app.progress, 0.0f);
  EXPECT_FALSE(app.hd_started);
  EXPECT_EQ(app.wait_pid, 0u);
  EXPECT_FALSE(app.is_update);
  // The new run reports back: here its install folder cannot be made.
  ASSERT_TRUE(frames_until(app, [&] { return app.page == SetupPage::Stopped; }));
  EXPECT_EQ(app.error_text.rfind("cannot make ", 0), 0u) << app.error_text;
}

TEST_F(ProgressPage, TryAgainInAnUpdateResetsTheRowsAndDropsTheGameRestart) {
  RunEnds ends(app);
  app.install_dir = unmakeable_install(dir);
  app.page = SetupPage::Stopped;
  app.is_update = true;
  app.mods = true;
  app.stages = make_stage_rows(true);
  set_states(app, {D, D, F, S, W});
  app.stages[STAGE_GAME].note = "error: the build failed";
  app.play_after = true;
  app.wait_pid = 4242;
  app.error_text = "the update failed";
  ui.frame(app);

  ui.click(app, "Try again");

  // In an update, every row, including the Skipped one, becomes the update form of a fresh row.
  std::vector<StageRow> want = make_stage_rows(true);
  reset_stages_for_update(want);
  ASSERT_EQ(app.stages.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(app.stages[i].state, want[i].state) << i;
    EXPECT_EQ(app.stages[i].note, want[i].note) << i;
  }
  // play_after and wait_pid are dropped, so the retried update does not restart the game.
  EXPECT_FALSE(app.play_after);
  EXPECT_EQ(app.wait_pid, 0u);
  EXPECT_TRUE(app.is_update);
  EXPECT_EQ(app.page, SetupPage::Running);
  EXPECT_EQ(app.error_text, "");
  ASSERT_TRUE(frames_until(app, [&] { return app.page == SetupPage::Stopped; }));
}

TEST(TryAgainAfterAnUpdate, RetriesWithoutTheGameRestartAndEndsOnThePlainFinishedLine) {
  FakeScene scene;
  scene.add_fake("git");
  scene.add_powershell();
  const fs::path repo = scene.install() / "zendrovar";
  // The update script prints one line; HEAD points at main.
  write_text(repo / "update.ps1", "print ==> Pulling the newest version\n");
  write_text(repo / ".git" / "HEAD", "ref: refs/heads/main\n");
  UiHarness ui;
  SetupApp app;
  RunEnds ends(app);
  app.install_dir = path_text(scene.install());
  app.repo_url = REPO_URL;
  app.is_update = true;
  reset_stages_for_update(app.stages);
  app.page = SetupPage::Stopped;
  app.play_after = true;
  // With play_after set, the stopped page shows the restart line; Try again drops the restart, so
  // the retried run ends on the plain Updated line.
  app.wait_pid = 4294967290u;
  app.error_text = "the update failed";
  ui.frame(app);
  EXPECT_TRUE(ui.shown("The game starts again as it was; try the update later (the log says why)."));

  ui.click(app, "Try again");
  // Frames are drawn inside the wait, so the page can pick up the run's end.
  ASSERT_TRUE(wait_until([&] {
    ui.frame(app);
    return app.page != SetupPage::Running;
  }));

  EXPECT_EQ(app.page, SetupPage::Finished) << app.error_text;
  EXPECT_TRUE(ui.shown("Updated"));
  EXPECT_TRUE(ui.shown("Start the game with Play.bat in the install folder (or Play below)."));
  EXPECT_TRUE(ui.enabled("Play"));
  const auto ps = scene.runs_of("powershell");
  ASSERT_FALSE(ps.empty());
  // The update runs as update.ps1 with -StashLocalChanges, through PowerShell with no profile and
  // the RemoteSigned policy.
  EXPECT_EQ(ps[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File",
                                                  path_text(repo / "update.ps1"), "-StashLocalChanges"}));
}

// The built game of the page's install as zkv-fake, recording its start.
class GameOfThePage : public ProgressPage {
 protected:
  fs::path log = dir / "fake.log";
  ScopedEnv log_env{"ZKV_FAKE_LOG", path_text(log)};
  // A nullopt value clears the variable, so the fake game runs with no script.
  ScopedEnv script_env{"ZKV_FAKE_SCRIPT_ZENDROVARRECOMP", std::nullopt};
  CapturedBoxes boxes;

  void SetUp() override {
    ProgressPage::SetUp();
    fs::create_directories(repo() / "port");
    install_fake_game(repo());
  }

  // Waits for the one start of the game; its record.
  std::optional<FakeRun> game_start() {
    // Waits for the first record in the log; exactly one start of the game is expected.
    if (!wait_until([&] { return !read_fake_log(log).empty(); })) return std::nullopt;
    const auto runs = read_fake_log(log);
    EXPECT_EQ(runs.size(), 1u);
    return runs[0];
  }
};

TEST_F(GameOfThePage, PlayAfterASuccessStartsTheGameAndLeavesThePage) {
  app.page = SetupPage::Finished;
  ui.frame(app);
  ui.click(app, "Play");
  const std::optional<FakeRun> run = game_start();
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exe, "ZendrovarRecomp");
  EXPECT_TRUE(fs::equivalent(text_path(run->cwd), repo() / "port")) << run->cwd;
  // The game starts in the port folder, and the page stays Finished.
  EXPECT_EQ(app.page, SetupPage::Finished);
}

TEST_F(GameOfThePage, PlayNowStartsTheGameWhileTheRunGoesOn) {
  app.hd_started = true;
  set_states(app, {D, D, D, R});
  ui.frame(app);
  ui.click(app, "Play now");
  const std::optional<FakeRun> run = game_start();
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(fs::equivalent(text_path(run->cwd), repo() / "port")) << run->cwd;
  // Play now starts the game while the run goes on: the page stays Running and the HD stage keeps
  // running.
  EXPECT_EQ(app.page, SetupPage::Running);
  EXPECT_EQ(app.stages[STAGE_HD].state, R);
}

TEST_F(ProgressPage, OpenFolderOpensTheInstallFolder) {
  // Natively the folder goes to xdg-open, which a stand-in takes here; on
  // Windows it goes to Explorer, which a test cannot stand in for.
  if (std::string(exe_suffix()) == ".exe") GTEST_SKIP() << "Explorer would open";
  FakeScene scene;
  scene.add_fake("xdg-open");
  app.install_dir = path_text(scene.install());
  app.page = SetupPage::Stopped;
  ui.frame(app);
  ui.click(app, "Open folder");
  ASSERT_TRUE(wait_until([&] { return !scene.runs_of("xdg-open").empty(); }));
  // xdg-open gets the install folder as its only argument, and the page does not change.
  EXPECT_EQ(scene.runs_of("xdg-open")[0].args, (std::vector<std::string>{app.install_dir}));
  EXPECT_EQ(app.page, SetupPage::Stopped);
}

// ---------------------------------------------------------------------------
// The page choice

TEST_F(ProgressPage, DrawPageDrawsThePageTheStateNames) {
  struct Case {
    SetupPage page;
    const char* bottom_bar;
  };
  // draw_page picks the page by app.page: each page draws exactly one of the three bottom bars,
  // and the three progress pages share ##progress_bottom and show the progress title.
  const Case cases[] = {
      {SetupPage::Form, "##form_bottom"},
      {SetupPage::Installed, "##installed_bottom"},
      {SetupPage::Running, "##progress_bottom"},
      {SetupPage::Finished, "##progress_bottom"},
      {SetupPage::Stopped, "##progress_bottom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bottom_bar);
    app.page = c.page;
    ui.frame([&] { draw_page(app); });
    for (const char* bar : {"##form_bottom", "##installed_bottom", "##progress_bottom"}) {
      EXPECT_EQ(ui.child_rect(bar).has_value(), std::string(bar) == c.bottom_bar) << bar;
    }
    if (std::string(c.bottom_bar) == "##progress_bottom") {
      EXPECT_TRUE(ui.shown(progress_title(app)));
    } else {
      for (const char* title : {"Setting up", "Ready to play", "Setup stopped"}) EXPECT_FALSE(ui.shown(title));
    }
  }
}

}  // namespace
