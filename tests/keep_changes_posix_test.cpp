// Keeping the player's own work before an update, against real git. Every
// failure must leave the copy exactly as it was; every success must leave
// nothing of the player's outside the keep branch.
#include <gtest/gtest.h>

#include <set>

#include "engine/git.h"
#include "engine/git_locks.h"
#include "engine/keep_changes.h"
#include "platform/os.h"
#include "support/git_fixture.h"
#include "support/test_support.h"
#include "platform/text.h"

namespace {

// The branch name expected for the default fixed_time(): the date and hour-minute of the run, so
// 2025-03-03 at 09:05 gives the suffix 0905. Tests check it against the returned name, the refs in
// the repository and the texts of the log and events.
constexpr const char* BRANCH_0905 = "my-changes-2025-03-03-0905";

// Builds a std::tm for one fixed moment so branch names are predictable. tm_year counts from 1900
// and tm_mon from zero, so 2025 - 1900 and 2 give 2025-03-03. Hour 9 with minute 5 gives the 0905
// suffix, and hour 23 with minute 59 gives 2359, as the numbered-branches test expects. Seconds
// and the other fields stay zero from the value-initialisation.
std::tm fixed_time(int hour = 9, int minute = 5) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 3;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

// What one keep run produced: its result, every event sent on the channel in order, and the text
// of the run log file, read back after the log was closed.
struct KeepRun {
  // Starts as a failure, so a run that never assigns the result cannot pass a success check.
  KeepResult result = KeepResult::fail("not run");
  std::vector<JobEvent> events;
  std::string log;
};

// Runs keep_own_changes on the fixture's repository with a run log in the install folder, then
// drains the channel. The sender is moved into a temporary that dies at once, so the drain loop
// can end once the queued events are read. The log file is read only after the whole block has
// ended and the RunLog object is gone.
KeepRun run_keep(const GitFixture& fx, const std::tm& when = fixed_time()) {
  const fs::path log_path = fx.install_dir() / "update-setup.log";
  KeepRun run;
  {
    RunLog log = open_run_log(log_path);
    auto [tx, rx] = make_channel<JobEvent>();
    run.result = keep_own_changes(fx.repo(), tx, log, when);
    { EventSender gone = std::move(tx); }
    while (auto e = rx.recv()) run.events.push_back(std::move(*e));
  }
  // Stays empty when the run wrote nothing; expect_nothing_kept and the failure checks rely on
  // that.
  run.log = read_text(log_path);
  return run;
}

// The user-facing line of a success. It is expected as the first event's text and, after the
// summary line, as the second line of the log.
std::string kept_text(const std::string& branch) {
  return "Your own changes were kept on the branch " + branch + "; nothing was lost.";
}

// The summary line a keep writes first. For example, log_line(2, 9, BRANCH_0905) reads "update:
// your own changes (2 commit(s) of your own, 9 changed or new file(s)) are kept on the branch
// my-changes-2025-03-03-0905".
std::string log_line(uint64_t commits, uint64_t files, const std::string& branch) {
  return "update: your own changes (" + std::to_string(commits) + " commit(s) of your own, " + std::to_string(files) +
         " changed or new file(s)) are kept on the branch " + branch;
}

// The scratch index the keep builds inside .git. The tests require it to be gone after a success
// and after every failure.
fs::path keep_index_path(const fs::path& repo) { return repo / ".git" / KEEP_INDEX_NAME; }

// The "nothing to keep" outcome: a success whose optional branch name is empty, with no events and
// no log text. The ASSERT returns from this helper only, after reporting the run's error.
void expect_nothing_kept(const KeepRun& run) {
  ASSERT_TRUE(run.result) << run.result.error;
  EXPECT_FALSE(run.result->has_value());
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(run.log, "");
}

// A success sends exactly two events, in this order: a Line at stage 1 with the kept text, then
// KeptBranch carrying the bare branch name.
void expect_success_events(const KeepRun& run, const std::string& branch) {
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[0].kind, JobEventKind::Line);
  EXPECT_EQ(run.events[0].text, kept_text(branch));
  EXPECT_EQ(run.events[0].stage, 1u);
  EXPECT_EQ(run.events[1].kind, JobEventKind::KeptBranch);
  EXPECT_EQ(run.events[1].text, branch);
}

// Bytes of a file in a commit; none when the commit lacks it.
std::optional<std::string> file_in(const fs::path& repo, const std::string& commit, const std::string& path) {
  // cat-file fails when the commit has no such path, and that failure becomes nullopt. Callers can
  // therefore tell a missing file from an empty one, and value_or("<missing>") makes the
  // difference visible.
  GitCall call = git_call(repo, {"cat-file", "blob", commit + ":" + path});
  if (!call.ok()) return std::nullopt;
  return call.out;
}

// The files of the player's that git would keep: tracked ones and untracked
// ones that no ignore rule matches, with their bytes.
std::map<std::string, std::string> player_files(const fs::path& repo) {
  std::map<std::string, std::string> files;
  // With -z, names come NUL-separated and unquoted, so names with spaces, a leading dash or
  // non-ASCII bytes survive. --cached lists tracked files, and --others with --exclude-standard
  // adds untracked files that no ignore rule matches.
  GitCall listed = git_call(repo, {"ls-files", "-z", "--cached", "--others", "--exclude-standard"});
  EXPECT_TRUE(listed.ok());
  for (std::string_view p : split_on(listed.out, '\0')) {
    // Splitting the NUL-terminated output yields an empty last piece, which is skipped.
    if (p.empty()) continue;
    const fs::path on_disk = repo / std::string(p);
    std::error_code ec;
    // Skips paths still in the index but deleted on disk, and anything that is not a regular file.
    // The error_code overload keeps a missing path from throwing.
    if (!fs::is_regular_file(fs::symlink_status(on_disk, ec))) continue;  // deleted from the working tree
    files[std::string(p)] = read_text(on_disk);
  }
  return files;
}

