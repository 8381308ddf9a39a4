// The window state: its first values, the stage rows in their setup and
// update forms, and the creation step that hands the state to the window.
#include "window/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/setup_app_checks.h"
#include "support/ui_context.h"

namespace {

using namespace std::chrono_literals;

// The five stage titles in row order; the tests compare prefixes of this list, so a four-row list
// must be the first four titles and the mods row is always the last.
const std::vector<std::string> TITLES = {"Tools", "Download", "Disc and game", "HD textures", "Mods"};
// The note a freshly made row carries, index-aligned with TITLES; the fifth entry is seen only
// when the mods row exists.
const std::vector<std::string> SETUP_NOTES = {
    "Git, Python and the Visual Studio C++ tools",
    "the game's code, from GitHub",
    "your disc checked, the game compiled (15-25 minutes)",
    "every texture upscaled on your graphics card",
    "the jet bike and the other mods, from your discs",
};
// The notes that reset_stages_for_update writes, index-aligned with TITLES; row 0 says the tools
// are already there because the reset leaves that row Done.
const std::vector<std::string> UPDATE_NOTES = {
    "already there",
    "the new changes, from GitHub",
    "rebuilt when the changes need it",
    "updated when the changes need it",
    "rebuilt when the changes need it (your on / off choices are kept)",
};

// Collects each row's title in order, so a whole row list can be checked against TITLES with one
// EXPECT_EQ.
std::vector<std::string> titles_of(const std::vector<StageRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.emplace_back(r.title);
  return out;
}

std::vector<std::string> notes_of(const std::vector<StageRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.note);
  return out;
}

std::vector<StageState> states_of(const std::vector<StageRow>& rows) {
  std::vector<StageState> out;
  for (const auto& r : rows) out.push_back(r.state);
  return out;
}

// Gives the first n entries of v, for example first(TITLES, 4) drops "Mods"; n must not exceed
// v.size().
std::vector<std::string> first(const std::vector<std::string>& v, size_t n) { return {v.begin(), v.begin() + n}; }

}  // namespace

// ---------------------------------------------------------------------------
// make_stage_rows

TEST(MakeStageRows, FourRowsWithoutModsFiveWithThem) {
  // Pairs the mods flag with the row count it must give: false gives 4 rows, true gives 5.
  struct Case {
    bool mods;
    size_t rows;
  };
  for (const Case c : {Case{false, 4}, Case{true, 5}}) {
    // Both cases share one loop, so the trace names which case a failure came from.
    SCOPED_TRACE(c.mods ? "mods" : "no mods");
    const std::vector<StageRow> rows = make_stage_rows(c.mods);
    // A wrong count ends this case here, since every comparison below would only repeat the
    // mismatch.
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(titles_of(rows), first(TITLES, c.rows));
    EXPECT_EQ(notes_of(rows), first(SETUP_NOTES, c.rows));
    // Every fresh row starts Waiting, with no seconds counted and an empty start time, which reads
    // false as a boolean.
    for (const auto& r : rows) {
      EXPECT_EQ(r.state, StageState::Waiting) << r.title;
      EXPECT_EQ(r.elapsed_secs, 0u) << r.title;
      EXPECT_FALSE(r.started) << r.title;
    }
  }
}

TEST(MakeStageRows, EachListOwnsItsNotes) {
  std::vector<StageRow> a = make_stage_rows(false);
  // Editing one list's note must not reach a list made later, so make_stage_rows gives each call
  // notes of its own.
  a[1].note = "Receiving objects: 12%";
  EXPECT_EQ(make_stage_rows(false)[1].note, SETUP_NOTES[1]);
}

TEST(MakeStageRows, StateNumbersAreFixed) {
  // Pins the enum's numbers 0 to 4 in this order; reordering or inserting a StageState value fails
  // here.
  EXPECT_EQ(static_cast<int>(StageState::Waiting), 0);
  EXPECT_EQ(static_cast<int>(StageState::Running), 1);
  EXPECT_EQ(static_cast<int>(StageState::Done), 2);
  EXPECT_EQ(static_cast<int>(StageState::Skipped), 3);
  EXPECT_EQ(static_cast<int>(StageState::Failed), 4);
}

