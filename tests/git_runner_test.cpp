// The git runner with a stand-in git, and the check's text rules. Runs in
// both builds.
#include <gtest/gtest.h>

#include "engine/git.h"
#include "platform/os.h"
#include "support/stand_in_git.h"
#include "support/test_support.h"
#include "platform/text.h"

namespace {

// Each invalid byte comes back as this sequence. In the cases below, "\xff\xfe" gives two of them
// and "\xc3(" gives one, followed by the "(".
const std::string REPLACEMENT = "\xEF\xBF\xBD";

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  for (std::string_view p : split_on(s, '\0')) parts.emplace_back(p);
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

}  // namespace

// The cases pin these rules. On success, the text is stdout trimmed at both ends, and stderr is
// dropped. A script with no exit line succeeds. On failure, the text is the last line of stderr
// after the whole stderr is trimmed, so that line keeps its leading blanks. Blank or missing
// stderr gives "git failed", even when stdout had text. The "outx" and "errx" lines take escapes
// such as \t, \r, \n and \xNN.
TEST(GitRunner, TurnsExitCodesAndOutputIntoOutcomes) {
  struct Case {
    const char* name;
    std::string script;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"output trimmed", "outx\t  hello world \\t\\r\\n\\n\nexit\t0\n", true, "hello world"},
      {"error output dropped on success", "err\twarning: noise\nout\tfine\n", true, "fine"},
      {"empty success", "exit\t0\n", true, ""},
      {"the last error line", "out\tpartial\nerrx\terror: first\\r\\nfatal: the last line\\r\\n\\n\nexit\t128\n",
       false, "fatal: the last line"},
      // The whole error output is trimmed, not the line: its inner blanks stay.
      {"the last line of the trimmed text", "errx\tfatal: one\\n   fatal: padded  \\n\nexit\t1\n", false,
       "   fatal: padded"},
      {"blank error output", "errx\t  \\n\\t\\r\\n\nexit\t1\n", false, "git failed"},
      {"no output at all", "exit\t2\n", false, "git failed"},
      {"output only, then failure", "out\tsomething on stdout\nexit\t3\n", false, "git failed"},
      {"invalid UTF-8 on success", "outx\tcaf\\xc3\\xa9 \\xff\\xfe end\\n\n", true,
       "caf\xc3\xa9 " + REPLACEMENT + REPLACEMENT + " end"},
      {"invalid UTF-8 in the error", "errx\tfatal: bad \\xc3( name\\n\nexit\t1\n", false,
       "fatal: bad " + REPLACEMENT + "( name"},
  };
  StandInGit git;
  TempDir repo;
  for (const auto& c : cases) {
    git.script(c.script);
    const GitOutcome got = run_git(repo.path(), {"status"});
    EXPECT_EQ(got.ok, c.ok) << c.name << ": " << got.text;
    EXPECT_EQ(got.text, c.text) << c.name;
  }
}

// error_output is the whole stderr with the blanks around it trimmed and the inner CRLFs kept.
// text is its last line, and stdout is dropped. On success error_output is empty, even when git
// wrote to stderr.
TEST(GitRunner, KeepsAllOfAFailuresErrorOutputBesideItsLastLine) {
  StandInGit git;
  TempDir repo;
  git.script("out\tignored\nerrx\t\\n fatal: Unable to create '/r/.git/index.lock': File exists.\\r\\n\\r\\n"
             "remove the file manually to continue.\\r\\n\nexit\t128\n");
  const GitOutcome failed = run_git(repo.path(), {"checkout"});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "remove the file manually to continue.");
  EXPECT_EQ(failed.error_output,
            "fatal: Unable to create '/r/.git/index.lock': File exists.\r\n\r\nremove the file manually to continue.");
  git.script("errx\tnoise\nexit\t0\n");
  EXPECT_EQ(run_git(repo.path(), {"status"}).error_output, "");
}