// Every file of the commit's tree.
std::set<std::string> tree_paths(const fs::path& repo, const std::string& commit) {
  std::set<std::string> paths;
  // -r descends into subtrees, so every entry is a full file path and no folder is listed on its
  // own.
  GitCall listed = git_call(repo, {"ls-tree", "-r", "-z", "--name-only", commit});
  EXPECT_TRUE(listed.ok());
  for (std::string_view p : split_on(listed.out, '\0')) {
    if (!p.empty()) paths.insert(std::string(p));
  }
  return paths;
}

}  // namespace

TEST(KeepOwnChanges, ACopyUpToDateOrAheadIsLeftAloneWithEverythingInIt) {
  // Covers both a copy even with the remote and one ahead by a commit of its own. Nothing new was
  // published, so neither copy is behind, and its uncommitted edits must survive untouched.
  for (bool ahead : {false, true}) {
    GitFixture fx;
    if (ahead) fx.commit(fx.repo(), {{"mine.txt", "my commit\n"}}, "my own commit");
    apply_files(fx.repo(), {{"README.md", "edited\n"}, {"new.txt", "new\n"}});
    // The snapshot taken before the run is what "left exactly as it was" is compared against.
    const std::string before = repo_snapshot(fx.repo());
    const KeepRun run = run_keep(fx);
    expect_nothing_kept(run);
    EXPECT_EQ(repo_snapshot(fx.repo()), before) << (ahead ? "ahead" : "up to date");
  }
}

TEST(KeepOwnChanges, WithoutTheRemoteTheCopyIsLeftAlone) {
  GitFixture fx;
  // The copy is behind and has work of its own. The next lines then point origin at a folder that
  // does not exist, so the remote cannot be reached; the run must report nothing kept rather than
  // fail.
  fx.publish_empty("newer");
  fx.commit(fx.repo(), {{"mine.txt", "x\n"}}, "my own commit");
  apply_files(fx.repo(), {{"README.md", "edited\n"}});
  git_ok(fx.repo(), {"remote", "set-url", "origin", path_text(fx.root() / "gone.git")});
  const std::string before = repo_snapshot(fx.repo());
  const KeepRun run = run_keep(fx);
  expect_nothing_kept(run);
  EXPECT_EQ(repo_snapshot(fx.repo()), before);
}

TEST(KeepOwnChanges, ACopyBehindWithNothingOfItsOwnNeedsNoBranch) {
  GitFixture fx;
  const std::string newest = fx.publish({{"port/new.txt", "new\n"}}, "newer");
  // Ignored files that the update does not touch are no reason to stop.
  fx.publish({{".gitignore", "*.local\n"}}, "ignore rule");
  // Pulls the ignore rule into the copy, so settings.local counts as ignored there.
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
  // Published after the pull, so the copy is one commit behind with only an ignored file of its
  // own.
  const std::string newest2 = fx.publish({{"port/more.txt", "more\n"}}, "newest");
  apply_files(fx.repo(), {{"settings.local", "mine\n"}});
  const std::string before = repo_snapshot(fx.repo());
  const KeepRun run = run_keep(fx);
  expect_nothing_kept(run);
  EXPECT_EQ(repo_snapshot(fx.repo()), before);
  // git branch --list prints nothing when no my-changes branch exists, so an empty output means no
  // branch was made.
  EXPECT_FALSE(git_ok(fx.repo(), {"branch", "--list", "my-changes-*"}).size());
  // The update still fast-forwards, and the ignored file keeps its bytes.
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
  EXPECT_EQ(rev_parse(fx.repo(), "HEAD"), newest2);
  EXPECT_EQ(read_text(fx.repo() / "settings.local"), "mine\n");
  (void)newest;
}

// update.log in the top folder is the run's own log. Whether it is new and untracked, or tracked
// and edited, it alone does not count as the player's change.
TEST(KeepOwnChanges, OnlyUpdateLogInTheTopFolderCountsAsNoChange) {
  for (bool tracked : {false, true}) {
    GitFixture fx;
    if (tracked) {
      // Makes the log tracked, so writing it afterwards becomes an edit of a tracked file.
      fx.publish({{"update.log", "the publisher's\n"}}, "a tracked log");
      git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
    }
    fx.publish_empty("newer");
    apply_files(fx.repo(), {{"update.log", "this run's log\n"}});
    const std::string before = repo_snapshot(fx.repo());
    const KeepRun run = run_keep(fx);
    expect_nothing_kept(run);
    EXPECT_EQ(repo_snapshot(fx.repo()), before) << (tracked ? "tracked" : "untracked");
  }
}