// ---------------------------------------------------------------------------
// reset_stages_for_update

TEST(ResetStagesForUpdate, EndedRowsTakeTheUpdateFormAndKeepTitleTimeAndSeconds) {
  std::vector<StageRow> rows = make_stage_rows(true);
  const MonoTime t0 = MonoClock::now();
  // One ended state per row; rows 1 to 4 mix Done, Failed and Skipped to show the reset sends each
  // of them back to Waiting whatever state it held.
  const std::vector<StageState> ended = {StageState::Done, StageState::Failed, StageState::Skipped,
                                         StageState::Skipped, StageState::Done};
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].state = ended[i];
    rows[i].note = "the last line of stage " + std::to_string(i);
    rows[i].elapsed_secs = 100 + i;
    // Row 2 gets no start time, so the test can show that an empty start time stays empty.
    if (i != 2) rows[i].started = t0 + std::chrono::seconds(i);
  }

  reset_stages_for_update(rows);

  // Row 0 ends Done, and every later row Waiting, even row 4, which was Done before the reset.
  EXPECT_EQ(states_of(rows), (std::vector<StageState>{StageState::Done, StageState::Waiting, StageState::Waiting,
                                                      StageState::Waiting, StageState::Waiting}));
  EXPECT_EQ(notes_of(rows), UPDATE_NOTES);
  EXPECT_EQ(titles_of(rows), TITLES);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    // Seconds and start times are left untouched, so each row's value from the last run is still
    // 100 plus its index.
    EXPECT_EQ(rows[i].elapsed_secs, 100 + i);
    if (i == 2) {
      EXPECT_FALSE(rows[i].started);
    } else {
      EXPECT_EQ(rows[i].started, t0 + std::chrono::seconds(i));
    }
  }
}

TEST(ResetStagesForUpdate, FourRowsAndARunningRow) {
  std::vector<StageRow> rows = make_stage_rows(false);
  // A Running row is reset to Waiting just as an ended row is.
  rows[2].state = StageState::Running;
  reset_stages_for_update(rows);
  // Row 0 becomes Done even from a fresh Waiting row.
  EXPECT_EQ(states_of(rows), (std::vector<StageState>{StageState::Done, StageState::Waiting, StageState::Waiting,
                                                      StageState::Waiting}));
  EXPECT_EQ(notes_of(rows), first(UPDATE_NOTES, 4));
}

TEST(ResetStagesForUpdate, EveryRowFromTheFifthOnTakesTheModsNote) {
  std::vector<StageRow> rows = make_stage_rows(true);
  // Adds a sixth row copied from the mods row; the reset gives every row past index 4 the last
  // update note instead of reading past the five notes.
  rows.push_back(rows[4]);
  reset_stages_for_update(rows);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[5].note, UPDATE_NOTES[4]);
  EXPECT_EQ(rows[5].state, StageState::Waiting);
}

TEST(ResetStagesForUpdate, TwiceGivesTheSameRows) {
  std::vector<StageRow> rows = make_stage_rows(true);
  reset_stages_for_update(rows);
  // A second reset over already reset rows changes nothing: row 0 stays Done and the notes stay
  // the update notes.
  reset_stages_for_update(rows);
  EXPECT_EQ(states_of(rows)[0], StageState::Done);
  EXPECT_EQ(notes_of(rows), UPDATE_NOTES);
}

// ---------------------------------------------------------------------------
// SetupApp's first values

TEST(SetupAppDefaults, FirstValues) {
  SetupApp app;
  expect_first_values(app);
  // A default app holds the four rows without mods, matching make_stage_rows(false).
  EXPECT_EQ(titles_of(app.stages), first(TITLES, 4));
  EXPECT_EQ(notes_of(app.stages), first(SETUP_NOTES, 4));
}

