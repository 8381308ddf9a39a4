// The installed-game page: the version labels, the update check's row, the
// stopping line of an unfinished setup, the HD preset line, when Apply and
// Update are offered, what they start, and the page itself drawn headless.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/child_step.h"
#include "engine/git.h"
#include "platform/os.h"
#include "support/fake_log.h"
#include "support/fake_programs.h"
#include "support/game_fakes.h"
#include "support/setup_fakes.h"
#include "support/test_support.h"
#include "support/ui_harness.h"
#include "support/window_runs.h"
#include "window/actions.h"
#include "window/app.h"
#include "window/installed_rules.h"
#include "window/look.h"
#include "window/pages.h"
#include "window/version_labels.h"

namespace {

// The repository address every app in this file is given.
const std::string REPO_URL = "https://example.invalid/port/zendrovar.git";

// ---- texts ----

TEST(VersionLabels, LocalAndRemote) {
  // The local label puts a "v" before the version and the date in parentheses; with no version it
  // falls back to "an earlier build" naming the hash, plus the date when there is one.
  struct Case {
    std::string version;
    std::string date;
    std::string label;
  };
  const Case cases[] = {
      {"1.2.3", "2026-03-07", "v1.2.3 (2026-03-07)"},
      {"1.2.3", "", "v1.2.3"},
      {"", "2026-03-07", "an earlier build (abc1234, 2026-03-07)"},
      {"", "", "an earlier build (abc1234)"},
  };
  for (const Case& c : cases) {
    RepoStatus status;
    status.local_hash = "abc1234";
    status.local_version = c.version;
    status.local_date = c.date;
    EXPECT_EQ(local_version_label(status), c.label) << c.version << "|" << c.date;
  }
  // The remote label is the version with its "v" when one is set, and the bare hash otherwise.
  RepoStatus status;
  status.remote_hash = "def5678";
  EXPECT_EQ(remote_version_label(status), "def5678");
  status.remote_version = "1.3.0";
  EXPECT_EQ(remote_version_label(status), "v1.3.0");
}

// Only a count of exactly one is singular; zero takes the plural form.
TEST(InstalledTexts, ChangesAndTheNewVersionLine) {
  EXPECT_EQ(changes_text(1), "1 change");
  EXPECT_EQ(changes_text(0), "0 changes");
  EXPECT_EQ(changes_text(2), "2 changes");
  EXPECT_EQ(changes_text(40), "40 changes");

  RepoStatus status;
  status.remote_hash = "def5678";
  // The new-version line is the remote label with the change count's text in parentheses, so it
  // follows the same version-or-hash rule.
  EXPECT_EQ(new_version_text(status, changes_text(1)), "A new version is available: def5678 (1 change)");
  status.remote_version = "1.3.0";
  EXPECT_EQ(new_version_text(status, changes_text(7)), "A new version is available: v1.3.0 (7 changes)");

  // The text passed true adds the mods and their on / off choices to what an update keeps.
  EXPECT_EQ(update_keeps_text(false),
            "Updating rebuilds the game on this PC (a few minutes). Your settings and saves are kept.");
  EXPECT_EQ(update_keeps_text(true),
            "Updating rebuilds the game on this PC (a few minutes). Your mods, their on / off choices, your settings "
            "and saves are kept.");
}

// ---- the update check's row ----

TEST(InstalledCheck, FirstCaseThatApplies) {
  // update_check_view takes the first state that applies, in the table's order: a running check,
  // then an error, then an available update, then up to date once checked, else nothing.
  struct Case {
    const char* name;
    bool running;
    std::string error;
    bool update_available;
    bool checked;
    UpdateCheckView view;
  };
  const Case cases[] = {
      {"running, over an error", true, "offline", true, true, UpdateCheckView::Checking},
      {"error, over an update", false, "offline", true, true, UpdateCheckView::Failed},
      {"update", false, "", true, true, UpdateCheckView::UpdateAvailable},
      {"up to date", false, "", false, true, UpdateCheckView::UpToDate},
      {"not checked", false, "", false, false, UpdateCheckView::Nothing},
  };
  for (const Case& c : cases) {
    SetupApp app;
    // Binding the sender keeps it alive to the end of the iteration, so the channel is still open
    // while the view and check_running are asked.
    auto [tx, rx] = make_channel<RepoStatus>();
    if (c.running) app.check_result = std::move(rx);
    app.repo_status.error = c.error;
    app.repo_status.update_available = c.update_available;
    app.repo_status.checked = c.checked;
    EXPECT_EQ(update_check_view(app), c.view) << c.name;
    EXPECT_EQ(check_running(app), c.running) << c.name;
  }
}

// ---- Apply and Update: when they are offered, and the HD line ----

TEST(InstalledHdRules, ApplyAndUpdateOffered) {
  // The table shows the rules: changed is true when the saved byte differs from the chosen preset,
  // and HD_PRESET_NONE always differs; Apply is offered only for a change with no update
  // available; Update is offered while an update is available and no check runs. Saved byte 1 is
  // Balanced.
  constexpr uint8_t NONE = HD_PRESET_NONE;
  struct Case {
    HdPreset preset;
    uint8_t saved;
    bool update_available;
    bool running;
    bool changed, apply, update;
  };
  const Case cases[] = {
      // Nothing saved: every preset counts as changed.
      {HdPreset::Fast, NONE, false, false, true, true, false},
      {HdPreset::Balanced, NONE, false, false, true, true, false},
      {HdPreset::Best, NONE, false, false, true, true, false},
      {HdPreset::Balanced, 1, false, false, false, false, false},
      {HdPreset::Best, 1, false, false, true, true, false},
      // An update applies a changed preset itself: no Apply then.
      {HdPreset::Best, 1, true, false, true, false, true},
      {HdPreset::Best, NONE, true, false, true, false, true},
      {HdPreset::Balanced, 1, true, false, false, false, true},
      // No Update while a check runs.
      {HdPreset::Balanced, 1, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SetupApp app;
    app.hd_preset = c.preset;
    app.hd_preset_saved = c.saved;
    app.repo_status.update_available = c.update_available;
    auto [tx, rx] = make_channel<RepoStatus>();
    if (c.running) app.check_result = std::move(rx);
    // The case name joins the preset's key, the saved byte and the two flags, so a failure names
    // its row.
    const std::string name = std::string(hd_preset_key(c.preset)) + "/" + std::to_string(c.saved) + "/" +
                             std::to_string(c.update_available) + "/" + std::to_string(c.running);
    EXPECT_EQ(hd_preset_changed(app), c.changed) << name;
    EXPECT_EQ(apply_offered(app), c.apply) << name;
    EXPECT_EQ(update_offered(app), c.update) << name;
  }
}

// hd_set_line gives no line without an HD set, even with a note; a change with an update pending
// gives the size plus the update sentence, which outranks any note; otherwise a non-empty note
// replaces the size line. Sizes print with one decimal: 1.44 gives 1.4 and 0.05 gives 0.1.
TEST(InstalledHdRules, TheLineUnderThePreset) {
  const std::string size = "Your HD set now: 1.4 GB.";
  const std::string with_update = size + " The new preset is applied with the update.";
  struct Case {
    const char* name;
    std::optional<float> gib;
    uint8_t saved;
    bool update_available;
    std::string note;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"no HD set", std::nullopt, HD_PRESET_NONE, true, "note", std::nullopt},
      {"saved preset", 1.44f, 1, false, "", size},
      {"saved preset, update", 1.44f, 1, true, "", size},
      {"changed, update", 1.44f, 2, true, "", with_update},
      {"changed, update, a note", 1.44f, 2, true, "a note", with_update},
      {"nothing saved, update", 1.44f, HD_PRESET_NONE, true, "", with_update},
      {"changed, no update, a note", 1.44f, 2, false, "a note", "a note"},
      {"saved preset, a note", 1.44f, 1, false, "a note", "a note"},
      {"rounding", 0.05f, 1, false, "", "Your HD set now: 0.1 GB."},
  };
  for (const Case& c : cases) {
    SetupApp app;
    app.hd_preset = HdPreset::Balanced;
    app.hd_set_gib = c.gib;
    app.hd_preset_saved = c.saved;
    app.repo_status.update_available = c.update_available;
    app.hd_note = c.note;
    EXPECT_EQ(hd_set_line(app), c.line) << c.name;
  }
}

// ---- the stopping line ----

TEST(StoppingLine, LastLineWithText) {
  // 200 one-byte characters, cut to the first 140.
  const std::string long_line(200, 'x');
  // 200 two-byte characters: the cut counts characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "\xc3\xbc";
  // The expected cut keeps 140 characters, which is 280 bytes, so a byte-count cut would give a
  // different string.
  std::string umlauts_cut;
  for (int i = 0; i < 140; ++i) umlauts_cut += "\xc3\xbc";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> line;
  };
  // last_text_line takes the last line that holds non-blank text, trims blanks, tabs and a
  // trailing CR from both ends, and cuts it to STOPPED_AT_MAX_CHARS characters; invalid UTF-8 in
  // the last text line gives no line instead of an earlier line.
  const Case cases[] = {
      {"plain", "one\ntwo\n", "two"},
      {"no line end", "one\ntwo", "two"},
      {"blank last lines", "one\n  step 3 of 5  \n\n   \n\t\n", "step 3 of 5"},
      {"CRLF", "one\r\ntwo\r\n\r\n", "two"},
      {"only blanks", " \n\n\r\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"one line", "only", "only"},
      {"first line only has text", "first\n\n", "first"},
      {"200 characters", "a\n" + long_line + "\n", long_line.substr(0, 140)},
      {"200 two-byte characters", umlauts + "\n", umlauts_cut},
      {"not UTF-8", "one\n\xff\xfe two\n", std::nullopt},
  };
  // Pins the cut at 140 so the cut cases above and this limit cannot drift apart.
  EXPECT_EQ(STOPPED_AT_MAX_CHARS, 140u);
  for (const Case& c : cases) EXPECT_EQ(last_text_line(c.text), c.line) << c.name;
}

// Step-log fixture: files under a temporary install get times relative to a base one hour in the
// past, so only the minute offsets order the logs and anything made during the test is newer than
// all of them.
class StepLogs : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path install = dir / "install";
  fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(1);