// A detached HEAD on main's own tip, with the remote moved on. The commit goes onto a keep branch
// with 0 commits and 0 files in the log, HEAD returns to main at the same commit, and the pull
// fast-forwards.
TEST(KeepOwnChanges, ADetachedHeadWithNothingOfItsOwnKeepsItsCommitOnABranch) {
  GitFixture fx;
  const std::string head = rev_parse(fx.repo(), "HEAD");
  // --detach HEAD leaves HEAD on main's commit while no longer on the branch.
  git_ok(fx.repo(), {"checkout", "-q", "--detach", "HEAD"});
  const std::string newest = fx.publish_empty("newer");
  const KeepRun run = run_keep(fx);
  ASSERT_TRUE(run.result) << run.result.error;
  ASSERT_EQ(run.result->value_or(""), BRANCH_0905);
  EXPECT_EQ(rev_parse(fx.repo(), BRANCH_0905), head);
  EXPECT_EQ(run.log, log_line(0, 0, BRANCH_0905) + "\n" + kept_text(BRANCH_0905) + "\n");
  expect_success_events(run, BRANCH_0905);
  // symbolic-ref HEAD succeeds only when HEAD is on a branch, so this shows the copy is back on
  // main.
  EXPECT_EQ(git_ok(fx.repo(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(rev_parse(fx.repo(), "HEAD"), head);
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
  EXPECT_EQ(rev_parse(fx.repo(), "HEAD"), newest);
}

// HEAD is detached one commit behind main, and main has a commit the detached state lacks. The run
// refuses to choose between them, so the snapshot, log and events all stay untouched.
TEST(KeepOwnChanges, ADetachedHeadWhoseBranchHasCommitsOfItsOwnStopsUntouched) {
  GitFixture fx;
  fx.commit(fx.repo(), {{"on-main.txt", "x\n"}}, "a commit on main only");
  git_ok(fx.repo(), {"checkout", "-q", "--detach", "HEAD~1"});
  apply_files(fx.repo(), {{"README.md", "edited while detached\n"}});
  fx.publish_empty("newer");
  const std::string before = repo_snapshot(fx.repo());
  const KeepRun run = run_keep(fx);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error,
            "your copy is not on its branch main, and that branch has commits of its own: put it back on main "
            "(git switch main), then update again");
  EXPECT_EQ(repo_snapshot(fx.repo()), before);
  EXPECT_EQ(run.log, "");
  EXPECT_TRUE(run.events.empty());
}

// The commit made while detached sits on top of main's tip. It becomes the keep branch's tip, and
// the summary counts one own commit and no files.
TEST(KeepOwnChanges, ADetachedHeadAheadOfItsBranchKeepsBoth) {
  GitFixture fx;
  git_ok(fx.repo(), {"checkout", "-q", "--detach", "HEAD"});
  const std::string own = fx.commit(fx.repo(), {{"detached.txt", "x\n"}}, "work while detached");
  fx.publish_empty("newer");
  const KeepRun run = run_keep(fx);
  ASSERT_TRUE(run.result) << run.result.error;
  EXPECT_EQ(rev_parse(fx.repo(), BRANCH_0905), own);
  // Only the summary line is compared; the kept text after it is checked in other tests.
  EXPECT_EQ(run.log.substr(0, run.log.find('\n')), log_line(1, 0, BRANCH_0905));
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
}

// Each round publishes, adds a new file, keeps and pulls, all in the same minute. The first name
// is bare, and the second and third get -2 and -3.
TEST(KeepOwnChanges, UpdatesInTheSameMinuteGetNumberedBranches) {
  GitFixture fx;
  const std::vector<std::string> expected = {BRANCH_0905, std::string(BRANCH_0905) + "-2",
                                             std::string(BRANCH_0905) + "-3"};
  for (size_t round = 0; round < expected.size(); ++round) {
    fx.publish_empty("newer " + std::to_string(round));
    apply_files(fx.repo(), {{"mine.txt", "round " + std::to_string(round) + "\n"}});
    const KeepRun run = run_keep(fx);
    ASSERT_TRUE(run.result) << run.result.error;
    EXPECT_EQ(run.result->value_or(""), expected[round]);
    // Each numbered branch holds its own round's bytes, so a later keep does not overwrite an
    // earlier branch.
    EXPECT_EQ(file_in(fx.repo(), expected[round], "mine.txt").value_or(""), "round " + std::to_string(round) + "\n");
    // After the pull the copy is even again, and only the next round's publish makes it behind.
    git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
  }
  // Another minute starts a new name.
  fx.publish_empty("later");
  apply_files(fx.repo(), {{"mine.txt", "later\n"}});
  // At 23:59 no branch has the name yet, so it gets no number: my-changes-2025-03-03-2359.
  const KeepRun later = run_keep(fx, fixed_time(23, 59));
  ASSERT_TRUE(later.result) << later.result.error;
  EXPECT_EQ(later.result->value_or(""), "my-changes-2025-03-03-2359");
}

// Covers every kind of player work: own commits, edits, staged files, deletions, a rename, new
// folders, odd names, and a tracked file that an ignore rule matches. Ignored files and the log
// stay out of the branch, the copy returns to the parting point, and the pull fast-forwards.
TEST(KeepOwnChanges, EverythingOfThePlayersIsOnTheBranchAndTheUpdateFastForwards) {
  GitFixture fx;
  fx.publish({{".gitignore", "*.local\nbuild/\n"},
              {"port/data.txt", "one\ntwo\n"},
              {"port/gone-in-commit.txt", "x\n"},
              {"port/gone-in-tree.txt", "y\n"},
              {"port/old-name.txt", "rename me\n"}},
             "the game's files");
  // A tracked file that an ignore rule also matches.
  fx.commit(fx.publisher(), {{"port/forced.local", "published\n"}}, "placeholder");
  // add -f stages a path the *.local rule matches, --amend folds it into the last commit, and -f
  // lets the push replace whatever the remote held for that commit.
  git_ok(fx.publisher(), {"add", "-f", "port/forced.local"});
  git_ok(fx.publisher(), {"commit", "-q", "--amend", "--no-edit"});
  git_ok(fx.publisher(), {"push", "-q", "-f", "origin", "main"});
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
  // The point where the copy and the remote part. After the keep, HEAD must be back here, with the
  // player's commits only on the branch.
  const std::string parting = rev_parse(fx.repo(), "HEAD");

  // The player's own commits.
  const std::string own1 = fx.commit(fx.repo(), {{"port/data.txt", "one\ntwo (mine)\n"}}, "my tweak");
  // A nullopt entry deletes the file in this commit.
  const std::string own2 =
      fx.commit(fx.repo(), {{"port/gone-in-commit.txt", std::nullopt}, {"port/mods/a.txt", "a\n"}}, "my mod");
  // And work not committed: edited, staged, new, deleted, renamed, odd names.
  apply_files(fx.repo(), {{"README.md", "my notes\n"},
                          {"port/forced.local", "my settings\n"},
                          {"port/gone-in-tree.txt", std::nullopt},
                          {"port/new folder/deep/n.txt", "new\n"},
                          {"-dash.txt", "dash\n"},
                          {" lead space.txt", "lead\n"},
                          {"caf\xc3\xa9 notes.txt", "utf-8\n"},
                          {"port/staged.txt", "staged\n"}});
  // Staged only, so the keep must take the index's state as well as the working tree's.
  git_ok(fx.repo(), {"add", "port/staged.txt"});
  // Stages a rename, which the file count later counts as one change.
  git_ok(fx.repo(), {"mv", "port/old-name.txt", "port/new-name.txt"});
  // Left where they are: ignored files, and this run's log.
  apply_files(fx.repo(), {{"port/cache.local", "ignored\n"}, {"build/out.bin", "built\n"}, {"update.log", "log\n"}});

  // Taken before the update is published. It includes the untracked update.log, which is why later
  // checks skip it and subtract one.
  const std::map<std::string, std::string> players = player_files(fx.repo());
  ASSERT_TRUE(players.count("port/new folder/deep/n.txt"));
  ASSERT_TRUE(players.count("caf\xc3\xa9 notes.txt"));
  const std::string head = rev_parse(fx.repo(), "HEAD");
  const std::string newest = fx.publish({{"port/theirs.txt", "update\n"}}, "the update");

  const KeepRun run = run_keep(fx);
  ASSERT_TRUE(run.result) << run.result.error;
  ASSERT_EQ(run.result->value_or(""), BRANCH_0905);
  expect_success_events(run, BRANCH_0905);
  // README, forced.local, gone-in-tree, the new folder, three odd names,
  // staged.txt, the rename (one line each).
  EXPECT_EQ(run.log, log_line(2, 9, BRANCH_0905) + "\n" + kept_text(BRANCH_0905) + "\n");
  // The branch name is also written under port/states, followed by a newline.
  EXPECT_EQ(read_text(fx.repo() / "port" / "states" / UPDATE_KEPT_FILE), std::string(BRANCH_0905) + "\n");
  EXPECT_FALSE(fs::exists(keep_index_path(fx.repo())));

  // The branch: the own commits, then one commit with the rest.
  const std::string kept = rev_parse(fx.repo(), BRANCH_0905);
  // The keep commit's only parent is the player's last own commit, so the branch is the own
  // commits plus one commit with the rest.
  EXPECT_EQ(rev_parse(fx.repo(), kept + "^"), head);
  // %B prints the raw message, which must equal KEEP_COMMIT_MESSAGE exactly.
  EXPECT_EQ(git_ok(fx.repo(), {"log", "-1", "--format=%B", kept}), KEEP_COMMIT_MESSAGE);
  for (const std::string& own : {own1, own2}) {
    EXPECT_TRUE(git_call(fx.repo(), {"merge-base", "--is-ancestor", own, kept}).ok());
  }
  const std::set<std::string> in_tree = tree_paths(fx.repo(), kept);
  // Each of the player's files must be on the branch with the same bytes.
  for (const auto& [path, bytes] : players) {
    if (path == "update.log") continue;
    EXPECT_EQ(file_in(fx.repo(), kept, path).value_or("<missing>"), bytes) << path;
  }
  for (const char* gone : {"port/gone-in-commit.txt", "port/gone-in-tree.txt", "port/old-name.txt",
                           "port/cache.local", "build/out.bin", "update.log"}) {
    EXPECT_FALSE(in_tree.count(gone)) << gone;
  }
  // Together with the checks above, this shows the tree holds exactly the player's files and
  // nothing ignored.
  EXPECT_EQ(in_tree.size(), players.size() - 1);  // all but the untracked log

  // The copy: on main at the parting point, clean, ignored files in place.
  EXPECT_EQ(git_ok(fx.repo(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
  // main no longer holds the player's own commits.
  EXPECT_EQ(rev_parse(fx.repo(), "HEAD"), parting);
  // Only two untracked paths remain: the branch-name note and the run's log. Everything else is
  // clean.
  EXPECT_EQ(git_ok(fx.repo(), {"status", "--porcelain", "-uall"}), "?? port/states/update_kept.txt\n?? update.log");
  EXPECT_EQ(git_ok(fx.repo(), {"diff", "--name-only", "HEAD"}), "");
  EXPECT_EQ(read_text(fx.repo() / "port" / "cache.local"), "ignored\n");
  EXPECT_EQ(read_text(fx.repo() / "build" / "out.bin"), "built\n");
  EXPECT_EQ(read_text(fx.repo() / "update.log"), "log\n");
  // The player's untracked files left the working tree; their only copy is now on the branch.
  EXPECT_FALSE(fs::exists(fx.repo() / "-dash.txt"));
  EXPECT_FALSE(fs::exists(fx.repo() / "port" / "new folder" / "deep" / "n.txt"));

  // The update that follows is a fast-forward.
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
  EXPECT_EQ(rev_parse(fx.repo(), "HEAD"), newest);
}

// A new file of the player's sits at the path the update adds. It is kept on the branch and
// removed from disk, so the fast-forward can write the update's version.
TEST(KeepOwnChanges, APlayersFileThatTheUpdateAlsoAddsIsKeptThenMadeRoomFor) {
  GitFixture fx;
  apply_files(fx.repo(), {{"port/mods/cool.txt", "mine\n"}});
  const std::string newest = fx.publish({{"port/mods/cool.txt", "theirs\n"}}, "a mod of the port's own");
  const KeepRun run = run_keep(fx);
  ASSERT_TRUE(run.result) << run.result.error;
  ASSERT_EQ(run.result->value_or(""), BRANCH_0905);
  EXPECT_EQ(file_in(fx.repo(), BRANCH_0905, "port/mods/cool.txt").value_or(""), "mine\n");
  EXPECT_FALSE(fs::exists(fx.repo() / "port" / "mods" / "cool.txt"));
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
  EXPECT_EQ(rev_parse(fx.repo(), "HEAD"), newest);
  EXPECT_EQ(read_text(fx.repo() / "port" / "mods" / "cool.txt"), "theirs\n");
}

TEST(KeepOwnChanges, AnIgnoredFileWhereTheUpdateBringsOneStopsTheRunUntouched) {
  // One clash between the player's ignored things and what the update adds.
  struct Case {
    const char* name;
    FileChanges players;     // ignored things of the player's
    bool own_change;         // also a tracked change of the player's
    // Force-added, so tracked paths that the ignore rules match still reach the update.
    FileChanges update;      // what the update adds (force-added)
    std::string clash;       // the path the failure names
  };
  // The clash named is the update's path, as in the folder case: the update's
  // port/data.local/x.txt needs a folder where the player's ignored file sits, and the error names
  // that deeper path.
  const std::vector<Case> cases = {
      {"an ignored file, with own changes", {{"port/settings.local", "mine\n"}}, true,
       {{"port/settings.local", "theirs\n"}}, "port/settings.local"},
      {"an ignored file, nothing else of the player's", {{"port/settings.local", "mine\n"}}, false,
       {{"port/settings.local", "theirs\n"}}, "port/settings.local"},
      {"an ignored file where the update needs a folder", {{"port/data.local", "mine\n"}}, false,
       {{"port/data.local/x.txt", "theirs\n"}}, "port/data.local/x.txt"},
      {"an ignored folder where the update brings a file", {{"build/keep.bin", "mine\n"}}, true,
       {{"build", "theirs\n"}}, "build"},
      {"a folder holding an ignored file", {{"port/tools/cache.local", "mine\n"}}, false,
       {{"port/tools", "theirs\n"}}, "port/tools"},
      {"a name with accents", {{"port/r\xc3\xa9glages.local", "mine\n"}}, false,
       {{"port/r\xc3\xa9glages.local", "theirs\n"}}, "port/r\xc3\xa9glages.local"},
  };
  for (const auto& c : cases) {
    GitFixture fx;
    fx.publish({{".gitignore", "*.local\nbuild/\n"}}, "ignore rules");
    git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
    apply_files(fx.repo(), c.players);
    if (c.own_change) apply_files(fx.repo(), {{"README.md", "my notes\n"}});
    apply_files(fx.publisher(), c.update);
    // "--" keeps a path from being read as an option.
    for (const auto& [path, text] : c.update) git_ok(fx.publisher(), {"add", "-f", "--", path});
    git_ok(fx.publisher(), {"commit", "-q", "-m", "the update"});
    git_ok(fx.publisher(), {"push", "-q", "origin", "main"});

    const std::string before = repo_snapshot(fx.repo());
    const KeepRun run = run_keep(fx);
    ASSERT_FALSE(run.result) << c.name;
    // The same text stops the run whether or not the player also has tracked changes.
    EXPECT_EQ(run.result.error, "the update brings " + c.clash +
                                    ", and your copy has a file of its own there (an ignored one): move it away, "
                                    "then update again")
        << c.name;
    // Even with own changes, no branch is made and nothing moves, so the clash check must run
    // before anything is written.
    EXPECT_EQ(repo_snapshot(fx.repo()), before) << c.name;
    EXPECT_EQ(run.log, "") << c.name;
  }
}

// The player's commit drops a tracked file and an ignored file of the player's takes its place.
// Moving back to the parting point, where the file is still tracked, would overwrite it, so the
// run stops with the clash text.
TEST(KeepOwnChanges, AnIgnoredFileTheMoveBackWouldOverwriteStopsTheRun) {
  GitFixture fx;
  fx.publish({{".gitignore", "*.local\n"}, {"port/x.local", "published\n"}}, "with a file the rule matches");
  git_ok(fx.publisher(), {"add", "-f", "port/x.local"});
  git_ok(fx.publisher(), {"commit", "-q", "-m", "force it in"});
  git_ok(fx.publisher(), {"push", "-q", "origin", "main"});
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
  // The player's commit drops the tracked file, then an ignored one of the
  // player's takes its place; the update drops it too.
  git_ok(fx.repo(), {"rm", "-q", "--cached", "port/x.local"});
  git_ok(fx.repo(), {"commit", "-q", "-m", "my own x"});
  write_text(fx.repo() / "port" / "x.local", "mine\n");
  git_ok(fx.publisher(), {"rm", "-q", "port/x.local"});
  git_ok(fx.publisher(), {"commit", "-q", "-m", "drop x"});
  git_ok(fx.publisher(), {"push", "-q", "origin", "main"});

  const std::string before = repo_snapshot(fx.repo());
  const KeepRun run = run_keep(fx);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error, "the update brings port/x.local, and your copy has a file of its own there (an ignored "
                              "one): move it away, then update again");
  EXPECT_EQ(repo_snapshot(fx.repo()), before);
}

TEST(KeepOwnChanges, TheKeptCommitUsesGitsIdentityOrTheSetupsOwn) {
  // Without configuration, the keep commit uses the setup's own identity. With user.name and
  // user.email set, it uses those.
  for (bool configured : {false, true}) {
    GitFixture fx;
    if (configured) {
      git_ok(fx.repo(), {"config", "user.name", "Player One"});
      git_ok(fx.repo(), {"config", "user.email", "player@home.invalid"});
    }
    fx.publish_empty("newer");
    apply_files(fx.repo(), {{"README.md", "mine\n"}});
    const KeepRun run = run_keep(fx);
    ASSERT_TRUE(run.result) << run.result.error;
    // Prints author and committer on one line, so both are compared at once.
    const std::string who = git_ok(fx.repo(), {"log", "-1", "--format=%an <%ae>|%cn <%ce>", BRANCH_0905});
    if (configured) {
      EXPECT_EQ(who, "Player One <player@home.invalid>|Player One <player@home.invalid>");
    } else {
      const std::string setup = std::string(SETUP_IDENTITY_NAME) + " <" + SETUP_IDENTITY_EMAIL + ">";
      EXPECT_EQ(who, setup + "|" + setup);
      // Nothing was written to git's configuration.
      EXPECT_FALSE(run_git(fx.repo(), {"config", "user.email"}).ok);
    }
  }
}

TEST(KeepOwnChanges, AFailedKeptCommitChangesNothingAndRemovesTheKeepIndex) {
  // An identity git refuses: the commit itself fails.
  {
    GitFixture fx;
    git_ok(fx.repo(), {"config", "user.email", "player@home.invalid"});
    // An empty user.name makes git refuse the commit, so the failure comes from the commit-tree
    // step.
    git_ok(fx.repo(), {"config", "user.name", ""});
    fx.publish_empty("newer");
    apply_files(fx.repo(), {{"README.md", "mine\n"}, {"new.txt", "new\n"}});
    const std::string before = repo_snapshot(fx.repo());
    const KeepRun run = run_keep(fx);
    ASSERT_FALSE(run.result);
    // rfind(prefix, 0) == 0 means the error starts with the prefix.
    EXPECT_EQ(run.result.error.rfind("your own changes could not be kept on a branch (git commit-tree: ", 0), 0u)
        << run.result.error;
    EXPECT_TRUE(run.result.error.ends_with("): nothing was changed, the update stops")) << run.result.error;
    EXPECT_FALSE(fs::exists(keep_index_path(fx.repo())));
    EXPECT_EQ(repo_snapshot(fx.repo()), before);
    // The summary line (0 commits, 2 files) is written before the commit step fails, so it is in
    // the log, but the kept text is not.
    EXPECT_EQ(run.log, log_line(0, 2, BRANCH_0905) + "\n");
    EXPECT_TRUE(run.events.empty());
  }
  // A repository inside the copy with no commit: git cannot add it.
  {
    GitFixture fx;
    fx.publish_empty("newer");
    // An inner repository with no commit, which git cannot add; the failure comes from the add
    // step.
    git_ok(fx.repo(), {"init", "-q", "inner"});
    apply_files(fx.repo(), {{"inner/file.txt", "x\n"}, {"README.md", "mine\n"}});
    const std::string before = repo_snapshot(fx.repo());
    const KeepRun run = run_keep(fx);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error.rfind("your own changes could not be kept on a branch (git add: ", 0), 0u)
        << run.result.error;
    EXPECT_FALSE(fs::exists(keep_index_path(fx.repo())));
    EXPECT_EQ(repo_snapshot(fx.repo()), before);
  }
}

// A folder at the scratch index's path makes the copy of the real index fail. The run must stop
// untouched and remove what stood at that path.
TEST(KeepOwnChanges, AnIndexThatCannotBeCopiedStopsTheRunUntouched) {
  GitFixture fx;
  fx.publish_empty("newer");
  apply_files(fx.repo(), {{"README.md", "mine\n"}});
  // Something in the way of the keep index: the copy of the real one fails.
  fs::create_directories(keep_index_path(fx.repo()));
  const std::string before = repo_snapshot(fx.repo());
  const KeepRun run = run_keep(fx);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error.rfind("your own changes could not be kept on a branch (the index could not be copied: ", 0),
            0u)
      << run.result.error;
  EXPECT_EQ(repo_snapshot(fx.repo()), before);
  EXPECT_FALSE(fs::exists(keep_index_path(fx.repo())));
}

// The orphan commit, force-pushed over main, gives the remote a history with no common ancestor.
TEST(KeepOwnChanges, HistoriesThatShareNothingStopTheRunUntouched) {
  GitFixture fx;
  // The remote branch was replaced by an unrelated history.
  git_ok(fx.publisher(), {"checkout", "-q", "--orphan", "fresh"});
  fx.commit(fx.publisher(), {{"README.md", "a new start\n"}}, "new root");
  git_ok(fx.publisher(), {"push", "-q", "-f", "origin", "fresh:main"});
  apply_files(fx.repo(), {{"README.md", "mine\n"}});
  const std::string before = repo_snapshot(fx.repo());
  const KeepRun run = run_keep(fx);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error, "your copy shares no history with origin/main: cannot update it");
  EXPECT_EQ(repo_snapshot(fx.repo()), before);
}

TEST(KeepOwnChanges, AnUnreadableHeadStopsTheRunUntouched) {
  GitFixture fx;
  fx.publish_empty("newer");
  // HEAD now names a branch with no commit, so it cannot be resolved.
  git_ok(fx.repo(), {"symbolic-ref", "HEAD", "refs/heads/unborn"});
  const std::string before = repo_snapshot(fx.repo());
  const KeepRun run = run_keep(fx);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error.rfind("cannot read the install's repository: ", 0), 0u) << run.result.error;
  // The text must carry git's reason after the prefix, not just the prefix.
  EXPECT_GT(run.result.error.size(), std::string("cannot read the install's repository: ").size());
  EXPECT_EQ(repo_snapshot(fx.repo()), before);
}

