// The window's actions: the HD options file, the install test, what a run's
// start does to the state and that its events come back through the
// per-frame update, the update check's channel, and the start of the game.
// Runs reach stand-in programs only (zkv-fake as git and PowerShell, zkv-child
// as git), so everything runs the same natively and under Wine.
#include "window/actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/paths.h"
#include "engine/worker.h"
#include "platform/os.h"
#include "platform/threads.h"
#include "support/child_programs.h"
#include "support/game_fakes.h"
#include "support/setup_fakes.h"
#include "support/stand_in_git.h"
#include "support/test_support.h"
#include "support/window_runs.h"
#include "window/app.h"
#include "window/frame.h"

namespace {

using namespace std::chrono_literals;

// A URL under the reserved .invalid domain, so no run can reach a real server; the repository
// folders laid out below are named zendrovar after its last part.
const std::string REPO_URL = "https://example.invalid/port/zendrovar.git";

// One-letter names for the stage states keep the expectation tables short.
constexpr StageState W = StageState::Waiting;
constexpr StageState R = StageState::Running;
constexpr StageState D = StageState::Done;
constexpr StageState S = StageState::Skipped;
constexpr StageState F = StageState::Failed;

// The error_code overload never throws, so an unreadable or missing path simply reads as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// ---------------------------------------------------------------------------
// The HD options file

TEST(HdOptions, TheTextForEachPresetAndSwitch) {
  // The text is fixed byte for byte: four spaces of indent, two spaces after each colon, the
  // preset as a lowercase word, the switches as JSON booleans and no line feed after the closing
  // brace.
  EXPECT_EQ(hd_options_text(HdPreset::Balanced, true, false),
            "{\n    \"quality\":  \"balanced\",\n    \"while_playing\":  true,\n    \"gentle\":  false\n}");
  EXPECT_EQ(hd_options_text(HdPreset::Fast, false, false),
            "{\n    \"quality\":  \"fast\",\n    \"while_playing\":  false,\n    \"gentle\":  false\n}");
  EXPECT_EQ(hd_options_text(HdPreset::Best, true, true),
            "{\n    \"quality\":  \"best\",\n    \"while_playing\":  true,\n    \"gentle\":  true\n}");
}

// Points a SetupApp at the install folder ZKV inside a fresh temporary folder; repo is where the
// repository folder for REPO_URL lies inside it.
class HdOptionsSave : public ::testing::Test {
 protected:
  TempDir dir;
  SetupApp app;
  fs::path repo = dir / "ZKV" / "zendrovar";