  // Writes the text and then sets the time, since writing would otherwise stamp the file with the
  // current time.
  void log(const fs::path& relative, const std::string& text, int minutes) {
    const fs::path p = install / relative;
    write_text(p, text);
    fs::last_write_time(p, base + std::chrono::minutes(minutes));
  }
};

// An empty logs folder gives neither a newest log nor a line.
TEST_F(StepLogs, NoneAnywhere) {
  fs::create_directories(install / "logs");
  EXPECT_EQ(newest_step_log(install), std::nullopt);
  EXPECT_EQ(stopping_line(install), std::nullopt);
}

// The candidate order decides ties: the two files in the install folder come before the two in its
// logs folder.
TEST_F(StepLogs, TheCandidatesInTheirOrder) {
  const auto c = step_log_candidates(install);
  EXPECT_EQ(c[0], install / "setup_steps.log");
  EXPECT_EQ(c[1], install / "update_steps.log");
  EXPECT_EQ(c[2], install / "logs" / "setup_steps.log");
  EXPECT_EQ(c[3], install / "logs" / "update_steps.log");
}

// The newest time wins whatever the candidate order, and the trailing blank line of that log is
// skipped.
TEST_F(StepLogs, TheNewestIsUsed) {
  log("setup_steps.log", "old setup\n", 0);
  log("update_steps.log", "old update\n", 1);
  log("logs/setup_steps.log", "newest setup\n\n", 5);
  log("logs/update_steps.log", "older update\n", 2);
  EXPECT_EQ(newest_step_log(install), install / "logs" / "setup_steps.log");
  EXPECT_EQ(stopping_line(install), "newest setup");
}

// With equal times the earlier candidate, here the install folder's update log, wins over the logs
// folder's setup log.
TEST_F(StepLogs, EqualTimesKeepTheEarlierCandidate) {
  log("update_steps.log", "in the install folder\n", 3);
  log("logs/setup_steps.log", "in logs\n", 3);
  log("logs/update_steps.log", "older\n", 1);
  EXPECT_EQ(stopping_line(install), "in the install folder");
  // One second newer wins.
  fs::last_write_time(install / "logs" / "setup_steps.log", base + std::chrono::minutes(3) + std::chrono::seconds(1));
  // One second newer is enough to change the choice.
  EXPECT_EQ(stopping_line(install), "in logs");
}

// newest_step_log compares only times, so a folder at a log's path can be chosen; stopping_line
// then reads nothing and gives no line instead of falling back to the older readable log.
TEST_F(StepLogs, AnUnreadableNewestGivesNoLine) {
  log("setup_steps.log", "readable\n", 0);
  // A folder by the log's name, made now, is newer: its metadata reads, its
  // text does not.
  fs::create_directories(install / "logs" / "update_steps.log");
  EXPECT_EQ(newest_step_log(install), install / "logs" / "update_steps.log");
  EXPECT_EQ(stopping_line(install), std::nullopt);
}