// An existing ref below the keep name stops git from making the name itself, so the failure comes
// from the branch step.
TEST(KeepOwnChanges, ABranchThatCannotBeMadeStopsTheRunUntouched) {
  GitFixture fx;
  // A branch below the name blocks it: git cannot make the name itself.
  git_ok(fx.repo(), {"branch", std::string(BRANCH_0905) + "/older"});
  fx.publish_empty("newer");
  apply_files(fx.repo(), {{"README.md", "mine\n"}});
  const std::string before = repo_snapshot(fx.repo());
  const KeepRun run = run_keep(fx);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error.rfind("your own changes could not be kept on a branch (git branch: ", 0), 0u)
      << run.result.error;
  EXPECT_FALSE(fs::exists(keep_index_path(fx.repo())));
  EXPECT_EQ(repo_snapshot(fx.repo()), before);
}

// A held index.lock lets the branch be made but stops the move back. The error names the branch,
// ends with the lock text, and nothing in the working tree, HEAD or events changes.
TEST(KeepOwnChanges, AFailedMoveBackNamesTheBranchThatHoldsEverything) {
  GitFixture fx;
  fx.publish_empty("newer");
  apply_files(fx.repo(), {{"README.md", "mine\n"}, {"new.txt", "new\n"}});
  const auto files_before = working_files(fx.repo());
  const std::string head = rev_parse(fx.repo(), "HEAD");
  // Another git process holds the index.
  write_text(fx.repo() / ".git" / "index.lock", "");
  const KeepRun run = run_keep(fx);
  // Removed before any assertion, so a failed check does not leave the lock for the fixture's
  // cleanup.
  fs::remove(fx.repo() / ".git" / "index.lock");
  ASSERT_FALSE(run.result);
  const std::string prefix = "your own changes are kept on the branch " + std::string(BRANCH_0905) +
                             ", but the update could not go on (";
  EXPECT_EQ(run.result.error.rfind(prefix, 0), 0u) << run.result.error;
  // The lock is named after the frame.
  const std::string lock_text = git_lock_text(path_text(fx.repo() / ".git" / "index.lock"));
  EXPECT_TRUE(run.result.error.ends_with("): it stops here\n\n" + lock_text)) << run.result.error;
  EXPECT_EQ(working_files(fx.repo()), files_before);
  EXPECT_EQ(rev_parse(fx.repo(), "HEAD"), head);
  EXPECT_EQ(file_in(fx.repo(), BRANCH_0905, "README.md").value_or(""), "mine\n");
  EXPECT_EQ(file_in(fx.repo(), BRANCH_0905, "new.txt").value_or(""), "new\n");
  EXPECT_TRUE(run.events.empty());
  // The branch-name note is written only when the whole keep succeeds.
  EXPECT_FALSE(fs::exists(fx.repo() / "port" / "states" / UPDATE_KEPT_FILE));
}