  void SetUp() override {
    app.install_dir = path_text(dir / "ZKV");
    app.repo_url = REPO_URL;
  }
};

TEST_F(HdOptionsSave, WritesTheFileByteForByteInThePortFolder) {
  fs::create_directories(repo / "port" / "hd_textures");
  app.hd_preset = HdPreset::Best;
  app.hd_while_playing = false;
  app.hd_gentle = true;
  // No save has happened yet, so the saved marker starts out as HD_PRESET_NONE.
  ASSERT_EQ(app.hd_preset_saved, HD_PRESET_NONE);

  const Result<bool> saved = save_hd_options(app);
  ASSERT_TRUE(saved) << saved.error;

  const fs::path file = repo / "port" / "hd_textures" / "hd_options.json";
  // hd_options_path must name the same file the save just wrote.
  EXPECT_EQ(hd_options_path(app.install_dir, app.repo_url), file);
  const std::string bytes = read_text(file);
  EXPECT_EQ(bytes, "{\n    \"quality\":  \"best\",\n    \"while_playing\":  false,\n    \"gentle\":  true\n}");
  // 76 bytes is the text's exact length (2 for the opening brace line, 24, 29 and 20 for the three
  // keys, 1 for the closing brace), so nothing follows it.
  EXPECT_EQ(bytes.size(), 76u);
  // A successful save records the preset as a number: Best reads as 2 here and Fast as 0 below.
  EXPECT_EQ(app.hd_preset_saved, 2);
}

TEST_F(HdOptionsSave, ReplacesALongerFileWhole) {
  // Without a port folder the repository folder takes its place.
  fs::create_directories(repo / "hd_textures");
  // 502 bytes, far longer than the 76-byte new text: the equality below shows the file is replaced
  // whole, with no old tail left after the new text.
  write_text(repo / "hd_textures" / "hd_options.json", std::string(500, 'x') + "\r\n");
  app.hd_preset = HdPreset::Fast;
  app.hd_while_playing = true;
  ASSERT_TRUE(save_hd_options(app));
  EXPECT_EQ(read_text(repo / "hd_textures" / "hd_options.json"),
            "{\n    \"quality\":  \"fast\",\n    \"while_playing\":  true,\n    \"gentle\":  false\n}");
  EXPECT_EQ(app.hd_preset_saved, 0);
}

TEST_F(HdOptionsSave, WithoutTheHdTexturesFolderNothingIsWritten) {
  fs::create_directories(repo / "port");
  app.hd_preset = HdPreset::Balanced;
  // A value from an earlier save, which a failed save must leave as it is.
  app.hd_preset_saved = 2;

  const Result<bool> saved = save_hd_options(app);
  ASSERT_FALSE(saved);
  const std::string prefix = "could not save the HD texture preset: ";
  // rfind from position 0 matches only at the start, so this checks that the error begins with the
  // prefix.
  ASSERT_EQ(saved.error.rfind(prefix, 0), 0u) << saved.error;
  EXPECT_GT(saved.error.size(), prefix.size()) << "the system's description is missing";
  // The failure is the missing hd_textures folder, reported in the system's own words; the save
  // does not create that folder.
  EXPECT_EQ(saved.error, prefix + std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_FALSE(present(repo / "port" / "hd_textures"));
  EXPECT_EQ(app.hd_preset_saved, 2);
}

TEST_F(HdOptionsSave, AFailedReplaceLeavesWhatWasThere) {
  // A folder in the file's place: the new text is written beside it, and
  // renaming it over the folder fails.
  const fs::path hd = repo / "hd_textures";
  // Writing a file inside hd_options.json turns that name into a folder.
  write_text(hd / "hd_options.json" / "inside.txt", "kept");
  app.hd_preset = HdPreset::Best;
  app.hd_preset_saved = 0;

  const Result<bool> saved = save_hd_options(app);
  ASSERT_FALSE(saved);
  const std::string prefix = "could not save the HD texture preset: ";
  ASSERT_EQ(saved.error.rfind(prefix, 0), 0u) << saved.error;
  EXPECT_GT(saved.error.size(), prefix.size()) << "the system's description is missing";
  EXPECT_EQ(app.hd_preset_saved, 0);
  EXPECT_EQ(read_text(hd / "hd_options.json" / "inside.txt"), "kept");
  // Counting the folder's entries shows that the attempt left no extra file beside
  // hd_options.json.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(hd)) {
    EXPECT_EQ(entry.path().filename(), "hd_options.json") << "left behind";
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// ---------------------------------------------------------------------------
// Whether the install folder holds an install

TEST(IsInstalled, NeedsGitAndTheUpdateScriptEitherAsFileOrFolder) {
  // Absent, a plain file or a folder; the table shows that either of the last two counts for both
  // names.
  enum class Kind { None, File, Folder };
  struct Case {
    const char* name;
    const char* repo_folder;  // below the install folder
    Kind git;
    Kind update_script;
    bool installed;
  };
  // An install needs both .git and update.ps1, in a repository folder named zendrovar or source;
  // one without the other is no install.
  const Case cases[] = {
      {"both files", "zendrovar", Kind::File, Kind::File, true},
      {".git folder and update.ps1 file", "zendrovar", Kind::Folder, Kind::File, true},
      {"update.ps1 as a folder", "zendrovar", Kind::Folder, Kind::Folder, true},
      {".git without update.ps1", "zendrovar", Kind::Folder, Kind::None, false},
      {"update.ps1 without .git", "zendrovar", Kind::None, Kind::File, false},
      {"an empty repository folder", "zendrovar", Kind::None, Kind::None, false},
      {"the source folder of the newer layout", "source", Kind::Folder, Kind::File, true},
      {"the source folder without update.ps1", "source", Kind::Folder, Kind::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path repo = dir / "ZKV" / c.repo_folder;
    fs::create_directories(repo);
    // Makes each of the two names as the case's kind says; None leaves it out.
    for (const auto& [name, kind] : {std::pair{".git", c.git}, std::pair{"update.ps1", c.update_script}}) {
      if (kind == Kind::File) write_text(repo / name, "x");
      if (kind == Kind::Folder) fs::create_directories(repo / name);
    }
    SetupApp app;
    app.install_dir = path_text(dir / "ZKV");
    app.repo_url = REPO_URL;
    EXPECT_EQ(is_installed(app), c.installed);
  }
}

TEST(IsInstalled, AnInstallFolderThatDoesNotExistHoldsNone) {
  TempDir dir;
  SetupApp app;
  // The folder is never created, so is_installed must answer false without failing.
  app.install_dir = path_text(dir / "not there");
  app.repo_url = REPO_URL;
  EXPECT_FALSE(is_installed(app));
}

// ---------------------------------------------------------------------------
// Starting a run

const std::string HD_SKIPPED = "skipped: the game shows its original textures";
// The notes start_setup_run is expected to put on the HD row and on the mods row.
const std::string NO_JET_BIKE = "without the prototype disc: no jet bike";

TEST(StartSetupRun, StageNotesAndSkippedRowsBySetupOrUpdate) {
  struct Case {
    const char* name;
    bool update;
    bool make_hd;
    bool mods;
    std::string prototype;
    StageState hd_state;
    bool hd_skipped_note;
    bool no_jet_bike_note;
  };
  // For a setup, HD off makes the HD row Skipped with HD_SKIPPED, and mods without a prototype put
  // NO_JET_BIKE on the mods row; an update keeps every row as reset_stages_for_update left it.
  const Case cases[] = {
      {"setup without HD textures", false, false, false, "", S, true, false},
      {"setup with HD textures", false, true, false, "", W, false, false},
      {"setup with mods and no prototype", false, true, true, "", W, false, true},
      {"setup with mods and a prototype", false, true, true, "proto.iso", W, false, false},
      {"setup without HD, with mods, no prototype", false, false, true, "", S, true, true},
      {"update without HD textures keeps its row", true, false, false, "", W, false, false},
      {"update with mods and no prototype keeps its note", true, true, true, "", W, false, false},
      {"update without HD, with mods", true, false, true, "", W, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An install folder that cannot be made: the worker ends at once with
    // its Done, before any program is started.
    write_text(dir / "a file", "x");
    SetupApp app;
    RunEnds ends(app);
    app.install_dir = path_text(dir / "a file" / "ZKV");
    app.repo_url = REPO_URL;
    app.is_update = c.update;
    app.make_hd = c.make_hd;
    app.mods = c.mods;
    app.prototype_path = c.prototype;
    app.stages = make_stage_rows(c.mods);
    if (c.update) reset_stages_for_update(app.stages);
    // A copy taken before the start, so every row but HD and mods can be checked to come out
    // unchanged.
    const std::vector<StageRow> before = app.stages;
    // Leftovers from an earlier run: the start must reset page, kept branch, progress and
    // hd_started but leave error_text as the caller set it.
    app.page = SetupPage::Stopped;
    app.error_text = "left as the caller set it";
    app.kept_branch = "my-changes";
    app.progress = 0.6f;
    app.hd_started = true;

    start_setup_run(app);

    EXPECT_EQ(app.page, SetupPage::Running);
    EXPECT_EQ(app.kept_branch, "");
    EXPECT_EQ(app.progress, 0.0f);
    EXPECT_FALSE(app.hd_started);
    EXPECT_EQ(app.error_text, "left as the caller set it");
    ASSERT_EQ(app.stages.size(), before.size());
    // Each row is expected to keep its state, note and title, except where the case sets the HD
    // row's state and the two notes.
    for (size_t i = 0; i < app.stages.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      std::string note = before[i].note;
      StageState state = before[i].state;
      if (i == STAGE_HD) {
        state = c.hd_state;
        if (c.hd_skipped_note) note = HD_SKIPPED;
      }
      if (i == STAGE_MODS && c.no_jet_bike_note) note = NO_JET_BIKE;
      EXPECT_EQ(app.stages[i].state, state);
      EXPECT_EQ(app.stages[i].note, note);
      EXPECT_STREQ(app.stages[i].title, before[i].title);
    }

    // The worker's Done comes back through the per-frame update.
    ASSERT_TRUE(frames_until(app, [&] { return app.page == SetupPage::Stopped; }));
    // The worker's error names the folder it could not make, then gives the reason after a colon.
    const std::string prefix = "cannot make " + path_text(dir / "a file" / "ZKV") + ": ";
    EXPECT_EQ(app.error_text.rfind(prefix, 0), 0u) << app.error_text;
  }
}

// An event waiting on the old channel must never reach the app once a new run has taken
// job_events.
TEST(StartSetupRun, AnEarlierRunsEventsAreDroppedWithItsChannel) {
  TempDir dir;
  write_text(dir / "a file", "x");
  SetupApp app;
  RunEnds ends(app);
  app.install_dir = path_text(dir / "a file" / "ZKV");
  auto [old_sender, old_receiver] = make_channel<JobEvent>();
  app.job_events = std::move(old_receiver);
  // The earlier run's event sits unread in the old channel before the start.
  ASSERT_TRUE(old_sender.send(JobEvent::kept_branch("from the earlier run")));

  start_setup_run(app);

  // Nobody listens on the earlier channel any more.
  EXPECT_FALSE(old_sender.send(JobEvent::done(std::nullopt)));
  ASSERT_TRUE(frames_until(app, [&] { return app.page == SetupPage::Stopped; }));
  // The kept_branch event from the old channel would have set this; it stays as the start cleared
  // it.
  EXPECT_EQ(app.kept_branch, "");
}

// A repository folder as a clone by the stand-in git would leave it.
fs::path lay_out_repo(const fs::path& install, const std::string& setup_script, const std::string& update_script) {
  // The folder name follows REPO_URL's last part, the way a clone names it.
  const fs::path repo = install / "zendrovar";
  write_text(repo / "setup.ps1", setup_script);
  write_text(repo / "update.ps1", update_script);
  return repo;
}

// Runs a scene whose git and PowerShell runs are recorded for runs_of; ends is declared after app,
// so it is destroyed first while app still exists.
class StartedRun : public ::testing::Test {
 protected:
  FakeScene scene;
  SetupApp app;
  RunEnds ends{app};

  void SetUp() override {
    scene.add_fake("git");
    scene.add_powershell();
    app.install_dir = path_text(scene.install());
    app.repo_url = REPO_URL;
  }
};

TEST_F(StartedRun, ASetupReachesTheWorkerWithTheStatesChoicesAndItsDoneArrives) {
  const fs::path repo =
      lay_out_repo(scene.install(), "print ==> Building the game\nprint HD textures: 3 of 9\nexit 0\n", "exit 0\n");
  app.iso_path = path_text(scene.root() / "my disc.iso");
  app.prototype_path = path_text(scene.root() / "proto.iso");
  // Mods with a prototype and HD on, so no row is Skipped and every one can reach Done.
  app.mods = true;
  app.stages = make_stage_rows(true);
  app.make_hd = true;
  app.hd_preset = HdPreset::Best;
  app.hd_while_playing = true;
  app.hd_gentle = true;

  start_setup_run(app);
  ASSERT_TRUE(frames_until(app, [&] { return app.page != SetupPage::Running; }));

  EXPECT_EQ(app.page, SetupPage::Finished) << app.error_text;
  EXPECT_EQ(app.progress, 1.0f);
  EXPECT_TRUE(app.finished_at.has_value());
  for (const StageRow& row : app.stages) EXPECT_EQ(row.state, D) << row.title;

  // The job the worker should have been handed, built from app's choices; the first PowerShell
  // call must get exactly the arguments setup_script_args makes from it, in the repository folder.
  SetupJob want;
  want.iso_path = app.iso_path;
  want.prototype_path = app.prototype_path;
  want.mods = true;
  want.hd_textures = true;
  want.hd_preset = HdPreset::Best;
  want.hd_while_playing = true;
  want.gentle = true;
  const auto ps = scene.runs_of("powershell");
  ASSERT_FALSE(ps.empty());
  EXPECT_EQ(ps[0].args, setup_script_args(want, repo));
  EXPECT_EQ(ps[0].cwd, path_text(repo));
}

TEST_F(StartedRun, AnUpdateReachesTheWorkerWithItsGameWaitAndRestart) {
  // setup.ps1 exits 1, so a Finished page shows that only update.ps1 ran.
  const fs::path repo = lay_out_repo(scene.install(), "exit 1\n", "print ==> Pulling the newest version\n");
  // A .git folder with a HEAD makes the folder look like an existing clone.
  write_text(repo / ".git" / "HEAD", "ref: refs/heads/main\n");
  app.is_update = true;
  reset_stages_for_update(app.stages);
  app.play_after = true;
  app.wait_pid = 4294967290u;  // no such process: the wait ends at once

  start_setup_run(app);
  ASSERT_TRUE(frames_until(app, [&] { return app.page != SetupPage::Running; }));

  EXPECT_EQ(app.page, SetupPage::Finished) << app.error_text;
  const auto ps = scene.runs_of("powershell");
  ASSERT_FALSE(ps.empty());
  // The stash switch, the pid to wait for from wait_pid and -Play from play_after follow the
  // script path.
  EXPECT_EQ(ps[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File",
                                                  path_text(repo / "update.ps1"), "-StashLocalChanges",
                                                  "-WaitForPid", "4294967290", "-Play"}));
  // An update never clones.
  for (const FakeRun& git : scene.runs_of("git")) EXPECT_NE(git.args[0], "clone");
}

TEST_F(StartedRun, ARunFillsTheSharedSlotThatCancelEnds) {
  // The setup script waits; Cancel through the window's slot ends it, and
  // the run's failure arrives as the Stopped page.
  const fs::path never = scene.root() / "never";
  lay_out_repo(scene.install(), "print ==> Building the game\nwait-file \"" + path_text(never) + "\" 600000\n",
               "exit 0\n");
  start_setup_run(app);
  // Polls until the worker has put its child in the shared slot, read under the slot's mutex, and
  // PowerShell has been started exactly once.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(app.running_child->mutex);
    return app.running_child->child && scene.runs_of("powershell").size() == 1;
  }));
  // The game row turns Running once the script's "==> Building the game" line has come through a
  // frame.
  ASSERT_TRUE(frames_until(app, [&] { return app.stages[STAGE_GAME].state == R; }));

  // Cancel goes through the same slot the window uses, from this thread rather than the worker's.
  cancel_running_step(app.running_child);

  ASSERT_TRUE(frames_until(app, [&] { return app.page != SetupPage::Running; }));
  EXPECT_EQ(app.page, SetupPage::Stopped);
  // The row that was running when cancelled ends Failed, and the error text is set.
  EXPECT_EQ(app.stages[STAGE_GAME].state, F);
  EXPECT_FALSE(app.error_text.empty());
}

// ---------------------------------------------------------------------------
// The update check

// Two installs whose stand-in git answers a status check only when the
// test lets it: each check's first git command waits for its own go file,
// and its fetch (the last command here) writes its process id before it
// fails. Whatever the test asserts, every check started here is let go, its
// last git has ended and its thread has done its work before the folders and
// the stand-in's variables go.
class TwoChecks {
 public:
  // One script for both installs: rev-parse HEAD in a waits for go-a and then answers 40 a's, in b
  // for go-b and 40 b's, so each result shows which install it came from.
  TwoChecks() {
    std::string script;
    for (const char* name : {"a", "b"}) {
      const fs::path repo = dir_ / name / "zendrovar";
      fs::create_directories(repo);
      const std::string words = "when\t-C\t" + path_text(repo) + "\t";
      script += words + "rev-parse\tHEAD\n" + "wait-file\t" + path_text(go_file(name)) + "\t600000\n" + "out\t" +
                std::string(40, name[0]) + "\n";
      // The fetch writes its pid to pid-a or pid-b and fails with exit 128 and a fatal line, which
      // becomes the status error.
      script += words + "fetch\n" + "pid-file\t" + path_text(pid_file(name)) + "\n" +
                "err\tfatal: unable to access the repository\n" + "exit\t128\n";
    }
    git_.script(script);
  }