// Invalid UTF-8 in the newest log gives no line; the older, readable log is not used instead.
TEST_F(StepLogs, ANewestLogThatIsNoUtf8GivesNoLine) {
  log("setup_steps.log", "readable\n", 0);
  log("update_steps.log", "stopped at \xff\n", 1);
  EXPECT_EQ(stopping_line(install), std::nullopt);
}

// setup_unfinished tests for any entry at ".setup_unfinished", a file or a folder, not for its
// contents.
TEST_F(StepLogs, TheUnfinishedMarker) {
  fs::create_directories(install);
  EXPECT_FALSE(setup_unfinished(path_text(install)));
  write_text(install / ".setup_unfinished", "");
  EXPECT_TRUE(setup_unfinished(path_text(install)));
  // Anything at that path counts.
  fs::remove(install / ".setup_unfinished");
  fs::create_directories(install / ".setup_unfinished");
  EXPECT_TRUE(setup_unfinished(path_text(install)));
}

// ---- what Apply and Update do ----

// An install whose repository folder has a port folder, with zkv-fake as
// Windows PowerShell; the fakes' records go to a log in the folder.
class InstalledActions : public ::testing::Test {
 protected:
  // Fixture for Apply: SetUp makes only the port folder, so saving the preset fails unless a test
  // creates the hd_textures folder itself.
  TempDir dir;
  fs::path install = dir / "install";
  fs::path repo = install / "zendrovar";
  fs::path port = repo / "port";
  fs::path script = port / "tools" / "make_hd_textures.ps1";
  fs::path options = port / "hd_textures" / "hd_options.json";
  fs::path fake_log = dir / "fake.log";
  // Members are initialised in declaration order, so fake_log must stay declared before the guard
  // that uses it; the guards are destroyed in reverse order when the test ends.
  ScopedEnv log_env{"ZKV_FAKE_LOG", path_text(fake_log)};
  ScopedEnv script_env{"ZKV_FAKE_SCRIPT_POWERSHELL", std::nullopt};
  // The script must see this program's environment as it is.
  ScopedEnv module_path{"PSModulePath", "kept-for-the-script"};
  // The app starts with an HD set, Best chosen and nothing saved, so the preset counts as changed.
  SetupApp app;

  void SetUp() override {
    fs::create_directories(port);
    app.install_dir = path_text(install);
    app.repo_url = REPO_URL;
    app.hd_set_gib = 1.4f;
    app.hd_preset = HdPreset::Best;
    app.hd_preset_saved = HD_PRESET_NONE;
  }
  // Reads the whole fake log on each call and keeps the PowerShell runs, so a later call sees runs
  // recorded since.
  std::vector<FakeRun> powershell_runs() const { return fake_runs_of(read_fake_log(fake_log), "powershell"); }
};

// The launch resolves PowerShell, runs the script with -Resume from the port folder in a new
// console, adds no variables and inherits all three standard streams; hd_script_path gives the
// same script path.
TEST_F(InstalledActions, HdScriptLaunch) {
  FakePowerShell powershell(dir / "sysroot");
  const ProcessLaunch launch = hd_script_launch(script, port);
  EXPECT_EQ(launch.program, path_text(resolve_program("powershell")));
  EXPECT_EQ(launch.args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File",
                                                   path_text(script), "-Resume"}));
  EXPECT_EQ(launch.cwd, port);
  EXPECT_TRUE(launch.env.empty());
  EXPECT_EQ(launch.flags, static_cast<uint32_t>(PROCESS_NEW_CONSOLE));
  for (const StdStream* s : {&launch.std_in, &launch.std_out, &launch.std_err}) EXPECT_EQ(s->kind, StdKind::Inherit);
  EXPECT_EQ(hd_script_path(port), script);
}

// The save comes first: with no hd_textures folder it fails, the note gets the prefix and a
// reason, the saved byte stays HD_PRESET_NONE and no PowerShell run is recorded.
TEST_F(InstalledActions, ApplyWithAFailedSaveStartsNothing) {
  FakePowerShell powershell(dir / "sysroot");
  write_text(script, "exit 0\n");  // there, but the save fails first: no hd_textures folder
  apply_hd_preset(app);
  EXPECT_EQ(app.hd_note.rfind("could not save the HD texture preset: ", 0), 0u) << app.hd_note;
  EXPECT_GT(app.hd_note.size(), std::string("could not save the HD texture preset: ").size());
  EXPECT_EQ(app.hd_preset_saved, HD_PRESET_NONE);
  EXPECT_FALSE(fs::exists(options));
  EXPECT_TRUE(powershell_runs().empty());
}

// Here the save succeeds before the script is found missing: the saved byte and the options file
// already say Best while the note names the missing script.
TEST_F(InstalledActions, ApplyWithoutTheScript) {
  FakePowerShell powershell(dir / "sysroot");
  fs::create_directories(options.parent_path());
  apply_hd_preset(app);
  EXPECT_EQ(app.hd_note, path_text(script) + " is missing");
  EXPECT_EQ(app.hd_preset_saved, static_cast<uint8_t>(HdPreset::Best));
  EXPECT_NE(read_text(options).find("\"best\""), std::string::npos);
  EXPECT_TRUE(powershell_runs().empty());
}

// The fake runs the script's line, which writes the marker file; the test waits for both the file
// and the fake's record before checking arguments, folder and the inherited PSModulePath.
TEST_F(InstalledActions, ApplyStartsTheScriptInAWindowOfItsOwn) {
  FakePowerShell powershell(dir / "sysroot");
  fs::create_directories(options.parent_path());
  const fs::path made = dir / "made.txt";
  write_text(script, "write \"" + path_text(made) + "\" done\n");
  apply_hd_preset(app);
  EXPECT_EQ(app.hd_note,
            "Being made in a small window of its own. You can play meanwhile; restart the game once it is done.");
  EXPECT_EQ(app.hd_preset_saved, static_cast<uint8_t>(HdPreset::Best));
  ASSERT_TRUE(wait_for_file(made));
  ASSERT_TRUE(wait_until([&] { return !powershell_runs().empty(); }));
  const auto runs = powershell_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File",
                                                    path_text(script), "-Resume"}));
  EXPECT_EQ(runs[0].cwd, path_text(port));
  EXPECT_EQ(runs[0].var("PSModulePath"), "kept-for-the-script");
}

