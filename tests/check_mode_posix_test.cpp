// --check as a script runs it: the real program against real git
// repositories (a bare origin, a publisher and the install's clone), its
// text on standard output or in the --out file, and its exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/subprocess.h"
#include "platform/text.h"
#include "support/git_fixture.h"
#include "support/test_support.h"

namespace {

// The first seven characters of a full commit id, as --check prints it in brackets.
std::string short7(const std::string& id) { return id.substr(0, 7); }

// %cs is git's committer date in short YYYY-MM-DD form.
std::string commit_date(const fs::path& repo, const std::string& rev) {
  return git_ok(repo, {"log", "-1", "--format=%cs", rev});
}

// Each test gets fresh repositories from GitFixture and a temporary home for the program's user
// folders.
class CheckMode : public ::testing::Test {
 protected:
  GitFixture fx;
  TempDir home;

  // zkv-setup with the arguments, run to its end; the environment is this
  // test's (the fixture's git isolation) with the user's folders in home.
  CapturedRun run(const std::vector<std::string>& args) {
    ProcessLaunch launch;
    launch.program = path_text(built_program("zkv-setup"));
    launch.args = args;
    launch.env = {{"LOCALAPPDATA", path_text(home / "local")}, {"USERPROFILE", path_text(home.path())}};
    const auto result = run_captured(launch);
    EXPECT_TRUE(result) << result.error;
    return result ? *result : CapturedRun{};
  }
  // The --check arguments for the fixture's install folder, followed by any extra ones.
  std::vector<std::string> check(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--check", "--folder", path_text(fx.install_dir())};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The first line --check prints for the install's current commit: v1.0.0, its commit date and
  // its seven-character id.
  std::string version_line() const {
    const std::string head = rev_parse(fx.repo(), "HEAD");
    return "version v1.0.0 (" + commit_date(fx.repo(), head) + ") [" + short7(head) + "]\n";
  }
};

}  // namespace

TEST_F(CheckMode, UpToDate) {
  const CapturedRun r = run(check());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out, version_line() + "up to date\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CheckMode, AnUpdateWithItsChangeLines) {
  const std::string a = fx.publish({{"notes.txt", "a\n"}}, "faster loading");
  const std::string b = fx.publish_empty("fix the jet bike's shadow");
  const std::string c = fx.publish({{"port/VERSION", "1.1.0\n"}}, "more save slots");
  const std::string expected_version = version_line();
  const CapturedRun r = run(check());
  // Exit code 10 means an update is available; its commits follow newest first, each with git's
  // own short id, which may be longer than seven characters.
  EXPECT_EQ(r.exit_code, 10u) << r.err;
  auto abbrev = [&](const std::string& id) { return git_ok(fx.publisher(), {"rev-parse", "--short", id}); };
  EXPECT_EQ(r.out, expected_version + "update available: v1.1.0 (3 commits) [" + short7(c) + "]\n" +
                       "  " + abbrev(c) + "  more save slots\n" +
                       "  " + abbrev(b) + "  fix the jet bike's shadow\n" +
                       "  " + abbrev(a) + "  faster loading\n");
}

TEST_F(CheckMode, TheCountCanExceedTheListedLines) {
  // Seventeen commits made in the publisher plus one published with them: the count says 18 while
  // only 15 lines are listed.
  for (int i = 1; i <= 17; ++i) fx.commit(fx.publisher(), {}, "change " + std::to_string(i));
  const std::string last = fx.publish_empty("change 18");
  const CapturedRun r = run(check());
  EXPECT_EQ(r.exit_code, 10u) << r.err;
  const std::vector<std::string_view> lines = split_on(r.out, '\n');
  // The version line, the update line, 15 listed commits and the empty piece after the final line
  // feed.
  ASSERT_EQ(lines.size(), 2u + 15u + 1u) << r.out;  // the last split is the empty rest
  EXPECT_EQ(lines[1], "update available: v1.0.0 (18 commits) [" + short7(last) + "]");
  for (size_t i = 2; i < 17; ++i) EXPECT_EQ(lines[i].substr(0, 2), "  ") << lines[i];
  EXPECT_EQ(lines.back(), "");
}

TEST_F(CheckMode, AnUnreachableRemote) {
  git_ok(fx.repo(), {"remote", "set-url", "origin", path_text(fx.root() / "no-such-origin.git")});
  // The error of the same fetch run directly; its last line, trimmed, is what --check must show.
  const GitCall direct = git_call(fx.repo(), {"fetch", "--quiet", "--no-tags", "origin", "main"});
  ASSERT_NE(direct.exit_code, 0u);
  const CapturedRun r = run(check());
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_EQ(r.out, version_line() + "could not check: " +
                       std::string(last_line(std::string(trim_unicode(direct.err)))) + "\n");
}

TEST_F(CheckMode, AFolderWithoutARepository) {
  const CapturedRun r = run({"--check", "--folder", path_text(home / "empty")});
  EXPECT_EQ(r.exit_code, 1u);
  // Without a readable repository the version line keeps empty parentheses and brackets, and the
  // exit code is 1.
  EXPECT_EQ(r.out, "version an earlier build () []\n"
                   "could not check: this folder's copy of the repository cannot be read\n");
}

TEST_F(CheckMode, TheRepositoryFolderIsNamedByRepo) {
  // A second clone under another name beside the first, one commit behind
  // where the first is two; --repo picks it.
  fx.publish_empty("first");
  const fs::path fork = fx.install_dir() / "fork";
  git_ok(fx.root(), {"clone", "-q", path_text(fx.origin()), path_text(fork)});
  fx.publish_empty("newer");
  const CapturedRun r = run(check({"--repo", "https://example.invalid/someone/fork.git"}));
  EXPECT_EQ(r.exit_code, 10u) << r.out << r.err;
  // "(1 commits)" only matches the fork, which is one behind; the first clone is two behind.
  EXPECT_NE(r.out.find("(1 commits)"), std::string::npos) << r.out;
}

TEST_F(CheckMode, OutWritesTheTextToTheFileInstead) {
  fx.publish({{"port/VERSION", "1.1.0\n"}}, "more save slots");
  const CapturedRun to_stdout = run(check());
  ASSERT_EQ(to_stdout.exit_code, 10u);

  const fs::path out = home / "status.txt";
  // A longer old file, so the equality below shows it is truncated rather than written over from
  // its start.
  write_text(out, "an older status that is longer than the new one, so that a leftover tail would show\n"
                  "line\nline\nline\n");
  const CapturedRun to_file = run(check({"--out", path_text(out)}));
  EXPECT_EQ(to_file.exit_code, 10u);
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(read_text(out), to_stdout.out);

  // The last --out wins: one at the end means standard output again.
  const CapturedRun back = run(check({"--out", path_text(out), "--out"}));
  EXPECT_EQ(back.exit_code, 10u);
  EXPECT_EQ(back.out, to_stdout.out);
}

TEST_F(CheckMode, AnOutFileThatCannotBeWrittenChangesNothing) {
  struct Case {
    const char* name;
    fs::path out;
  };
  fs::create_directories(home / "a folder");
  for (const Case& c : {Case{"a missing folder", home / "missing" / "status.txt"},
                        Case{"a folder itself", home / "a folder"}}) {
    const CapturedRun up_to_date = run(check({"--out", path_text(c.out)}));
    EXPECT_EQ(up_to_date.exit_code, 0u) << c.name;
    // Neither standard output nor standard error gets the text, and the exit code still reports up
    // to date.
    EXPECT_EQ(up_to_date.out, "") << c.name << ": the text goes nowhere";
    EXPECT_EQ(up_to_date.err, "") << c.name;
  }
  // Nothing is created: no missing folder, and no file inside the existing folder.
  EXPECT_FALSE(fs::exists(home / "missing"));
  EXPECT_TRUE(fs::is_empty(home / "a folder"));

  git_ok(fx.repo(), {"remote", "set-url", "origin", path_text(fx.root() / "gone.git")});
  const CapturedRun failed = run(check({"--out", path_text(home / "missing" / "status.txt")}));
  // The failed check still exits 1 though its text could not be written.
  EXPECT_EQ(failed.exit_code, 1u);
  EXPECT_EQ(failed.out, "");
}