// An inner repository that has a commit is neither added nor removed. The run stops after naming
// the branch, and the inner files and its .git stay.
TEST(KeepOwnChanges, ARepositoryInsideTheCopyIsLeftWhereItIs) {
  GitFixture fx;
  fx.publish_empty("newer");
  git_ok(fx.repo(), {"init", "-q", "inner"});
  fx.commit(fx.repo() / "inner", {{"work.txt", "inner work\n"}}, "inner commit");
  const auto inner_before = working_files(fx.repo() / "inner");
  const KeepRun run = run_keep(fx);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error, describe_update_stop_text(BRANCH_0905, "inner/ is not on the branch: left as it is"));
  EXPECT_EQ(working_files(fx.repo() / "inner"), inner_before);
  EXPECT_TRUE(fs::exists(fx.repo() / "inner" / ".git"));
}

TEST(KeepOwnChanges, NewFilesCountWhenThePlayersGitHidesThem) {
  // The player's commit drops a tracked file and a new file of the
  // player's takes its place; git is told not to show new files. The move
  // back to the parting point brings the tracked one back over it.
  GitFixture fx;
  // Hides untracked files from status. The count must still include both new files: the README
  // recreated after the own commit deleted it, and port/notes.txt.
  git_ok(fx.repo(), {"config", "status.showUntrackedFiles", "no"});
  // nullopt deletes README.md in the player's commit, so the player's later README is untracked.
  fx.commit(fx.repo(), {{"README.md", std::nullopt}}, "drop the readme");
  apply_files(fx.repo(), {{"README.md", "my own readme\n"}, {"port/notes.txt", "notes\n"}});
  fx.publish_empty("newer");
  const KeepRun run = run_keep(fx);
  ASSERT_TRUE(run.result) << run.result.error;
  ASSERT_EQ(run.result->value_or(""), BRANCH_0905);
  // One own commit and two files, despite the setting.
  EXPECT_EQ(run.log.substr(0, run.log.find('\n')), log_line(1, 2, BRANCH_0905));
  EXPECT_EQ(file_in(fx.repo(), BRANCH_0905, "README.md").value_or(""), "my own readme\n");
  EXPECT_EQ(file_in(fx.repo(), BRANCH_0905, "port/notes.txt").value_or(""), "notes\n");
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
}