// With SystemRoot and PATH both pointing at an empty folder, PowerShell cannot be resolved; the
// note gets the start-failure prefix, and the preset stays saved because the save came before the
// launch.
TEST_F(InstalledActions, ApplyWhenPowerShellCannotStart) {
  // No PowerShell under SystemRoot and none on PATH.
  fs::create_directories(dir / "empty");
  ScopedEnv root("SystemRoot", path_text(dir / "empty"));
  ScopedEnv path("PATH", path_text(dir / "empty"));
  fs::create_directories(options.parent_path());
  write_text(script, "exit 0\n");
  apply_hd_preset(app);
  const std::string prefix = "could not start the HD textures window: ";
  EXPECT_EQ(app.hd_note.rfind(prefix, 0), 0u) << app.hd_note;
  EXPECT_GT(app.hd_note.size(), prefix.size());
  EXPECT_EQ(app.hd_preset_saved, static_cast<uint8_t>(HdPreset::Best));
}

// Update runs the update with the fakes; the test waits for the run's end so
// that nothing of it outlives the scene.
class InstalledUpdate : public ::testing::Test {
 protected:
  // Update fixture: fake git and PowerShell, a repository with .git and an update.ps1 that exits
  // 0, Fast chosen against a saved Best so the preset counts as changed, and an update available.
  FakeScene scene;
  fs::path repo = scene.install() / "zendrovar";
  fs::path options = repo / "hd_textures" / "hd_options.json";
  SetupApp app;

  void SetUp() override {
    scene.add_fake("git");
    scene.add_powershell();
    fs::create_directories(repo / ".git");
    write_text(repo / "update.ps1", "exit 0\n");
    app.install_dir = path_text(scene.install());
    app.repo_url = REPO_URL;
    app.hd_set_gib = 1.4f;
    app.hd_preset = HdPreset::Fast;
    app.hd_preset_saved = static_cast<uint8_t>(HdPreset::Best);
    app.repo_status.update_available = true;
    // The tools stage starts as Failed so the tests can see the update set it to Done.
    app.stages[STAGE_TOOLS].state = StageState::Failed;
  }

  // Every update test calls this last, so the background run ends before the scene and its files
  // are torn down.
  void wait_for_the_run() {
    ASSERT_TRUE(app.job_events.has_value());
    JobEvent event;
    EXPECT_TRUE(wait_until([&] {
      RecvStatus s;
      // The empty loop drains every waiting event; the predicate is true only once the channel
      // reports Closed, and any other status makes wait_until try again.
      while ((s = app.job_events->try_recv(event)) == RecvStatus::Value) {
      }
      return s == RecvStatus::Closed;
    }));
  }
};

// A changed preset is saved before the run starts: the saved byte and the options file say Fast,
// the note stays empty, and the page moves to Running with the game stage waiting.
TEST_F(InstalledUpdate, SavesAChangedPresetFirst) {
  fs::create_directories(options.parent_path());
  update_from_installed_page(app);
  EXPECT_EQ(app.hd_preset_saved, static_cast<uint8_t>(HdPreset::Fast));
  EXPECT_NE(read_text(options).find("\"fast\""), std::string::npos);
  EXPECT_TRUE(app.hd_note.empty());
  EXPECT_TRUE(app.is_update);
  EXPECT_EQ(app.page, SetupPage::Running);
  EXPECT_EQ(app.stages[STAGE_TOOLS].state, StageState::Done);
  EXPECT_EQ(app.stages[STAGE_GAME].state, StageState::Waiting);
  wait_for_the_run();
}

// Without the hd_textures folder the save fails and fills the note, yet the update still starts;
// the saved byte keeps its old Best.
TEST_F(InstalledUpdate, AFailedSaveDoesNotStopTheUpdate) {
  // No hd_textures folder: the save fails.
  update_from_installed_page(app);
  EXPECT_EQ(app.hd_note.rfind("could not save the HD texture preset: ", 0), 0u) << app.hd_note;
  EXPECT_EQ(app.hd_preset_saved, static_cast<uint8_t>(HdPreset::Best));
  EXPECT_TRUE(app.is_update);
  EXPECT_EQ(app.page, SetupPage::Running);
  wait_for_the_run();
}

// The hd_textures folder exists, yet an unchanged preset writes no options file.
TEST_F(InstalledUpdate, AnUnchangedPresetIsNotSaved) {
  fs::create_directories(options.parent_path());
  app.hd_preset = HdPreset::Best;
  update_from_installed_page(app);
  EXPECT_FALSE(fs::exists(options));
  EXPECT_EQ(app.page, SetupPage::Running);
  wait_for_the_run();
}

// With no HD set nothing is saved, although the chosen preset differs from the saved one.
TEST_F(InstalledUpdate, NoHdSetNothingIsSaved) {
  fs::create_directories(options.parent_path());
  app.hd_set_gib.reset();
  update_from_installed_page(app);
  EXPECT_FALSE(fs::exists(options));
  EXPECT_EQ(app.hd_preset_saved, static_cast<uint8_t>(HdPreset::Best));
  EXPECT_EQ(app.page, SetupPage::Running);
  wait_for_the_run();
}

// ---- the page, drawn headless ----

const std::string HD_HOVER =
    "Saved, and made in a small window of its own: larger images are shrunk (no graphics card needed), the ones this "
    "preset needs larger are made";
const std::string NOTICE =
    "The setup did not finish last time. Press \"Finish the setup\" to carry on: finished steps are kept.";