  // Each started check is released and its last git waited for; members are destroyed after this
  // body in reverse order, so started_ and dir_ go before git_.
  ~TwoChecks() {
    for (const std::string& name : started_) finish(name);
    EXPECT_TRUE(wait_for_thread_work(std::chrono::minutes(1))) << "a check's thread still runs";
  }

  TwoChecks(const TwoChecks&) = delete;
  TwoChecks& operator=(const TwoChecks&) = delete;

  // The check of install a or b, through the window's action.
  void start(SetupApp& app, const std::string& name) {
    app.install_dir = path_text(dir_ / name);
    started_.push_back(name);
    start_update_check(app);
  }

  // Lets the check go and waits until its last git has ended; the check's
  // thread then only sends its result.
  void finish(const std::string& name) {
    // A pid file already present means the check got past its wait and ran its fetch, so it was
    // let go before.
    if (present(pid_file(name))) return;
    write_text(go_file(name), "go");
    // A pid of 0 leaves no process to wait for.
    const uint32_t pid = pid_from_file(pid_file(name));
    if (pid != 0) expect_process_ends(pid);
  }

 private:
  fs::path go_file(const std::string& name) const { return dir_ / ("go-" + name); }
  fs::path pid_file(const std::string& name) const { return dir_ / ("pid-" + name); }