// args0 prints the arguments NUL-separated, and each env line prints NAME=value or "NAME is not
// set". The runner always puts "-C folder" first. The long-paths variants insert "-c
// core.longpaths=true" before the caller's arguments. run_git_with_index does the same and also
// sets GIT_INDEX_FILE. All of them set the two prompt variables.
TEST(GitRunner, GivesTheFolderTheArgumentsAndTheEnvironmentInOrder) {
  StandInGit git;
  TempDir repo;
  git.script("args0\nenv\tGIT_TERMINAL_PROMPT\nenv\tGCM_INTERACTIVE\nenv\tGIT_INDEX_FILE\n");
  const std::string folder = path_text(repo.path());

  // The empty last argument must arrive as an argument of its own, and "two words" as one
  // argument.
  const GitOutcome plain = run_git(repo.path(), {"log", "two words", ""});
  ASSERT_TRUE(plain.ok) << plain.text;
  // The first variable name marks where the argument list ends and the environment lines begin.
  const size_t env_at = plain.text.find("GIT_TERMINAL_PROMPT");
  ASSERT_NE(env_at, std::string::npos);
  EXPECT_EQ(split_nul(plain.text.substr(0, env_at)),
            (std::vector<std::string>{"-C", folder, "log", "two words", ""}));
  EXPECT_EQ(plain.text.substr(env_at),
            "GIT_TERMINAL_PROMPT=0\nGCM_INTERACTIVE=never\nGIT_INDEX_FILE is not set");

  const GitOutcome long_paths = run_git_long_paths(repo.path(), {"status"});
  EXPECT_EQ(split_nul(long_paths.text.substr(0, long_paths.text.find("GIT_TERMINAL_PROMPT"))),
            (std::vector<std::string>{"-C", folder, "-c", "core.longpaths=true", "status"}));

  const fs::path index = repo / "keep.index";
  const GitOutcome indexed = run_git_with_index(repo.path(), index, {"add", "-A"});
  const size_t at = indexed.text.find("GIT_TERMINAL_PROMPT");
  EXPECT_EQ(split_nul(indexed.text.substr(0, at)),
            (std::vector<std::string>{"-C", folder, "-c", "core.longpaths=true", "add", "-A"}));
  EXPECT_EQ(indexed.text.substr(at), "GIT_TERMINAL_PROMPT=0\nGCM_INTERACTIVE=never\nGIT_INDEX_FILE=" +
                                         path_text(index));

  // The untrimmed variant keeps what git wrote.
  git.script("outx\t M first line\\n?? second\\n\n");
  // Unlike run_git, this keeps the leading space and the final newline.
  const GitOutcome raw = run_git_untrimmed(repo.path(), {"status"});
  EXPECT_EQ(raw.text, " M first line\n?? second\n");
}

// Each flood line is 64 bytes with its newline, on both streams: 65536 × 64 bytes is 4 MiB each.
// If one stream were read to its end before the other, the other pipe could fill, and git and the
// runner would wait on each other forever.
TEST(GitRunner, ReadsLargeOutputOnBothStreamsWithoutStalling) {
  StandInGit git;
  TempDir repo;
  constexpr uint64_t LINES = 65536;  // 4 MiB on each stream
  git.script("flood\t" + std::to_string(LINES) + "\n");
  const GitOutcome ok = run_git(repo.path(), {"log"});
  ASSERT_TRUE(ok.ok);
  // The last newline is trimmed, hence LINES × 64 − 1. The last line starts 63 characters before
  // the end.
  EXPECT_EQ(ok.text.size(), LINES * 64 - 1);
  EXPECT_EQ(ok.text.substr(0, 14), "out 000000000 ");
  EXPECT_EQ(ok.text.substr(ok.text.size() - 63, 14), "out 000065535 ");

  git.script("flood\t" + std::to_string(LINES) + "\nexit\t1\n");
  const GitOutcome failed = run_git(repo.path(), {"log"});
  EXPECT_FALSE(failed.ok);
  // On failure only stderr's last line remains: 14 characters of prefix and number plus 49 dots
  // make its 63 characters.
  EXPECT_EQ(failed.text, "err 000065535 " + std::string(49, '.'));
}