// rfind with position 0 can only match at the start, so this is a starts-with test over every text
// drawn in the last frame.
bool any_text_starting(const UiHarness& ui, const std::string& prefix) {
  for (const UiText& t : ui.texts()) {
    if (t.text.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Page fixture: an existing install folder, the Installed page and the repository address; each
// test draws frames through the harness.
class InstalledPage : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path install = dir / "install";
  UiHarness ui;
  SetupApp app;
  // Kept open so that a check counts as running.
  std::optional<Sender<RepoStatus>> check_sender;

  void SetUp() override {
    fs::create_directories(install);
    app.page = SetupPage::Installed;
    app.install_dir = path_text(install);
    app.repo_url = REPO_URL;
  }
  // Inside this fixture's tests, check_running() names this member, not the free function of the
  // same name; the page's receiver replaces any earlier one.
  void check_running() {
    auto [tx, rx] = make_channel<RepoStatus>();
    check_sender.emplace(std::move(tx));
    app.check_result = std::move(rx);
  }
  // Marks a finished check with an available update and remote version 1.3.0; the count and the
  // lines are set separately, so a test can give a count with no lines.
  void update_available(uint64_t count, std::vector<std::string> lines) {
    app.repo_status.checked = true;
    app.repo_status.update_available = true;
    app.repo_status.remote_hash = "def5678";
    app.repo_status.remote_version = "1.3.0";
    app.repo_status.new_commit_count = count;
    app.repo_status.new_commits = std::move(lines);
  }
  // The drawn text with exactly this string, or nullptr when it was not drawn in the last frame.
  const UiText* text(const std::string& s) const { return ui.find_text(s); }
};

// A fresh app draws only the title and the folder line: no notice, version row, check result or HD
// section.
TEST_F(InstalledPage, TitleAndFolder) {
  ui.frame(app);
  ASSERT_NE(text("Zendrovar Kelvast - PC version"), nullptr);
  EXPECT_EQ(text("Zendrovar Kelvast - PC version")->colour, WHITE);
  ASSERT_NE(text("Installed in " + path_text(install)), nullptr);
  EXPECT_EQ(text("Installed in " + path_text(install))->colour, TEXT_GREY);
  EXPECT_FALSE(ui.shown(NOTICE));
  EXPECT_FALSE(any_text_starting(ui, "Your version: "));
  EXPECT_FALSE(ui.shown("Up to date."));
  EXPECT_FALSE(ui.shown("HD texture preset"));
  EXPECT_FALSE(any_text_starting(ui, "Your HD set now"));
}

TEST_F(InstalledPage, WhileACheckRuns) {
  check_running();
  ui.frame(app);
  const UiText* row = text("Checking for updates...");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->colour, TEXT_GREY);
  // The spinner's arc, in its 16-point box left of the text.
  const std::optional<UiRect> arc = ui.painted(ACCENT_ORANGE, "##page");
  ASSERT_TRUE(arc.has_value());
  EXPECT_LE(arc->max.x - arc->min.x, CHECK_SPINNER_SIZE.width);
  EXPECT_LE(arc->max.y - arc->min.y, CHECK_SPINNER_SIZE.height);
  EXPECT_LT(arc->max.x, row->min.x);
  EXPECT_FALSE(any_text_starting(ui, "Your version: "));
  ASSERT_TRUE(ui.shown("Check again"));
  EXPECT_FALSE(ui.enabled("Check again"));
  EXPECT_FALSE(ui.shown("Update"));
  // A click on the disabled button starts no other check: a new one would
  // take the page's receiver from the running one.
  ui.click(app, "Check again");
  ASSERT_TRUE(app.check_result.has_value());
  // The send succeeds only while the receiver made in check_running() is still held, so it fails
  // if the click replaced it with a new check.
  EXPECT_TRUE(check_sender->send(RepoStatus{})) << "a second check replaced the running one";
}

// The bottom row is placed from the right edge; Tab goes through it from the
// left, after the preset row, and passes over Check again while a check runs.
TEST_F(InstalledPage, TabGoesThroughThePageInReadingOrder) {
  update_available(1, {"a change"});
  app.hd_set_gib = 1.4f;
  ui.frame(app);
  // Tab order begins at the preset combo, then goes through the bottom row left to right and wraps
  // back to the combo.
  const ImGuiID combo = ui.id_of("##hd_quality_update");
  ui.press(app, ImGuiKey_Tab);
  EXPECT_EQ(ui.focused_id(), combo);
  for (const std::string label : {"Set up again...", "Check again", "Play", "Update"}) {
    ui.press(app, ImGuiKey_Tab);
    EXPECT_EQ(ui.focused(), label);
  }
  ui.press(app, ImGuiKey_Tab);
  EXPECT_EQ(ui.focused_id(), combo) << "around to the first";

  check_running();
  ui.frame(app);
  ASSERT_FALSE(ui.enabled("Check again"));
  // The third argument moves focus backwards: from the combo it wraps to Play, since Update is not
  // offered while a check runs, then passes over the disabled Check again.
  ui.press(app, ImGuiKey_Tab, true);
  EXPECT_EQ(ui.focused(), "Play");
  ui.press(app, ImGuiKey_Tab, true);
  EXPECT_EQ(ui.focused(), "Set up again...");
}

// Each case sets one finished check and checks its line's colour and size; an empty line means
// neither the up-to-date nor the failure line is drawn.
TEST_F(InstalledPage, CheckResults) {
  struct Case {
    const char* name;
    std::string error;
    bool checked;
    bool update;
    std::string line;  // empty: none of the three lines
    ImU32 colour;
    float size;
  };
  const Case cases[] = {
      {"failed", "the network is down", true, false, "Could not check for updates: the network is down", ERROR_RED,
       BODY_TEXT_SIZE},
      {"failed, over an update", "the network is down", true, true,
       "Could not check for updates: the network is down", ERROR_RED, BODY_TEXT_SIZE},
      {"up to date", "", true, false, "Up to date.", OK_GREEN, STATUS_TEXT_SIZE},
      {"not checked", "", false, false, "", 0, 0},
  };
  for (const Case& c : cases) {
    // The status is reset for every case so that fields of the previous case do not leak into the
    // frame.
    app.repo_status = RepoStatus{};
    app.repo_status.error = c.error;
    app.repo_status.checked = c.checked;
    app.repo_status.update_available = c.update;
    ui.frame(app);
    for (const std::string& line : {std::string("Up to date."), "Could not check for updates: " + c.error}) {
      EXPECT_EQ(ui.shown(line), line == c.line) << c.name << ": " << line;
    }
    if (!c.line.empty()) {
      ASSERT_NE(text(c.line), nullptr) << c.name;
      EXPECT_EQ(text(c.line)->colour, c.colour) << c.name;
      EXPECT_FLOAT_EQ(text(c.line)->size, c.size) << c.name;
    }
    EXPECT_FALSE(any_text_starting(ui, "A new version is available")) << c.name;
    EXPECT_FALSE(ui.shown("Checking for updates...")) << c.name;
    EXPECT_TRUE(ui.enabled("Check again")) << c.name;
    // Update follows update_available alone (a failed check has none).
    EXPECT_EQ(ui.shown("Update"), c.update) << c.name;
  }
}

// The grey small hash is drawn right of the row only when there is a version; without one the
// label already names the hash. No local hash means no row at all.
TEST_F(InstalledPage, VersionRow) {
  struct Case {
    const char* name;
    std::string hash, version, date;
    std::optional<std::string> row;
    bool grey_hash;
  };
  const Case cases[] = {
      {"no local commit", "", "", "", std::nullopt, false},
      {"version and date", "abc1234", "1.2.3", "2026-03-07", "Your version: v1.2.3 (2026-03-07)", true},
      {"version only", "abc1234", "1.2.3", "", "Your version: v1.2.3", true},
      {"date only", "abc1234", "", "2026-03-07", "Your version: an earlier build (abc1234, 2026-03-07)", false},
      {"hash only", "abc1234", "", "", "Your version: an earlier build (abc1234)", false},
  };
  for (const Case& c : cases) {
    app.repo_status.local_hash = c.hash;
    app.repo_status.local_version = c.version;
    app.repo_status.local_date = c.date;
    ui.frame(app);
    if (!c.row) {
      EXPECT_FALSE(any_text_starting(ui, "Your version: ")) << c.name;
      continue;
    }
    const UiText* row = text(*c.row);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->colour, WHITE) << c.name;
    EXPECT_FLOAT_EQ(row->size, VERSION_TEXT_SIZE) << c.name;
    const UiText* hash = text("abc1234");
    EXPECT_EQ(hash != nullptr, c.grey_hash) << c.name;
    if (hash) {
      EXPECT_EQ(hash->colour, TEXT_GREY) << c.name;
      EXPECT_FLOAT_EQ(hash->size, SMALL_TEXT_SIZE) << c.name;
      EXPECT_GT(hash->min.x, row->max.x) << c.name;
    }
  }
}

