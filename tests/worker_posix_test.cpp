// The setup worker against real repositories: real git clones, pulls and
// fetches from a bare origin on disk, while PowerShell is the zkv-fake
// stand-in that follows the repository's setup.ps1 and update.ps1.
#include "engine/worker.h"

#include <gtest/gtest.h>

#include "engine/git_locks.h"
#include "engine/paths.h"
#include "platform/os.h"
#include "support/git_fixture.h"
#include "support/setup_fakes.h"
#include "support/test_support.h"

namespace {

// Takes an error_code, so a path that cannot be checked counts as absent instead of throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The repository's scripts as the fake PowerShell reads them.
const char* const SETUP_SCRIPT =
    "print ==> Checking what the build needs\n"
    "print ==> Building the game\n"
    "print compiling the game: 150 of about 600 files\n"
    "write-setup-json\n";
const char* const UPDATE_SCRIPT = "print ==> Rebuilding the game\n";

// The events that are not output lines of the children, and the worker's own
// lines: what the worker itself promises about order.
std::vector<std::string> worker_events(const std::vector<std::string>& events) {
  // Keeps every event not starting with "Line " plus the four lines listed below, so the expected
  // lists do not hang on git's or the script's output.
  std::vector<std::string> out;
  for (const auto& e : events) {
    const bool own_line = e == "Line 1 already there: the newest changes pulled" ||
                          e == "Line 0 installing Git (winget)" || e == "Line 0 tools installed: carrying on" ||
                          e == "Line 1 waiting for the game to close";
    // rfind(prefix, 0) == 0 is a starts-with test: it only matches at position 0.
    if (e.rfind("Line ", 0) != 0 || own_line) out.push_back(e);
  }
  return out;
}

// True when any event starts with prefix; used where git's exact text varies, such as "Cloning
// into".
bool has_event_starting(const std::vector<std::string>& events, const std::string& prefix) {
  for (const auto& e : events) {
    if (e.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class WorkerRealGit : public ::testing::Test {
 protected:
  GitFixture fixture;
  // The scene is given the folder of the git program the fixture uses, so the worker runs that
  // same git.
  FakeScene scene{{fixture_git_program().parent_path()}};
  std::string url;

  void SetUp() override {
    scene.add_powershell();
    // The scripts are published to origin before any test runs, so every clone, pull or fetch
    // brings them.
    fixture.publish({{"setup.ps1", SETUP_SCRIPT}, {"update.ps1", UPDATE_SCRIPT}}, "the scripts");
    // The address names the repository folder: "zendrovar", where the
    // fixture's own clone lies.
    const fs::path link = fixture.root() / "zendrovar.git";
    // Needs symlink support on the test machine; url is the link's path, not origin's own path.
    fs::create_directory_symlink(fixture.origin(), link);
    url = path_text(link);
  }
};

TEST_F(WorkerRealGit, FirstSetupClonesAndFinishesTheInstall) {
  const fs::path install = scene.install();
  const auto events = run_job_events(setup_job_for(install, url));
  // Phases come from the worker and the script lines: tools, download, a return to phase 0, then
  // the build, with progress rising at each step and Done last.
  EXPECT_EQ(worker_events(events),
            (std::vector<std::string>{"Phase 0", "Progress 0.030", "Phase 1", "Progress 0.060", "Phase 0",
                                      "Progress 0.070", "Phase 2", "Progress 0.100", "Progress 0.450", "Done"}));
  EXPECT_TRUE(has_event_starting(events, "Line 1 Cloning into"));

  const fs::path repo = install / "zendrovar";
  // The clone is at the publisher's newest commit.
  EXPECT_EQ(rev_parse(repo, "HEAD"), rev_parse(fixture.publisher(), "HEAD"));
  // The setup script writes .setup.json naming the commit it set up, with a trailing newline.
  EXPECT_EQ(read_text(repo / ".setup.json"), "{\"SetUpAt\": \"" + rev_parse(repo, "HEAD") + "\"}\n");

  const std::string log = read_text(install / "setup.log");
  EXPECT_EQ(log.rfind("setup started ", 0), 0u);
  EXPECT_NE(log.find("Cloning into"), std::string::npos);
  EXPECT_NE(log.find("compiling the game: 150 of about 600 files"), std::string::npos);
  // A finished setup removes the unfinished marker and the running file and leaves the setup copy.
  EXPECT_FALSE(present(install / ".setup_unfinished"));
  EXPECT_TRUE(present(setup_copy_path(install)));
  EXPECT_FALSE(present(install / "setup-running.txt"));
  // A first setup records the install folder under the local app data folder.
  EXPECT_EQ(read_text(scene.local_app_data() / "ZendrovarKelvastSetup" / "install_folder.txt"), path_text(install));

  // The setup script, then folder rights and one shortcut per place.
  const auto ps = scene.runs_of("powershell");
  // Four PowerShell runs: the setup script, then the folder rights, then one per shortcut place;
  // the rights run is not checked.
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].args, setup_script_args(setup_job_for(install, url), repo));
  EXPECT_EQ(ps[2].var("ZKV_PLACE"), "Desktop");
  EXPECT_EQ(ps[3].var("ZKV_PLACE"), "Programs");
}

TEST_F(WorkerRealGit, SetupIntoAnExistingCopyKeepsOwnChangesAndPulls) {
  // The install's clone is behind origin and holds a change of the player's.
  const fs::path repo = fixture.repo();
  // publish returns the new commit's id, which the install's copy must reach.
  const std::string newest = fixture.publish({{"port/VERSION", "1.1.0\n"}}, "a newer version");
  // An uncommitted edit in the copy, which the pull would otherwise overwrite or refuse.
  write_text(repo / "README.md", "my own notes\n");

  const auto events = run_job_events(setup_job_for(fixture.install_dir(), url));
  const auto own = worker_events(events);
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.back(), "Done");
  EXPECT_EQ(own[0], "Phase 0");
  // The fourth own event, after Phase 0, Progress 0.030 and Phase 1, says the copy was pulled
  // rather than cloned.
  EXPECT_EQ(own[3], "Line 1 already there: the newest changes pulled");
  EXPECT_TRUE(has_event_starting(events, "Kept my-changes-"));
  EXPECT_FALSE(has_event_starting(events, "Line 1 Cloning into"));

  EXPECT_EQ(rev_parse(repo, "HEAD"), newest);
  EXPECT_EQ(read_text(repo / "port" / "VERSION"), "1.1.0\n");
  // The player's change is on the kept branch.
  std::string kept;
  for (const auto& e : events) {
    // The last "Kept " event gives the branch name after its five-character prefix.
    if (e.rfind("Kept ", 0) == 0) kept = e.substr(5);
  }
  ASSERT_FALSE(kept.empty());
  // git_ok's result is compared without the file's trailing newline, so its output comes back
  // trimmed.
  EXPECT_EQ(git_ok(repo, {"show", kept + ":README.md"}), "my own notes");
  EXPECT_FALSE(present(fixture.install_dir() / ".setup_unfinished"));
}

TEST_F(WorkerRealGit, OwnChangesThatCannotBeKeptEndTheRun) {
  // The install's copy has a history of its own, unrelated to origin's.
  const fs::path repo = fixture.repo();
  // An orphan branch, the old main deleted and the orphan renamed to main, leaves a main that
  // shares no commit with origin/main.
  git_ok(repo, {"checkout", "-q", "--orphan", "mine"});
  fixture.commit(repo, {{"mine.txt", "mine\n"}}, "a history of the player's own");
  git_ok(repo, {"branch", "-q", "-D", "main"});
  git_ok(repo, {"branch", "-q", "-m", "main"});
  const std::string stop = "your copy shares no history with origin/main: cannot update it";

  // A setup into the existing copy gives the text alone; an update adds
  // where its full log is.
  SetupJob job = setup_job_for(fixture.install_dir(), url);
  auto events = run_job_events(job);
  EXPECT_EQ(worker_events(events),
            (std::vector<std::string>{"Phase 0", "Progress 0.030", "Phase 1",
                                      "Line 1 already there: the newest changes pulled", "Done: " + stop}));
  // The same job run again as an update skips the tools phase, starts at Phase 1 and adds the log
  // path to the message.
  job.update = true;
  events = run_job_events(job);
  EXPECT_EQ(worker_events(events),
            (std::vector<std::string>{"Phase 1", "Done: " + stop + "\n\nThe full log: " +
                                                     path_text(fixture.install_dir() / "update-setup.log")}));
  // Neither run reached a script, and the copy's history is left as the player had it.
  EXPECT_TRUE(scene.runs_of("powershell").empty());
  EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%s"}), "a history of the player's own");
  EXPECT_TRUE(present(fixture.install_dir() / ".setup_unfinished"));
}

TEST_F(WorkerRealGit, CloneFailureNamesTheAddress) {
  // A path where no repository exists, so git's clone fails.
  const std::string missing = path_text(fixture.root() / "no-such-origin.git");
  const auto events = run_job_events(setup_job_for(scene.install(), missing));
  const std::string& done = events.back();
  const std::string tail =
      "\n\nThe repository could not be downloaded from " + missing + " (no network? the address right?).";
  ASSERT_GT(done.size(), tail.size());
  EXPECT_EQ(done.substr(done.size() - tail.size()), tail);
  // git's own fatal line comes before the tail.
  EXPECT_NE(done.find("fatal:"), std::string::npos) << done;
  EXPECT_TRUE(present(scene.install() / ".setup_unfinished"));
  EXPECT_TRUE(scene.runs_of("powershell").empty());
}

TEST_F(WorkerRealGit, PreparationFetchesThePinnedCommitIntoAnEmptyFolder) {
  // pinned is taken before one more publish, so origin's main is past it and the fetch must ask
  // for the pin itself.
  const std::string pinned = rev_parse(fixture.publisher(), "HEAD");
  fixture.publish({{"port/VERSION", "2.0.0\n"}}, "past the pinned commit");
  SetupJob job = setup_job_for(scene.install(), url);
  job.prepare = true;
  job.revision = pinned;
  const auto events = run_job_events(job);
  EXPECT_EQ(events.back(), "Done");

  const fs::path repo = scene.install() / "zendrovar";
  EXPECT_EQ(rev_parse(repo, "HEAD"), pinned);
  EXPECT_EQ(git_ok(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "HEAD");  // detached
  EXPECT_EQ(git_ok(repo, {"rev-list", "--count", "HEAD"}), "1");           // depth 1
  EXPECT_EQ(git_ok(repo, {"remote", "get-url", "origin"}), url);
  // The checkout holds the pinned content, not the 2.0.0 published after it.
  EXPECT_EQ(read_text(repo / "port" / "VERSION"), "1.0.0\n");
  EXPECT_NE(read_text(scene.install() / "setup.log").find("Initialized empty Git repository"), std::string::npos);

  EXPECT_FALSE(present(scene.install() / ".setup_unfinished"));
  // A preparation records no install folder.
  EXPECT_FALSE(present(scene.local_app_data() / "ZendrovarKelvastSetup" / "install_folder.txt"));
  const auto ps = scene.runs_of("powershell");
  ASSERT_EQ(ps.size(), 1u);  // no folder rights, no shortcuts
  // The only PowerShell run has this variable set to "1".
  EXPECT_EQ(ps[0].var("VEVORUZOVARUVU"), "1");
}

TEST_F(WorkerRealGit, PreparationMovesAnEarlierCopyToTheNewPin) {
  const std::string first = rev_parse(fixture.publisher(), "HEAD");
  SetupJob job = setup_job_for(scene.install(), url);
  job.prepare = true;
  job.revision = first;
  // A first preparation makes the copy that the second run must move.
  ASSERT_EQ(run_job_events(job).back(), "Done");

  const std::string second = fixture.publish({{"port/VERSION", "2.0.0\n"}}, "the next pin");
  job.revision = second;
  const auto events = run_job_events(job);
  EXPECT_EQ(events.back(), "Done");
  const fs::path repo = scene.install() / "zendrovar";
  EXPECT_EQ(rev_parse(repo, "HEAD"), second);
  EXPECT_EQ(read_text(repo / "port" / "VERSION"), "2.0.0\n");
  // Only fetch, checkout and submodules this time.
  EXPECT_EQ(read_text(scene.install() / "setup.log").find("Initialized empty Git repository"), std::string::npos);
}

TEST_F(WorkerRealGit, PreparationOfACommitThatIsNowhereFails) {
  SetupJob job = setup_job_for(scene.install(), url);
  job.prepare = true;
  // A commit id that origin does not hold.
  job.revision = "0123456789abcdef0123456789abcdef01234567";
  const auto events = run_job_events(job);
  const std::string& done = events.back();
  EXPECT_EQ(done.rfind("Done: ", 0), 0u);
  // A failing git step in a preparation gives its text alone, with no log path.
  EXPECT_EQ(done.find("The full log"), std::string::npos) << done;  // a git step's text alone
  EXPECT_TRUE(present(scene.install() / ".setup_unfinished"));
  EXPECT_TRUE(scene.runs_of("powershell").empty());
}

TEST_F(WorkerRealGit, UpdateKeepsOwnChangesThenRunsTheUpdateScript) {
  const fs::path repo = fixture.repo();
  // The copy is brought level with origin first; then origin and the player each add a commit, so
  // the two histories diverge.
  git_ok(repo, {"pull", "-q", "--ff-only"});
  fixture.publish({{"port/VERSION", "1.2.0\n"}}, "an update");
  fixture.commit(repo, {{"port/mine.txt", "mine\n"}}, "a commit of the player's");
  SetupJob job = setup_job_for(fixture.install_dir(), url);
  job.update = true;
  const auto events = run_job_events(job);
  EXPECT_EQ(events.back(), "Done");
  // An update starts at Phase 1, with no tools phase.
  EXPECT_EQ(events.front(), "Phase 1");
  EXPECT_TRUE(has_event_starting(events, "Kept my-changes-"));
  EXPECT_TRUE(has_event_starting(events, "Line 2 Rebuilding the game"));
  const auto ps = scene.runs_of("powershell");
  ASSERT_GE(ps.size(), 1u);
  // The first PowerShell run is the update script with the arguments built from this job and the
  // copy.
  EXPECT_EQ(ps[0].args, update_script_args(job, repo));
  EXPECT_TRUE(present(setup_copy_path(fixture.install_dir())));
  // An update records no install folder.
  EXPECT_FALSE(present(scene.local_app_data() / "ZendrovarKelvastSetup" / "install_folder.txt"));
}

// One leftover lock and the kind of run that meets it; name is the test's suffix.
struct LockCase {
  const char* name;
  const char* in_git_folder;  // the lock left by a killed git, below .git
  // Whether the copy holds an uncommitted edit, and whether the job is an update or a preparation.
  bool own_change;
  bool update;
  bool prepare;
};

class WorkerLockLeftInTheCopy : public WorkerRealGit, public ::testing::WithParamInterface<LockCase> {};

// A lock of the repository's own is named with what to do, and stays (another
// git program of the player's may hold it); once it is deleted, the next run
// goes through with nothing of the player's lost.
TEST_P(WorkerLockLeftInTheCopy, IsNamedAndTheRunAfterItsDeletionLosesNothing) {
  const LockCase& c = GetParam();
  const fs::path repo = fixture.repo();
  // An update runs the copy's own update script.
  if (c.update) git_ok(repo, {"pull", "-q", "--ff-only"});
  const std::string newest = fixture.publish({{"port/VERSION", "1.1.0\n"}}, "a newer version");
  if (c.own_change) write_text(repo / "README.md", "my own notes\n");
  SetupJob job = setup_job_for(fixture.install_dir(), url);
  job.update = c.update;
  job.prepare = c.prepare;
  if (c.prepare) job.revision = newest;
  // The lock path is relative to .git and converted with text_path before it is joined.
  const fs::path lock = repo / ".git" / text_path(c.in_git_folder);
  write_text(lock, "");

  // The expected lock message, built from the lock's full path.
  const std::string lock_text = git_lock_text(path_text(lock));
  const std::string done = run_job_events(job).back();
  if (c.update) {
    // An update with an own change has already kept it on a branch when the lock stops it, and its
    // message ends with the lock text and the log path.
    EXPECT_EQ(done.rfind("Done: your own changes are kept on the branch my-changes-", 0), 0u) << done;
    EXPECT_TRUE(done.ends_with("\n\n" + lock_text + "\n\nThe full log: " +
                               path_text(fixture.install_dir() / "update-setup.log")))
        << done;
  } else {
    EXPECT_EQ(done.rfind("Done: ", 0), 0u);
    EXPECT_TRUE(done.ends_with("\n\n" + lock_text)) << done;
  }
  // The run leaves the lock in place and the unfinished marker set.
  EXPECT_TRUE(present(lock));
  EXPECT_TRUE(present(fixture.install_dir() / ".setup_unfinished"));

  // After the lock is removed the same job must end with a bare Done.
  fs::remove(lock);
  const auto events = run_job_events(job);
  ASSERT_EQ(events.back(), "Done");
  if (!c.update) {
    EXPECT_EQ(rev_parse(repo, "HEAD"), newest);
  }
  if (c.own_change) {
    // Each run that reached the branch kept a copy: the first one holds it all.
    const std::string branches = git_ok(repo, {"for-each-ref", "--format=%(refname:short)", "refs/heads/my-changes-*"});
    // The first line of the branch list; the for-each-ref output is split at its first newline.
    const std::string first = branches.substr(0, branches.find('\n'));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(git_ok(repo, {"show", first + ":README.md"}), "my own notes");
  }
}

// Four cases; the name generator uses each name as the test's suffix, so names must stay unique
// and valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    Leftovers, WorkerLockLeftInTheCopy,
    ::testing::Values(LockCase{"PullAtTheIndexLock", "index.lock", false, false, false},
                      LockCase{"PullAtTheRemoteTrackingBranchLock", "refs/remotes/origin/main.lock", true, false, false},
                      LockCase{"UpdateKeepAtTheHeadLock", "HEAD.lock", true, true, false},
                      LockCase{"PreparationAtTheIndexLock", "index.lock", false, false, true}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

}  // namespace