// The repository is given relative to the current folder, and RunLog() is passed so no log file is
// written.
TEST(KeepOwnChanges, ARelativeRepositoryFolderWorksLikeAnAbsoluteOne) {
  GitFixture fx;
  fx.publish_empty("newer");
  apply_files(fx.repo(), {{"README.md", "mine\n"}, {"new.txt", "new\n"}});
  const fs::path old_cwd = fs::current_path();
  // The current folder is changed for the whole process and restored before any assertion can
  // return early.
  fs::current_path(fx.install_dir());
  KeepResult result = KeepResult::fail("not run");
  {
    auto [tx, rx] = make_channel<JobEvent>();
    // The sender dies with this block; the events are not read.
    result = keep_own_changes(fs::path("zendrovar"), tx, RunLog(), fixed_time());
  }
  fs::current_path(old_cwd);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(result->value_or(""), BRANCH_0905);
  EXPECT_EQ(file_in(fx.repo(), BRANCH_0905, "README.md").value_or(""), "mine\n");
  EXPECT_EQ(file_in(fx.repo(), BRANCH_0905, "new.txt").value_or(""), "new\n");
  EXPECT_FALSE(fs::exists(fx.repo() / "new.txt"));
  EXPECT_FALSE(fs::exists(keep_index_path(fx.repo())));
  EXPECT_EQ(read_text(fx.repo() / "port" / "states" / UPDATE_KEPT_FILE), std::string(BRANCH_0905) + "\n");
}