// The new-version line is orange at status size with the remote hash beside it in small text; the
// change lines are drawn grey inside "##new_commits" in the status's order, and Update is enabled.
TEST_F(InstalledPage, NewVersion) {
  update_available(3, {"def5678 Faster loading", "aaa1111 Fix the jet bike", "bbb2222 New menu"});
  ui.frame(app);
  const UiText* line = text("A new version is available: v1.3.0 (3 changes)");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->colour, ACCENT_ORANGE);
  EXPECT_FLOAT_EQ(line->size, STATUS_TEXT_SIZE);
  ASSERT_NE(text("def5678"), nullptr);
  EXPECT_FLOAT_EQ(text("def5678")->size, SMALL_TEXT_SIZE);
  std::vector<std::string> lines;
  for (const UiText& t : ui.texts_in("##new_commits")) {
    lines.push_back(t.text);
    EXPECT_EQ(t.colour, TEXT_GREY);
  }
  EXPECT_EQ(lines, app.repo_status.new_commits);
  EXPECT_TRUE(ui.shown("Updating rebuilds the game on this PC (a few minutes). Your settings and saves are kept."));
  ASSERT_TRUE(ui.enabled("Update"));

  // Turning mods on switches the keeps sentence to the longer text.
  app.mods = true;
  ui.frame(app);
  EXPECT_TRUE(ui.shown(
      "Updating rebuilds the game on this PC (a few minutes). Your mods, their on / off choices, your settings and "
      "saves are kept."));

  // No remote version: the hash names it, and no grey hash follows.
  app.repo_status.remote_version.clear();
  app.repo_status.new_commit_count = 1;
  ui.frame(app);
  EXPECT_TRUE(ui.shown("A new version is available: def5678 (1 change)"));
  EXPECT_FALSE(ui.shown("def5678"));
}

// With no change lines there is no list area and Update stays at the bottom edge less the margin,
// 560 being the harness window's height.
TEST_F(InstalledPage, TheChangeListScrollsBeyond220Points) {
  // An update with no change lines (all of them sync commits): no area at
  // all, and the rest of the page stays where it belongs.
  update_available(0, {});
  app.hd_set_gib = 1.0f;
  ui.frame(app);
  EXPECT_TRUE(ui.shown("A new version is available: v1.3.0 (0 changes)"));
  EXPECT_FALSE(ui.child_rect("##new_commits").has_value());
  EXPECT_TRUE(ui.shown("HD texture preset"));
  ASSERT_NE(ui.find("Update"), nullptr);
  EXPECT_FLOAT_EQ(ui.find("Update")->max.y, 560.0f - PAGE_MARGIN);

  update_available(3, {"one", "two", "three"});
  ui.frame(app);
  std::optional<UiRect> area = ui.child_rect("##new_commits");
  ASSERT_TRUE(area.has_value());
  // Three lines take at least three body lines of height but stay below the list's maximum.
  const float three = area->max.y - area->min.y;
  EXPECT_LT(three, CHANGE_LIST_MAX_HEIGHT);
  EXPECT_GE(three, 3 * BODY_TEXT_SIZE);

  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("change " + std::to_string(i));
  update_available(30, many);
  ui.frame(app);
  area = ui.child_rect("##new_commits");
  ASSERT_TRUE(area.has_value());
  // Thirty lines clamp the list to exactly its maximum height, and the buttons stay inside the
  // page.
  EXPECT_FLOAT_EQ(area->max.y - area->min.y, CHANGE_LIST_MAX_HEIGHT);
  // The buttons stay on the page.
  ASSERT_NE(ui.find("Play"), nullptr);
  EXPECT_LE(ui.find("Play")->max.y, 560.0f - PAGE_MARGIN);
}

// A failed check's text, of any length, is a label of the column while it
// fits and scrolls where it would not, above the buttons and the HD section.
TEST_F(InstalledPage, ALongFailedCheckScrollsAboveTheButtons) {
  app.repo_status.checked = true;
  app.repo_status.error = "the network is down";
  app.hd_set_gib = 1.0f;
  // Saving the current preset removes Apply, so only the size line stands under the preset.
  app.hd_preset_saved = static_cast<uint8_t>(app.hd_preset);
  ui.frame(app);
  EXPECT_FALSE(ui.child_rect("##check_error").has_value());
  ASSERT_NE(text("Could not check for updates: the network is down"), nullptr);
  // A short error is a label of the page window itself, with no child area.
  EXPECT_EQ(text("Could not check for updates: the network is down")->window, "##page");

  std::string long_error;
  while (long_error.size() < 4000) long_error += "fatal: unable to access the repository ";
  app.repo_status.error = long_error;
  ui.frame(app);
  const std::optional<UiRect> area = ui.child_rect("##check_error");
  ASSERT_TRUE(area.has_value());
  const std::vector<UiText> lines = ui.texts_in("##check_error");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().colour, ERROR_RED);
  EXPECT_EQ(lines.front().text.rfind("Could not check for updates: fatal:", 0), 0u);
  const UiItem* play = ui.find("Play");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->max.y, 560.0f - PAGE_MARGIN);
  const UiText* hd_line = text("Your HD set now: 1.0 GB.");
  ASSERT_NE(hd_line, nullptr);
  // The HD line sits between the error's area and the buttons, which keep their place at the
  // bottom.
  EXPECT_GT(hd_line->min.y, area->max.y);
  EXPECT_LE(hd_line->max.y, play->min.y);
}