// PATH points to an empty folder, so no git can be found. The text must start with the prefix
// (rfind at 0 is a starts-with test) and go on to give a reason.
TEST(GitRunner, WithoutAGitProgramSaysGitCouldNotBeStarted) {
  TempDir empty;
  ScopedEnv path("PATH", path_text(empty.path()));
  const GitOutcome got = run_git(empty.path(), {"status"});
  EXPECT_FALSE(got.ok);
  const std::string prefix = "Git could not be started: ";
  ASSERT_EQ(got.text.rfind(prefix, 0), 0u) << got.text;
  EXPECT_GT(got.text.size(), prefix.size());
}

TEST(GitRunner, FormsTheFailureTextOfARunThatCouldNotStart) {
  // A run that never started gets the prefix in front of its own message.
  const GitOutcome got = git_outcome_of(Result<CapturedRun>::fail("The system cannot find the file specified."));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "Git could not be started: The system cannot find the file specified.");
}

// The current branch reads as "HEAD", so the check fetches main. The plain fetch block after the
// specific one exists so that a fetch of any other branch would get a different error and fail the
// test. The fetch's "Authentication failed" becomes SIGN_IN_TEXT, the hash is cut to 7 characters,
// and no remote hash is filled.
TEST(GitRunner, CheckWithAStandInGitFetchesMainForADetachedHeadAndGivesTheSignInText) {
  StandInGit git;
  TempDir repo;
  git.script(
      "when\t-C\t" + path_text(repo.path()) + "\trev-parse\tHEAD\n"
      "out\t0123456789abcdef0123456789abcdef01234567\n"
      "when\t-C\t" + path_text(repo.path()) + "\tlog\n"
      "out\t2026-03-07\n"
      "when\t-C\t" + path_text(repo.path()) + "\tshow\n"
      "out\t2.3.4\n"
      "when\t-C\t" + path_text(repo.path()) + "\trev-parse\t--abbrev-ref\n"
      "out\tHEAD\n"
      "when\t-C\t" + path_text(repo.path()) + "\tfetch\t--quiet\t--no-tags\torigin\tmain\n"
      "err\tremote: Authentication failed for 'https://example.invalid/'\n"
      "exit\t128\n"
      "when\t-C\t" + path_text(repo.path()) + "\tfetch\n"
      "err\twrong branch fetched\n"
      "exit\t1\n");
  const RepoStatus s = check_repo_status(repo.path());
  EXPECT_TRUE(s.checked);
  EXPECT_EQ(s.local_hash, "0123456");
  EXPECT_EQ(s.local_version, "2.3.4");
  EXPECT_EQ(s.local_date, "2026-03-07");
  EXPECT_EQ(s.error, SIGN_IN_TEXT);
  EXPECT_EQ(s.remote_hash, "");
}

namespace {

// Script lines that answer the git commands of a status check in the folder:
// each block runs only for a command line that begins with its words.
std::string check_block(const fs::path& repo, const std::string& words, const std::string& body) {
  return "when\t-C\t" + path_text(repo) + "\t" + words + "\n" + body;
}

}  // namespace