  StandInGit git_;
  TempDir dir_;
  std::vector<std::string> started_;
};

TEST(StartUpdateCheck, ASecondCheckShowsOnlyItsOwnResult) {
  TwoChecks checks;
  SetupApp app;
  app.repo_url = REPO_URL;
  app.repo_status.error = "an earlier result";
  app.repo_status.checked = true;

  checks.start(app, "a");
  // The start sets check_result and clears the old status at once, before any git has answered.
  EXPECT_TRUE(app.check_result.has_value());
  EXPECT_FALSE(app.repo_status.checked);
  EXPECT_EQ(app.repo_status.error, "");

  app.repo_status.local_hash = "set meanwhile";
  checks.start(app, "b");
  EXPECT_TRUE(app.check_result.has_value());
  // The second start clears what was set in between, just as the first did.
  EXPECT_EQ(app.repo_status.local_hash, "");

  // The first check ends first; its result goes nowhere.
  checks.finish("a");
  FrameContext frame;
  // One frame after the first check's last git has ended: its result is dropped, since
  // check_result now belongs to the second check, and the status stays unchecked.
  apply_frame(app, frame, app.now());
  EXPECT_TRUE(app.check_result.has_value());
  EXPECT_FALSE(app.repo_status.checked);

  checks.finish("b");
  // Frames run until the second check's result is applied and check_result is cleared.
  ASSERT_TRUE(frames_until(app, [&] { return !app.check_result.has_value(); }));
  EXPECT_TRUE(app.repo_status.checked);
  // Seven b's: the status shows the first seven characters of install b's 40-character answer.
  EXPECT_EQ(app.repo_status.local_hash, std::string(7, 'b'));
  // The fetch's error line becomes the status error while the local hash is still shown.
  EXPECT_EQ(app.repo_status.error, "fatal: unable to access the repository");
}

TEST(StartUpdateCheck, ChecksTheRepositoryOfTheInstallFolder) {
  TwoChecks checks;
  SetupApp app;
  app.repo_url = REPO_URL;
  checks.start(app, "a");
  checks.finish("a");
  ASSERT_TRUE(frames_until(app, [&] { return !app.check_result.has_value(); }));
  // Seven a's, so the check ran git in install a's repository folder.
  EXPECT_EQ(app.repo_status.local_hash, std::string(7, 'a'));
}

// ---------------------------------------------------------------------------
// The start of the game

TEST(PlayGame, StartsTheBuiltGameInThePortFolder) {
  TempDir dir;
  const fs::path repo = dir / "ZKV" / "zendrovar";
  fs::create_directories(repo / "port");
  install_fake_game(repo);
  const fs::path log = dir / "fake.log";
  // The game's runs are logged to this file, read back by read_fake_log.
  ScopedEnv log_env("ZKV_FAKE_LOG", path_text(log));
  ScopedEnv script_env("ZKV_FAKE_SCRIPT_ZENDROVARRECOMP", std::nullopt);
  CapturedBoxes boxes;
  ThreadWorkEnds watcher_ends;

  play_game(path_text(repo));

  // The start is polled for until the log holds exactly one run.
  ASSERT_TRUE(wait_until([&] { return read_fake_log(log).size() == 1; }));
  const FakeRun run = read_fake_log(log)[0];
  EXPECT_EQ(run.exe, "ZendrovarRecomp");
  // equivalent rather than ==, since the logged folder text may spell the same folder differently.
  EXPECT_TRUE(fs::equivalent(text_path(run.cwd), repo / "port")) << run.cwd;
  // A successful start shows no message box.
  EXPECT_TRUE(boxes.texts().empty());
}

TEST(PlayGame, AGameThatIsNotThereStartsNothing) {
  TempDir dir;
  const fs::path repo = dir / "ZKV" / "zendrovar";
  fs::create_directories(repo / "port");
  CapturedBoxes boxes;
  ThreadWorkEnds no_watcher;
  // There is no game file in port, so nothing is started.
  play_game(path_text(repo));
  // A missing file has no explanation of its own: no box either.
  EXPECT_TRUE(boxes.texts().empty());
}

}  // namespace