// In the smallest window with the unfinished notice and the HD section, the
// change list takes what is left above the buttons, less than its 220
// points.
TEST(InstalledPageSmallest, TheChangeListTakesTheRoomLeftAboveTheButtons) {
  TempDir dir;
  const fs::path install = dir / "install";
  write_text(install / ".setup_unfinished", "");
  SetupApp app;
  app.page = SetupPage::Installed;
  app.install_dir = path_text(install);
  app.repo_url = REPO_URL;
  app.repo_status.local_hash = "abc1234";
  app.repo_status.local_version = "1.2.3";
  app.repo_status.checked = true;
  app.repo_status.update_available = true;
  app.repo_status.remote_hash = "def5678";
  app.repo_status.new_commit_count = 60;
  for (int i = 0; i < 60; ++i) app.repo_status.new_commits.push_back("change " + std::to_string(i));
  app.hd_set_gib = 1.0f;
  app.hd_preset_saved = static_cast<uint8_t>(app.hd_preset);
  // The smallest window, 640 by 520, with the notice, a version row, 60 changes and the HD section
  // leaves the list less than its maximum but at least one line of height.
  UiHarness ui(ImVec2(640.0f, 520.0f));
  ui.frame(app);
  const std::optional<UiRect> list = ui.child_rect("##new_commits");
  ASSERT_TRUE(list.has_value());
  EXPECT_LT(list->max.y - list->min.y, CHANGE_LIST_MAX_HEIGHT);
  EXPECT_GE(list->max.y - list->min.y, BODY_TEXT_SIZE);
  const UiText* hd_line = ui.find_text("Your HD set now: 1.0 GB.");
  ASSERT_NE(hd_line, nullptr);
  EXPECT_GT(hd_line->min.y, list->max.y);
  const UiItem* update = ui.find("Update");
  ASSERT_NE(update, nullptr);
  // Update still sits at the bottom edge less the margin, and the HD line fits between the list
  // and the buttons.
  EXPECT_EQ(update->max.y, 520.0f - PAGE_MARGIN);
  EXPECT_LE(hd_line->max.y, update->min.y);
}

// The marker brings up the amber notice and Finish the setup in place of Set up again; there is no
// stopped line until a step log exists.
TEST_F(InstalledPage, UnfinishedSetup) {
  write_text(install / ".setup_unfinished", "");
  ui.frame(app);
  const UiText* notice = text(NOTICE);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->colour, WARN_AMBER);
  EXPECT_FALSE(any_text_starting(ui, "It stopped at"));
  ASSERT_TRUE(ui.enabled("Finish the setup"));
  EXPECT_FALSE(ui.shown("Set up again..."));
  // The accent look: its fill is the accent colour.
  const UiItem* finish = ui.find("Finish the setup");
  // Only the accent button's fill is orange in the bottom row, so a fill inside Finish the setup's
  // bounds shows the accent look.
  const std::optional<UiRect> fill = ui.painted(ACCENT_ORANGE, "installed_bottom");
  ASSERT_TRUE(fill.has_value());
  EXPECT_GE(fill->min.x, finish->min.x);
  EXPECT_LE(fill->max.x, finish->max.x);

  // The log is written after the first frame and the next frame shows its last text line, trimmed,
  // as the stopped line.
  write_text(install / "logs" / "setup_steps.log", "==> Building the game\n  step 3 of 5  \n\n");
  ui.frame(app);
  const UiText* stopped = text("It stopped at: step 3 of 5");
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(stopped->colour, TEXT_GREY);
  EXPECT_FLOAT_EQ(stopped->size, SMALL_TEXT_SIZE);

  ui.hover(app, "Finish the setup");
  EXPECT_EQ(ui.tooltip(), "The setup form: other discs, the HD textures");
  // Finish the setup only changes page: no job and no check is started.
  ui.click(app, "Finish the setup");
  EXPECT_EQ(app.page, SetupPage::Form);
  EXPECT_FALSE(app.job_events.has_value());
  EXPECT_FALSE(app.check_result.has_value());
}

TEST_F(InstalledPage, SetUpAgain) {
  ui.frame(app);
  ASSERT_TRUE(ui.enabled("Set up again..."));
  EXPECT_FALSE(ui.shown("Finish the setup"));
  // Set up again has the plain look, so nothing orange is painted in the bottom row.
  EXPECT_FALSE(ui.painted(ACCENT_ORANGE, "installed_bottom").has_value());
  ui.hover(app, "Set up again...");
  EXPECT_EQ(ui.tooltip(), "The setup form: other discs, the HD textures");
  ui.click(app, "Set up again...");
  EXPECT_EQ(app.page, SetupPage::Form);
  EXPECT_FALSE(app.job_events.has_value());
}

// The bottom row runs leftwards from the corner of the 760 by 560 window less the margin: Update,
// Play, Check again, Set up again.
TEST_F(InstalledPage, ButtonsFromTheRight) {
  update_available(2, {"a", "b"});
  ui.frame(app);
  const UiItem* update = ui.find("Update");
  const UiItem* play = ui.find("Play");
  const UiItem* check = ui.find("Check again");
  const UiItem* again = ui.find("Set up again...");
  ASSERT_TRUE(update && play && check && again);
  EXPECT_FLOAT_EQ(update->max.x, 760.0f - PAGE_MARGIN);
  EXPECT_FLOAT_EQ(update->max.y, 560.0f - PAGE_MARGIN);
  EXPECT_LT(play->max.x, update->min.x);
  EXPECT_LT(check->max.x, play->min.x);
  EXPECT_LT(again->max.x, check->min.x);
  // The three big buttons share one fixed size; Check again has the default size and sits on the
  // row's vertical middle.
  for (const UiItem* big : {update, play, again}) {
    EXPECT_FLOAT_EQ(big->max.x - big->min.x, BIG_BUTTON_SIZE.width) << big->label;
    EXPECT_FLOAT_EQ(big->max.y - big->min.y, BIG_BUTTON_SIZE.height) << big->label;
  }
  // The default-size button sits on the row's middle.
  EXPECT_FLOAT_EQ(check->centre().y, play->centre().y);
  EXPECT_LT(check->max.y - check->min.y, BIG_BUTTON_SIZE.height);
}