namespace {

// What a leftover from a killed run leads to on the first run.
enum class AfterLeftover {
  Removed,     // the program's own scratch: the keep removes it and succeeds
  Named,       // the repository's: the keep stops with a text that names it
  LeftAlone,   // the fetch cannot update: the copy is left as it is
};

// Everything of the player's is on some keep branch: the files with their
// bytes, the own commit in its history.
void expect_kept_somewhere(const fs::path& repo, const std::map<std::string, std::string>& players,
                           const std::string& own_commit, const std::string& name) {
  std::vector<std::string> branches;
  // Lists every branch that matches the pattern, one short name per line.
  const std::string listed = git_ok(repo, {"for-each-ref", "--format=%(refname:short)", "refs/heads/my-changes-*"});
  for (std::string_view b : split_on(listed, '\n')) {
    if (!b.empty()) branches.emplace_back(b);
  }
  ASSERT_FALSE(branches.empty()) << name;
  for (const auto& [path, bytes] : players) {
    if (path == "update.log") continue;
    bool found = false;
    // file_in returns nullopt for a missing file, so a missing file never matches.
    for (const auto& b : branches) found = found || file_in(repo, b, path) == bytes;
    EXPECT_TRUE(found) << name << ": " << path;
  }
  bool reachable = false;
  for (const auto& b : branches) {
    reachable = reachable || git_call(repo, {"merge-base", "--is-ancestor", own_commit, b}).ok();
  }
  EXPECT_TRUE(reachable) << name;
}

}  // namespace

