// The texts of keeping the player's own changes (branch names, the failure
// frames, the check for files left out of the kept commit), and the keeping
// itself against a stand-in git.
#include <gtest/gtest.h>

#include "engine/keep_changes.h"

#include <utility>
#include <vector>

#include "engine/job.h"
#include "platform/os.h"
#include "support/stand_in_git.h"
#include "support/undeletable_file.h"
#include "support/test_support.h"
#include "platform/text.h"

namespace {

// Builds a std::tm from the calendar numbers people write, shifting year and month to std::tm's
// bases. For example, at(2025, 3, 3, 9, 5) gives tm_year 125 and tm_mon 2. Seconds are fixed at
// 59, and since the expected names still end at the given minute, the seconds never round the name
// up.
std::tm at(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = 59;
  return t;
}

}  // namespace

// The base name is "my-changes-", then the year, month and day, then hour and minute run together.
// Each field below the year is padded to two digits, so midnight on 1 January gives "0000" rather
// than a short or empty time.
TEST(KeepTexts, BranchNamesCarryTheLocalDateAndTimePadded) {
  EXPECT_EQ(keep_branch_base_name(at(2025, 3, 3, 9, 5)), "my-changes-2025-03-03-0905");
  EXPECT_EQ(keep_branch_base_name(at(2026, 12, 31, 23, 59)), "my-changes-2026-12-31-2359");
  EXPECT_EQ(keep_branch_base_name(at(2030, 1, 1, 0, 0)), "my-changes-2030-01-01-0000");
}

// Every frame puts its inner text in parentheses inside a fixed sentence. describe_branch_failure
// adds "git branch: " itself, while describe_keep_failure takes its text as given. The _io form
// joins path and system message with ": ".
TEST(KeepTexts, TheSixFramesAroundTheirInnerTexts) {
  EXPECT_EQ(prefix_rev_parse_error("fatal: x"), "git rev-parse: fatal: x");
  EXPECT_EQ(describe_keep_failure("git add: fatal: adding files failed"),
            "your own changes could not be kept on a branch (git add: fatal: adding files failed): nothing was "
            "changed, the update stops");
  EXPECT_EQ(describe_branch_failure("fatal: bad name"),
            "your own changes could not be kept on a branch (git branch: fatal: bad name): nothing was changed, the "
            "update stops");
  EXPECT_EQ(describe_update_stop("my-changes-2025-03-03-0905", "fatal: locked"),
            "your own changes are kept on the branch my-changes-2025-03-03-0905, but the update could not go on "
            "(fatal: locked): it stops here");
  EXPECT_EQ(describe_update_stop_io("b", "port/a.txt", "Access is denied."),
            "your own changes are kept on the branch b, but the update could not go on (port/a.txt: Access is "
            "denied.): it stops here");
  EXPECT_EQ(describe_update_stop_text("b", "x.txt is not on the branch: left as it is"),
            "your own changes are kept on the branch b, but the update could not go on (x.txt is not on the "
            "branch: left as it is): it stops here");
}

// A status line counts as left out when its second character, the work-tree column, is not a
// blank. Lines shorter than two characters, blank lines and an empty status give nullopt. A
// leading blank is kept, and the CRLF's "\r" is not part of the returned line.
TEST(KeepTexts, AFileLeftOutIsFoundOnAnyLineIncludingTheFirst) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::nullopt},
      {"M  README.md\nA  new.txt\nD  gone.txt\nR  a -> b\n", std::nullopt},
      // A first line with a blank in front: the change is not in the index.
      {" M README.md\nA  new.txt\n", " M README.md"},
      {"A  new.txt\n?? stray.txt\n", "?? stray.txt"},
      {"AM half.txt\n", "AM half.txt"},
      {"M  a\r\n D b\r\n", " D b"},
      {"x\n\n", std::nullopt},
  };
  // Streaming the status makes a failing case name its own input.
  for (const auto& [status, expected] : cases) EXPECT_EQ(first_left_out_line(status), expected) << status;
}

// Keeping with a stand-in git, in both builds: the commands in their order
// with their exact arguments, the keep index beside the real one, and the
// failures that real git seldom gives.
namespace {

// Each id is one digit repeated forty times, so any id out of place in an expected command line is
// easy to spot. BRANCH carries "-2" because the refs/heads answer for the base name exits 0, while
// every other --verify --quiet exits 1.
const std::string UPSTREAM = "1111111111111111111111111111111111111111";
const std::string HEAD_ID = "2222222222222222222222222222222222222222";
const std::string PARTING = "3333333333333333333333333333333333333333";
const std::string TREE = "4444444444444444444444444444444444444444";
const std::string KEPT = "5555555555555555555555555555555555555555";
const std::string BRANCH = "my-changes-2025-03-03-0905-2";  // the name without "-2" is taken

// Joins words with single tabs and no trailing tab, the way the script and the calls file split
// words. An empty list gives "".
std::string tabbed(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& w : words) line += (line.empty() ? "" : "\t") + w;
  return line;
}