// A failed show only leaves local_version empty, and the check goes on to fetch the current
// branch, feature. Once the remote branch cannot be resolved, the check stops: its last error line
// becomes error, the local fields stay filled, and every remote and update field stays empty.
TEST(GitRunner, CheckWithAStandInGitStopsAtAnUnreadableRemoteBranch) {
  StandInGit git;
  TempDir repo;
  const std::string local = "89abcdef0123456789abcdef0123456789abcdef";
  git.script(check_block(repo.path(), "rev-parse\tHEAD", "out\t" + local + "\n") +
             check_block(repo.path(), "log\t-1\t--format=%cs\t" + local, "out\t2026-01-02\n") +
             check_block(repo.path(), "show", "err\tfatal: no VERSION there\nexit\t128\n") +
             check_block(repo.path(), "rev-parse\t--abbrev-ref\tHEAD", "out\tfeature\n") +
             check_block(repo.path(), "fetch\t--quiet\t--no-tags\torigin\tfeature", "exit\t0\n") +
             check_block(repo.path(), "rev-parse\t--verify\torigin/feature",
                         "err\tfatal: Needed a single revision\nexit\t128\n"));
  const RepoStatus s = check_repo_status(repo.path());
  EXPECT_TRUE(s.checked);
  EXPECT_EQ(s.error, "fatal: Needed a single revision");
  EXPECT_EQ(s.local_hash, "89abcde");
  EXPECT_EQ(s.local_version, "");
  EXPECT_EQ(s.local_date, "2026-01-02");
  EXPECT_EQ(s.remote_hash, "");
  EXPECT_EQ(s.remote_version, "");
  EXPECT_FALSE(s.update_available);
  EXPECT_EQ(s.new_commit_count, 0u);
  EXPECT_TRUE(s.new_commits.empty());
}

// An error from merge-base is not taken to mean the remote is already contained, so the update is
// still offered. The count "+12" reads as 12. The remote VERSION has its CRLF trimmed. In the
// listing, the plain version commit is left out and each tab becomes two spaces.
TEST(GitRunner, CheckWithAStandInGitCountsAndListsWhenTheAncestorTestFails) {
  StandInGit git;
  TempDir repo;
  const std::string local = "1111111111111111111111111111111111111111";
  const std::string remote = "2222222222222222222222222222222222222222";
  const std::string range = local + ".." + remote;
  git.script(check_block(repo.path(), "rev-parse\tHEAD", "out\t" + local + "\n") +
             check_block(repo.path(), "log\t-1\t--format=%cs\t" + local, "out\t2026-01-02\n") +
             // Without a port folder on disk the version file is read at the top.
             check_block(repo.path(), "show\t" + local + ":VERSION", "out\t1.0.0\n") +
             check_block(repo.path(), "show\t" + remote + ":VERSION", "outx\t2.0.0\\r\\n\n") +
             check_block(repo.path(), "rev-parse\t--abbrev-ref\tHEAD", "out\tmain\n") +
             check_block(repo.path(), "fetch\t--quiet\t--no-tags\torigin\tmain", "exit\t0\n") +
             check_block(repo.path(), "rev-parse\t--verify\torigin/main", "out\t" + remote + "\n") +
             // Not git's answer "no" but an error: the update is offered all the same.
             check_block(repo.path(), "merge-base\t--is-ancestor\t" + remote + "\t" + local,
                         "err\tfatal: bad object\nexit\t128\n") +
             check_block(repo.path(), "rev-list\t--count\t" + range, "out\t+12\n") +
             check_block(repo.path(), "log\t--no-merges\t-n\t40\t--format=%h%x09%s\t" + range,
                         "outx\tb2b2b2b\\tthe newest\\na1a1a1a\\tversion 2.0.0\\nc3c3c3c\\tolder\\n\n"));
  const RepoStatus s = check_repo_status(repo.path());
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.local_hash, "1111111");
  EXPECT_EQ(s.local_version, "1.0.0");
  EXPECT_EQ(s.remote_hash, "2222222");
  EXPECT_EQ(s.remote_version, "2.0.0");
  EXPECT_TRUE(s.update_available);
  EXPECT_EQ(s.new_commit_count, 12u);
  EXPECT_EQ(s.new_commits, (std::vector<std::string>{"b2b2b2b  the newest", "c3c3c3c  older"}));
}