// Each leftover under .git either is cleared by the keep, names itself in the error, or makes the
// run leave the copy alone. Once the leftover is gone, the next run always keeps everything.
TEST(KeepOwnChanges, WhatAnInterruptedRunLeftNeverBlocksTheNextForGood) {
  struct Case {
    const char* name;
    const char* in_git_folder;  // the leftover, below .git
    AfterLeftover after;
    std::string frame;          // the start of the failure text (Named)
  };
  const std::string stop_after_branch =
      "your own changes are kept on the branch " + std::string(BRANCH_0905) + ", but the update could not go on (";
  const std::vector<Case> cases = {
      {"the keep index", KEEP_INDEX_NAME, AfterLeftover::Removed, ""},
      {"the keep index's lock", "zkv-keep.index.lock", AfterLeftover::Removed, ""},
      {"the index's lock", "index.lock", AfterLeftover::Named, stop_after_branch},
      {"HEAD's lock", "HEAD.lock", AfterLeftover::Named, stop_after_branch},
      {"the branch's lock", "refs/heads/main.lock", AfterLeftover::Named, stop_after_branch},
      {"the keep branch's lock", "refs/heads/my-changes-2025-03-03-0905.lock", AfterLeftover::Named,
       "your own changes could not be kept on a branch (git branch: "},
      {"the remote-tracking branch's lock", "refs/remotes/origin/main.lock", AfterLeftover::LeftAlone, ""},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE prefixes each failure with the case's name.
    SCOPED_TRACE(c.name);
    GitFixture fx;
    const std::string own = fx.commit(fx.repo(), {{"port/mine.txt", "my commit\n"}}, "my own commit");
    apply_files(fx.repo(), {{"README.md", "my notes\n"}, {"port/new.txt", "new\n"}});
    const std::string newest = fx.publish({{"port/theirs.txt", "update\n"}}, "the update");
    const std::map<std::string, std::string> players = player_files(fx.repo());
    // The leftover's path below .git, converted by text_path, including nested ref folders.
    const fs::path leftover = fx.repo() / ".git" / text_path(c.in_git_folder);
    write_text(leftover, "left by a run that was killed\n");
    const std::string before = repo_snapshot(fx.repo());

    const KeepRun first = run_keep(fx);
    // The program's own scratch files are removed, and the first run succeeds.
    if (c.after == AfterLeftover::Removed) {
      ASSERT_TRUE(first.result) << first.result.error;
      EXPECT_EQ(first.result->value_or(""), BRANCH_0905);
      EXPECT_FALSE(fs::exists(leftover));
      EXPECT_FALSE(fs::exists(keep_index_path(fx.repo())));
    } else if (c.after == AfterLeftover::LeftAlone) {
      expect_nothing_kept(first);
      EXPECT_EQ(repo_snapshot(fx.repo()), before);
      EXPECT_TRUE(fs::exists(leftover));
    } else {
      ASSERT_FALSE(first.result);
      EXPECT_EQ(first.result.error.rfind(c.frame, 0), 0u) << first.result.error;
      // The error ends with the lock text for the leftover's full path, after a blank line.
      EXPECT_TRUE(first.result.error.ends_with("\n\n" + git_lock_text(path_text(leftover)))) << first.result.error;
      // Never the repository's own lock: another git program may hold it.
      EXPECT_TRUE(fs::exists(leftover));
      EXPECT_TRUE(first.events.empty());
    }
    // The leftover is removed by hand, as a player would; the second run must then make a branch.
    if (c.after != AfterLeftover::Removed) {
      fs::remove(leftover);
      const KeepRun again = run_keep(fx);
      ASSERT_TRUE(again.result) << again.result.error;
      ASSERT_TRUE(again.result->has_value());
    }
    // Whichever path the case took, the player's files and commit end up on some keep branch.
    expect_kept_somewhere(fx.repo(), players, own, c.name);
    git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
    // The update finally fast-forwards to the newest published commit.
    EXPECT_EQ(rev_parse(fx.repo(), "HEAD"), newest);
  }
}