class KeepWithStandInGit : public ::testing::Test {
 protected:
  StandInGit git;
  TempDir dir;
  fs::path repo = dir / "zendrovar";
  fs::path calls = dir / "calls.txt";
  fs::path log_path = dir / "update-setup.log";
  // The answer to each command (its words after "-c core.longpaths=true"),
  // in the order the blocks stand in the script.
  std::vector<std::pair<std::string, std::string>> answers = {
      {"rev-parse\t--abbrev-ref\tHEAD", "out\tmain\n"},
      {"fetch\t--quiet\t--no-tags\torigin\tmain", ""},
      {"rev-parse\t--verify\torigin/main", "out\t" + UPSTREAM + "\n"},
      {"rev-parse\tHEAD", "out\t" + HEAD_ID + "\n"},
      {"merge-base\t--is-ancestor", "exit\t1\n"},
      {"rev-list\t--count", "out\t+2\n"},
      {"status\t--porcelain\t--untracked-files=normal", "outx\tM  README.md\\n\n"},
      {"merge-base\tHEAD", "out\t" + PARTING + "\n"},
      // A path the update adds where nothing of the player's is.
      {"diff\t--name-only\t-z\t--diff-filter=A\t--no-renames\t" + HEAD_ID + "\t" + UPSTREAM,
       "outx\tport/added.txt\\0\n"},
      {"rev-parse\t--verify\t--quiet\trefs/heads/my-changes-2025-03-03-0905", "exit\t0\n"},
      {"rev-parse\t--verify\t--quiet", "exit\t1\n"},
      {"rev-parse\t--git-path\tzkv-keep.index", "out\t.git/zkv-keep.index\n"},
      {"rev-parse\t--git-path\tindex", "out\t.git/index\n"},
      // "add" runs only on the copy of the real index.
      {"add\t-A", "wait-file\t" + path_text(keep_index()) + "\t0\n"},
      {"write-tree", "out\t" + TREE + "\n"},
      {"config\tuser.email", "exit\t1\n"},
      {"-c\tuser.name=Zendrovar setup", "out\t" + KEPT + "\n"},
      {"status\t--porcelain\t-z", "outx\t?? port/new.txt\\0A  staged.txt\\0?? port/deep/two words.txt\\0\n"},
  };

  // The real index gets a known text so the tests can check that the keep only touched a copy. The
  // two untracked files are the ones the final "status -z" answer lists as left-overs.
  void SetUp() override {
    write_text(repo / ".git" / "index", "the real index");
    write_text(repo / "port" / "new.txt", "new\n");
    write_text(repo / "port" / "deep" / "two words.txt", "two\n");
  }

  // The absolute form of what the "--git-path zkv-keep.index" answer names relative to the repo.
  fs::path keep_index() const { return repo / ".git" / "zkv-keep.index"; }

  // Replaces the body of a command already listed; otherwise it puts the new command at the front
  // of the list, ahead of every existing block in the script.
  void answer(const std::string& command, const std::string& body) {
    for (auto& [words, lines] : answers) {
      if (words == command) {
        lines = body;
        return;
      }
    }
    answers.insert(answers.begin(), {command, body});
  }

  struct Outcome {
    // The "not run" failure is only a default; keep() always assigns the real result.
    KeepResult result = KeepResult::fail("not run");
    std::vector<JobEvent> events;
    std::string log;
  };

  // The script is an args-file line followed by, for each answer, a "when" line of every word git
  // receives (-C repo, core.longpaths, the command) and then the answer's body. The fixed time
  // makes the base name my-changes-2025-03-03-0905.
  Outcome keep() {
    std::string script = tabbed({"args-file", path_text(calls)}) + "\n";
    for (const auto& [words, lines] : answers) {
      script += tabbed({"when", "-C", path_text(repo), "-c", "core.longpaths=true", words}) + "\n" + lines;
    }
    git.script(script);
    Outcome out;
    {
      // The run log lives in the inner scope so it is closed before read_text reads its file.
      RunLog log = open_run_log(log_path);
      // Moving the sender into a scope that ends at once drops the last sender, so recv returns
      // empty after the queued events. Without this the drain loop would not end.
      auto [tx, rx] = make_channel<JobEvent>();
      out.result = keep_own_changes(repo, tx, log, at(2025, 3, 3, 9, 5));
      { EventSender gone = std::move(tx); }
      while (auto e = rx.recv()) out.events.push_back(std::move(*e));
    }
    out.log = read_text(log_path);
    return out;
  }