TEST(SetupAppDefaults, NoSavedPresetDiffersFromEveryPreset) {
  SetupApp app;
  // The saved preset byte starts at a value that no HdPreset converts to, so a fresh app has no
  // preset counted as saved.
  for (HdPreset p : ALL_HD_PRESETS) EXPECT_NE(static_cast<uint8_t>(p), app.hd_preset_saved);
}

TEST(SetupAppDefaults, EachAppHasSlotsOfItsOwn) {
  SetupApp a;
  SetupApp b;
  // Two default apps must not share these slots, so the values compare unequal.
  EXPECT_NE(a.running_child, b.running_child);
  EXPECT_NE(a.shot_state, b.shot_state);
}

TEST(SetupAppDefaults, TheClockIsMonotonicTime) {
  SetupApp app;
  const MonoTime before = MonoClock::now();
  // The default clock reads MonoClock: its reading falls between two direct readings taken around
  // it.
  const MonoTime got = app.now();
  EXPECT_GE(got, before);
  EXPECT_LE(got, MonoClock::now());
}

// ---------------------------------------------------------------------------
// create_setup_app

TEST(CreateSetupApp, SetsTheDarkThemeOnTheCreationContextOnly) {
  // Two contexts: window is the one handed to create_setup_app, other is current when the call is
  // made.
  UiContext other;
  UiContext window;
  ImGui::SetCurrentContext(window.get());
  // The window context is switched to dark only to read the expected background, then put back to
  // light so the call's own theming is what the test sees.
  ImGui::StyleColorsLight();
  const ImVec4 light_bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  ImGui::StyleColorsDark();
  const ImVec4 dark_bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  ImGui::StyleColorsLight();
  // The other context is current and light when the call runs, so any theming of the current
  // context would show in it.
  ImGui::SetCurrentContext(other.get());
  ImGui::StyleColorsLight();

  CreationContext creation{window.get(), 1.0f};
  std::unique_ptr<WindowApp> made = create_setup_app(creation, SetupApp{});
  ASSERT_TRUE(made);

  EXPECT_EQ(ImGui::GetCurrentContext(), other.get()) << "the current context was not put back";
  // Only the red channel of the other context is compared; light and dark backgrounds differ in
  // it.
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, light_bg.x) << "another context was themed";
  ImGui::SetCurrentContext(window.get());
  const ImVec4 got = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  // All four channels of the window context must equal the dark background.
  EXPECT_EQ(got.x, dark_bg.x);
  EXPECT_EQ(got.y, dark_bg.y);
  EXPECT_EQ(got.z, dark_bg.z);
  EXPECT_EQ(got.w, dark_bg.w);
}

TEST(CreateSetupApp, TheAppObjectRunsTheFrameUpdateOnTheStateItWasGiven) {
  UiContext ui;
  SetupApp app;
  // The Done event is queued before the app is moved into the window, so the first frame reads it.
  auto [tx, rx] = make_channel<JobEvent>();
  app.job_events = std::move(rx);
  app.page = SetupPage::Running;
  MonoTime clock = MonoClock::now();
  // The clock returns a captured variable, so the test moves time with clock += 5s instead of
  // sleeping.
  app.now = [&clock] { return clock; };
  ASSERT_TRUE(tx.send(JobEvent::done(std::nullopt)));
  app.play_after = true;

  CreationContext creation{ui.get(), 1.0f};
  // The app is moved in; the made object must update this same state, including its channel, clock
  // and play_after.
  std::unique_ptr<WindowApp> made = create_setup_app(creation, std::move(app));

  // Done turns the page to Finished, which with play_after asks for the
  // auto-close repaint and, 5 s later, closes.
  FrameContext first;
  first.ui = ui.get();
  ui.frame([&] { made->update(first); });
  // The first frame asks for a repaint after 250 ms and does not yet close.
  EXPECT_EQ(first.repaint_after, 250ms);
  EXPECT_FALSE(first.close_requested);

  // Five seconds on the captured clock is enough for the next frame to ask for the close.
  clock += 5s;
  FrameContext later;
  later.ui = ui.get();
  ui.frame([&] { made->update(later); });
  EXPECT_TRUE(later.close_requested);
}