// A version is exactly three non-empty dot-separated groups of ASCII digits, and leading zeros are
// allowed. Signs, prefixes, suffixes and surrounding whitespace are all rejected. In the last
// rejected case the first group is not ASCII digits.
TEST(GitTexts, VersionsAreThreeGroupsOfDigits) {
  for (const char* yes : {"1.2.3", "10.0.07", "0.0.0", "123456.7.8"}) EXPECT_TRUE(is_version_text(yes)) << yes;
  for (const char* no : {"", "1.2", "1.2.3.4", "1..3", ".1.2", "1.2.", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3\n",
                         "+1.2.3", "-1.2.3", "1.2.a", "1.2.3-rc1", "\xd9\xa1.2.3"}) {
    EXPECT_FALSE(is_version_text(no)) << no;
  }
}

// The key must be quoted and match case exactly, and only the first occurrence counts. Its value
// is the next quoted string, trimmed. A blank, unquoted or unterminated value gives nullopt, and
// so does one that begins like a command-line option. That keeps it from ever reaching git as an
// option.
TEST(GitTexts, TheSetUpAtValueIsFoundByTextSearch) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"{\"SetUpAt\": \"abc123\"}", "abc123"},
      {"{\"SetUpAt\":\"  abc123\t\"}", "abc123"},
      {"{\"Other\": \"x\", \"SetUpAt\": \"first\", \"SetUpAt\": \"second\"}", "first"},
      {"{\"SetUpAt\": \"   \"}", std::nullopt},
      {"{\"SetUpAt\": \"\"}", std::nullopt},
      {"{\"SetUpAt\": 12}", std::nullopt},
      {"{\"SetUpAt\": \"open", std::nullopt},
      {"{\"setupat\": \"abc\"}", std::nullopt},
      {"{SetUpAt: \"abc\"}", std::nullopt},
      {"{\"SetUpAt\": \"--output=x\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(setup_commit_from_text(text), expected) << text;
  // The text between the key and the quote is not looked at.
  EXPECT_EQ(setup_commit_from_text("{\"SetUpAt\" = nonsense, \"v\"}"), "v");
}

// The markers are case-sensitive: lowercase "authentication failed" is returned unchanged, like
// any other error.
TEST(GitTexts, ASignInIsRecognisedByItsMarkers) {
  for (const char* e : {"fatal: could not read Username for 'https://x': terminal prompts disabled",
                        "fatal: Authentication failed for 'https://x/'", "terminal prompts disabled"}) {
    EXPECT_EQ(fetch_error_text(e), SIGN_IN_TEXT) << e;
  }
  for (const char* e : {"fatal: unable to access 'https://x/': Could not resolve host: x",
                        "fatal: authentication failed", "git failed"}) {
    EXPECT_EQ(fetch_error_text(e), e) << e;
  }
}

// Lines without a tab are dropped. Only the first tab splits hash from subject, and it becomes two
// spaces. Sync subjects and the exact "version 1.4.0" are skipped. The first three aaa lines
// survive plus twelve bbb lines, which fills NEW_COMMITS_MAX: lines[14] is bbb1012, and bbb1013
// onwards is cut.
TEST(GitTexts, ChangeLinesSkipSyncAndVersionCommitsAndStopAtFifteen) {
  std::string log;
  log += "aaa1111\tport: sync from the working copy\n";
  log += "aaa2222\tversion 1.4.0\n";
  log += "no tab on this line\n";
  log += "aaa3333\tversion 1.4.0 fix\n";
  log += "aaa4444\ta subject\twith a tab\n";
  for (int i = 0; i < 20; ++i) log += "bbb" + std::to_string(1000 + i) + "\tchange " + std::to_string(i) + "\n";
  const auto lines = change_lines_from_log(log);
  ASSERT_EQ(lines.size(), NEW_COMMITS_MAX);
  EXPECT_EQ(lines[0], "aaa3333  version 1.4.0 fix");
  EXPECT_EQ(lines[1], "aaa4444  a subject\twith a tab");
  EXPECT_EQ(lines[2], "bbb1000  change 0");
  EXPECT_EQ(lines[14], "bbb1012  change 12");
  EXPECT_TRUE(change_lines_from_log("").empty());
}