  // Each git command as its words after "-c core.longpaths=true".
  std::vector<std::string> commands() const {
    // Every call must start with "-C <repo> -c core.longpaths=true", and only the words after it
    // are compared.
    const std::string prefix = tabbed({"-C", path_text(repo), "-c", "core.longpaths=true"}) + "\t";
    std::vector<std::string> got;
    const std::string text = read_text(calls);
    for (std::string_view line : split_on(text, '\n')) {
      if (line.empty()) continue;
      // A call without the prefix is kept as an "unexpected: " entry, so it fails the list
      // comparison instead of disappearing.
      if (line.substr(0, prefix.size()) != prefix) {
        got.emplace_back("unexpected: " + std::string(line));
        continue;
      }
      got.emplace_back(line.substr(prefix.size()));
    }
    return got;
  }

  // rfind(..., 0) == 0 is a starts-with test, so "add" matches "add\t-A" and "branch" matches any
  // branch call.
  bool ran(const std::string& command_start) const {
    for (const auto& c : commands()) {
      if (c.rfind(command_start, 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(KeepWithStandInGit, RunsTheCommandsInOrderAndDeletesOnlyWhatTheBranchHolds) {
  const Outcome out = keep();
  ASSERT_TRUE(out.result) << out.result.error;
  EXPECT_EQ(out.result->value_or(""), BRANCH);

  // Every status leaves out dirty submodules and update.log.
  const std::string status_tail = "--ignore-submodules=dirty\t--\t.\t:(exclude)update.log";
  const std::vector<std::string> expected = {
      "rev-parse\t--abbrev-ref\tHEAD",
      "fetch\t--quiet\t--no-tags\torigin\tmain",
      "rev-parse\t--verify\torigin/main",
      "rev-parse\tHEAD",
      "merge-base\t--is-ancestor\t" + UPSTREAM + "\tHEAD",
      "rev-parse\t--abbrev-ref\tHEAD",
      "rev-list\t--count\t" + UPSTREAM + "..HEAD",
      "status\t--porcelain\t--untracked-files=normal\t" + status_tail,
      "merge-base\tHEAD\t" + UPSTREAM,
      "diff\t--name-only\t-z\t--diff-filter=A\t--no-renames\t" + HEAD_ID + "\t" + UPSTREAM,
      "diff\t--name-only\t-z\t--diff-filter=A\t--no-renames\t" + HEAD_ID + "\t" + PARTING,
      "rev-parse\t--verify\t--quiet\trefs/heads/my-changes-2025-03-03-0905",
      "rev-parse\t--verify\t--quiet\trefs/heads/" + BRANCH,
      "rev-parse\t--git-path\tzkv-keep.index",
      "rev-parse\t--git-path\tindex",
      "add\t-A",
      "reset\t-q\t--\tupdate.log",
      "status\t--porcelain\t--untracked-files=normal\t" + status_tail,
      "write-tree",
      "config\tuser.email",
      tabbed({"-c", "user.name=Zendrovar setup", "-c", std::string("user.email=") + SETUP_IDENTITY_EMAIL,
              "commit-tree", TREE, "-p", HEAD_ID, "-m", KEEP_COMMIT_MESSAGE}),
      "branch\t" + BRANCH + "\t" + KEPT,
      "checkout\t-q\t-f\t-B\tmain\t" + PARTING,
      "status\t--porcelain\t-z\t-uall\t" + status_tail,
      "cat-file\t-e\t" + KEPT + ":port/new.txt",
      "cat-file\t-e\t" + KEPT + ":port/deep/two words.txt",
  };
  EXPECT_EQ(commands(), expected);

  // The "2" comes from the "+2" that rev-list answers, and the "1" from the one-line first status.
  EXPECT_EQ(out.log, "update: your own changes (2 commit(s) of your own, 1 changed or new file(s)) are kept on the "
                     "branch " + BRANCH + "\nYour own changes were kept on the branch " + BRANCH +
                         "; nothing was lost.\n");
  // A Line event in stage 1 comes first, then KeptBranch carrying the branch name.
  ASSERT_EQ(out.events.size(), 2u);
  EXPECT_EQ(out.events[0].kind, JobEventKind::Line);
  EXPECT_EQ(out.events[0].stage, 1u);
  EXPECT_EQ(out.events[1].kind, JobEventKind::KeptBranch);
  EXPECT_EQ(out.events[1].text, BRANCH);
  // Both untracked left-overs are found in KEPT, so they are deleted, while the emptied folder
  // port/deep stays. "A  staged.txt" gets no cat-file check.
  EXPECT_FALSE(fs::exists(repo / "port" / "new.txt"));
  EXPECT_FALSE(fs::exists(repo / "port" / "deep" / "two words.txt"));
  EXPECT_TRUE(fs::is_directory(repo / "port" / "deep"));
  // The keep index is gone, the real index is untouched, and the branch name, ending in a newline,
  // is written under port/states.
  EXPECT_FALSE(fs::exists(keep_index()));
  EXPECT_EQ(read_text(repo / ".git" / "index"), "the real index");
  EXPECT_EQ(read_text(repo / "port" / "states" / "update_kept.txt"), BRANCH + "\n");
}

// This message carries no keep frame. Nothing is logged and no event is sent, because the failure
// comes before the stage line.
TEST_F(KeepWithStandInGit, AFailedStatusOfTheCopyStopsBeforeAnythingIsMade) {
  answer("status\t--porcelain\t--untracked-files=normal", "err\tfatal: index file corrupt\nexit\t128\n");
  const Outcome out = keep();
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error, "git status failed: fatal: index file corrupt");
  EXPECT_FALSE(ran("merge-base\tHEAD"));
  EXPECT_EQ(out.log, "");
  EXPECT_TRUE(out.events.empty());
}

// The error is prefix_rev_parse_error's text alone, unframed. No add or branch call runs, and the
// player's files stay.
TEST_F(KeepWithStandInGit, AKeepIndexThatCannotBeFoundStopsBeforeTheCommit) {
  answer("rev-parse\t--git-path\tzkv-keep.index", "err\tfatal: not a git repository\nexit\t128\n");
  const Outcome out = keep();
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error, "git rev-parse: fatal: not a git repository");
  EXPECT_FALSE(ran("add"));
  EXPECT_FALSE(ran("branch"));
  EXPECT_TRUE(out.events.empty());
  EXPECT_TRUE(fs::exists(repo / "port" / "new.txt"));
}

TEST_F(KeepWithStandInGit, AFileLeftOutOfTheKeepIndexStopsTheRunAndTheIndexGoes) {
  // The status names what git was told: without the variable for the copy,
  // with the keep index (an absolute path) for the kept commit. The second
  // is no blank in the second column, so it reads as a file left out.
  answer("status\t--porcelain\t--untracked-files=normal", "env\tGIT_INDEX_FILE\n");
  // The inner text is cut out from between the frame's ends and read back as a path. It is
  // compared lexically normalised with the keep index.
  const Outcome out = keep();
  ASSERT_FALSE(out.result);
  const std::string frame_start = "your own changes could not be kept on a branch (a file left out: GIT_INDEX_FILE=";
  const std::string frame_end = "): nothing was changed, the update stops";
  ASSERT_EQ(out.result.error.rfind(frame_start, 0), 0u) << out.result.error;
  ASSERT_TRUE(out.result.error.ends_with(frame_end)) << out.result.error;
  const fs::path given = text_path(
      out.result.error.substr(frame_start.size(), out.result.error.size() - frame_start.size() - frame_end.size()));
  EXPECT_TRUE(given.is_absolute()) << path_text(given);
  EXPECT_EQ(given.lexically_normal(), keep_index().lexically_normal());
  // Unlike the status failure, the stage line is already logged, because this check comes after
  // it.
  EXPECT_EQ(out.log, "update: your own changes (2 commit(s) of your own, 1 changed or new file(s)) are kept on the "
                     "branch " + BRANCH + "\n");
  EXPECT_FALSE(fs::exists(keep_index()));
  EXPECT_FALSE(ran("write-tree"));
  EXPECT_FALSE(ran("branch"));
}

TEST_F(KeepWithStandInGit, AChangeLeftOutOnTheFirstStatusLineIsSeen) {
  // The blank in front of the first line is what says "not in the index".
  answer("status\t--porcelain\t--untracked-files=normal", "outx\t M README.md\\nM  port/a.txt\\n\n");
  const Outcome out = keep();
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error, describe_keep_failure("a file left out:  M README.md"));
  EXPECT_FALSE(fs::exists(keep_index()));
  EXPECT_FALSE(ran("write-tree"));
}

// Cases where the branch exists but the update stops. In each, no event is sent and
// update_kept.txt is not written.
TEST_F(KeepWithStandInGit, FailuresAfterTheBranchNameIt) {
  struct Case {
    const char* name;
    std::string command;
    std::string body;
    std::string error;
    // Tells whether port/new.txt, checked and deleted before the failing step, is still there.
    bool first_left_over_stays;  // port/new.txt, listed first
  };
  const std::vector<Case> cases = {
      {"the left-over listing fails", "status\t--porcelain\t-z", "err\tfatal: unable to read tree\nexit\t128\n",
       describe_update_stop(BRANCH, "fatal: unable to read tree"), true},
      {"a left-over file the branch lacks", "cat-file\t-e\t" + KEPT + ":port/deep/two words.txt", "exit\t1\n",
       describe_update_stop_text(BRANCH, "port/deep/two words.txt is not on the branch: left as it is"), false},
  };
  // Each round starts from the full set of answers, so the previous round's changed answer does
  // not carry over.
  const auto all_well = answers;
  for (const auto& c : cases) {
    answers = all_well;
    answer(c.command, c.body);
    // Restores the file an earlier round may have deleted.
    write_text(repo / "port" / "new.txt", "new\n");
    const Outcome out = keep();
    ASSERT_FALSE(out.result) << c.name;
    EXPECT_EQ(out.result.error, c.error) << c.name;
    EXPECT_EQ(fs::exists(repo / "port" / "new.txt"), c.first_left_over_stays) << c.name;
    EXPECT_EQ(read_text(repo / "port" / "deep" / "two words.txt"), "two\n") << c.name;
    EXPECT_TRUE(out.events.empty()) << c.name;
    EXPECT_FALSE(fs::exists(repo / "port" / "states" / "update_kept.txt")) << c.name;
    // Clears the recorded calls so the next round's checks see only its own commands.
    fs::remove(calls);
  }
}

// Removing the non-empty folder directly first yields the system's exact message, which the error
// must carry unchanged. port/full is listed first, so the run stops before port/new.txt is
// touched.
TEST_F(KeepWithStandInGit, ALeftOverThatCannotBeDeletedNamesThePathAndTheSystemsReason) {
  // A folder with something in it cannot go the way a file goes.
  write_text(repo / "port" / "full" / "inside.txt", "x\n");
  answer("status\t--porcelain\t-z", "outx\t?? port/full\\0?? port/new.txt\\0\n");
  std::error_code expected;
  fs::remove(repo / "port" / "full", expected);
  ASSERT_TRUE(expected);
  const Outcome out = keep();
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error, describe_update_stop_io(BRANCH, "port/full", expected.message()));
  EXPECT_EQ(read_text(repo / "port" / "full" / "inside.txt"), "x\n");
  EXPECT_TRUE(fs::exists(repo / "port" / "new.txt"));
}

// A killed run's keep index and its .lock are removed before the keep starts, and the run then
// goes on as normal.
TEST_F(KeepWithStandInGit, WhatAnInterruptedRunLeftOfTheKeepIndexIsClearedFirst) {
  write_text(keep_index(), "a keep index of a run that was killed");
  fs::path lock = keep_index();
  lock += ".lock";
  write_text(lock, "");
  const Outcome out = keep();
  ASSERT_TRUE(out.result) << out.result.error;
  EXPECT_EQ(out.result->value_or(""), BRANCH);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(keep_index()));
  EXPECT_EQ(read_text(repo / ".git" / "index"), "the real index");
}