// With nothing saved Apply is offered for every preset, and the size line shows for each of them.
TEST_F(InstalledPage, HdPresetSection) {
  app.hd_set_gib = 1.44f;
  app.hd_preset_saved = HD_PRESET_NONE;
  for (HdPreset preset : ALL_HD_PRESETS) {
    app.hd_preset = preset;
    ui.frame(app);
    EXPECT_TRUE(ui.shown("HD texture preset")) << hd_preset_key(preset);
    EXPECT_TRUE(ui.enabled("Apply")) << "nothing saved: Apply for " << hd_preset_key(preset);
    EXPECT_TRUE(ui.shown("Your HD set now: 1.4 GB.")) << hd_preset_key(preset);
  }
  ui.hover(app, "Apply");
  EXPECT_EQ(ui.tooltip(), HD_HOVER);

  // With the choice saved, Apply goes and the combo shows the preset's label with its time and
  // size.
  app.hd_preset = HdPreset::Balanced;
  app.hd_preset_saved = static_cast<uint8_t>(HdPreset::Balanced);
  ui.frame(app);
  EXPECT_FALSE(ui.shown("Apply"));
  EXPECT_TRUE(ui.shown("Balanced  (about 45 min, 1.4 GB)"));
  EXPECT_EQ(text("Your HD set now: 1.4 GB.")->colour, TEXT_GREY);

  // A changed preset with an update: no Apply, the update takes it along.
  app.hd_preset = HdPreset::Best;
  update_available(1, {"a"});
  ui.frame(app);
  EXPECT_FALSE(ui.shown("Apply"));
  EXPECT_TRUE(ui.shown("Your HD set now: 1.4 GB. The new preset is applied with the update."));

  // A note stands in for the line while the update sentence is not shown.
  app.hd_note = "a note of the last Apply";
  ui.frame(app);
  EXPECT_TRUE(ui.shown("Your HD set now: 1.4 GB. The new preset is applied with the update."));
  EXPECT_FALSE(ui.shown("a note of the last Apply"));
  // Clearing the status removes the update, so the note now replaces the size line.
  app.repo_status = RepoStatus{};
  ui.frame(app);
  EXPECT_TRUE(ui.shown("a note of the last Apply"));
  EXPECT_FALSE(any_text_starting(ui, "Your HD set now"));
}

TEST_F(InstalledPage, ApplyClickedShowsWhatCameOfIt) {
  app.hd_set_gib = 0.6f;
  app.hd_preset = HdPreset::Best;
  // This repository has no port folder, so the script and options are looked up in the repository
  // folder itself, unlike the Apply fixture, whose repository has one.
  const fs::path port = install / "zendrovar";
  fs::create_directories(port / "hd_textures");
  ui.frame(app);
  ui.click(app, "Apply");
  const std::string missing = path_text(port / "tools" / "make_hd_textures.ps1") + " is missing";
  EXPECT_EQ(app.hd_note, missing);
  ui.frame(app);
  // The note is drawn on the next frame, and because the save succeeded the preset no longer
  // counts as changed, so Apply is gone.
  EXPECT_TRUE(ui.shown(missing));
  // Saved: Apply is gone.
  EXPECT_FALSE(ui.shown("Apply"));
}

// ---- clicks that start work, with stand-in programs ----

class InstalledClicks : public ::testing::Test {
 protected:
  // Click fixture: fake git and PowerShell, a repository with .git and update.ps1, and a checked
  // status with a local hash.
  FakeScene scene;
  fs::path repo = scene.install() / "zendrovar";
  UiHarness ui;
  SetupApp app;

  void SetUp() override {
    scene.add_fake("git");
    scene.add_powershell();
    fs::create_directories(repo / ".git");
    write_text(repo / "update.ps1", "exit 0\n");
    app.page = SetupPage::Installed;
    app.install_dir = path_text(scene.install());
    app.repo_url = REPO_URL;
    app.repo_status.local_hash = "abc1234";
    app.repo_status.checked = true;
  }
};

TEST_F(InstalledClicks, CheckAgain) {
  ui.frame(app);
  ui.click(app, "Check again");
  ASSERT_TRUE(app.check_result.has_value());
  // The status was emptied as the check began.
  EXPECT_TRUE(app.repo_status.local_hash.empty());
  ui.frame(app);
  EXPECT_TRUE(ui.shown("Checking for updates..."));
  // The test waits for the check's channel to close before reading the fake git's records.
  ASSERT_TRUE(wait_for_close(*app.check_result));
  EXPECT_FALSE(scene.runs_of("git").empty());
}

// Best chosen against a saved Fast makes the click save first; the test then waits for the job's
// channel to close before reading the PowerShell records.
TEST_F(InstalledClicks, UpdateStartsTheUpdateRun) {
  app.hd_set_gib = 1.4f;
  app.hd_preset = HdPreset::Best;
  app.hd_preset_saved = static_cast<uint8_t>(HdPreset::Fast);
  app.repo_status.update_available = true;
  fs::create_directories(repo / "hd_textures");
  ui.frame(app);
  ui.click(app, "Update");
  EXPECT_TRUE(app.is_update);
  EXPECT_EQ(app.page, SetupPage::Running);
  EXPECT_EQ(app.hd_preset_saved, static_cast<uint8_t>(HdPreset::Best));
  EXPECT_NE(read_text(repo / "hd_textures" / "hd_options.json").find("\"best\""), std::string::npos);
  EXPECT_EQ(app.stages[STAGE_TOOLS].state, StageState::Done);
  ASSERT_TRUE(app.job_events.has_value());
  ASSERT_TRUE(wait_for_close(*app.job_events));
  // The update script ran through the stand-in PowerShell.
  bool ran_update = false;
  for (const FakeRun& run : scene.runs_of("powershell")) {
    // Any run with update.ps1 among its arguments counts; |= keeps a match once found.
    for (const std::string& arg : run.args) ran_update |= arg == path_text(repo / "update.ps1");
  }
  EXPECT_TRUE(ran_update);
}

TEST_F(InstalledClicks, PlayStartsTheGameOfThisInstall) {
  const CapturedBoxes boxes;
  install_fake_game(repo);
  ui.frame(app);
  ui.click(app, "Play");
  // Play keeps the Installed page and starts exactly one run of the game found in this install's
  // repository.
  EXPECT_EQ(app.page, SetupPage::Installed);
  ASSERT_TRUE(wait_until([&] { return !scene.runs_of("ZendrovarRecomp").empty(); }));
  EXPECT_EQ(scene.runs_of("ZendrovarRecomp").size(), 1u);
}

}  // namespace