// Runs once for the keep index and once for its .lock, each kept open by an UndeletableFile.
TEST_F(KeepWithStandInGit, AKeepIndexLeftoverThatCannotBeDeletedIsNamedAndNothingIsMade) {
  for (const char* suffix : {"", ".lock"}) {
    fs::path left = keep_index();
    left += suffix;
    write_text(left, "");
    std::optional<std::string> not_deleted;
    Outcome out;
    {
      UndeletableFile held(left);
      // Where an open file does not block deletion, the case cannot arise, so the test is skipped.
      if (!held.held()) GTEST_SKIP() << "an open file never stops a deletion here";
      out = keep();
      std::error_code ec;
      // Still inside the hold, removing the file yields the system's message that the expected
      // error is built from, with the path made absolute and normalised.
      fs::remove(left, ec);
      if (ec) not_deleted = ec.message();
    }
    ASSERT_TRUE(not_deleted);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error,
              describe_keep_failure(keep_index_leftover_text(path_text(fs::absolute(left).lexically_normal()), *not_deleted)));
    EXPECT_FALSE(ran("add"));
    EXPECT_FALSE(ran("branch"));
    EXPECT_TRUE(out.events.empty());
    EXPECT_TRUE(fs::exists(repo / "port" / "new.txt"));
    // Once the hold has ended, the leftover and the calls file are removed for the next suffix.
    fs::remove(left);
    fs::remove(calls);
  }
}

}  // namespace
