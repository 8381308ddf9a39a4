// The repository status and update check against real git: a bare origin,
// a publisher that pushes to it and an install's clone that falls behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/channel.h"
#include "engine/git.h"
#include "engine/git_locks.h"
#include "platform/os.h"
#include "support/git_fixture.h"
#include "support/test_support.h"
#include "platform/text.h"

namespace {

// The status fields hold seven-character hashes.
std::string short7(const std::string& id) { return id.substr(0, 7); }

// %cs is the short commit date, YYYY-MM-DD, which is why the date is 10 characters long.
std::string commit_date(const fs::path& repo, const std::string& rev) {
  return git_ok(repo, {"log", "-1", "--format=%cs", rev});
}

void expect_no_update(const RepoStatus& s) {
  EXPECT_TRUE(s.checked);
  EXPECT_EQ(s.error, "");
  EXPECT_FALSE(s.update_available);
  EXPECT_EQ(s.new_commit_count, 0u);
  EXPECT_TRUE(s.new_commits.empty());
}

}  // namespace

TEST(RepoStatusCheck, UpToDateFillsBothSidesAndOffersNothing) {
  GitFixture fx;
  const std::string head = rev_parse(fx.repo(), "HEAD");
  const RepoStatus s = check_repo_status(fx.repo());
  expect_no_update(s);
  EXPECT_EQ(s.local_hash, short7(head));
  EXPECT_EQ(s.remote_hash, short7(head));
  EXPECT_EQ(s.local_version, "1.0.0");
  EXPECT_EQ(s.remote_version, "1.0.0");
  EXPECT_EQ(s.local_date, commit_date(fx.repo(), head));
  EXPECT_EQ(s.local_date.size(), 10u);
}

// The remote commit is an ancestor of the local one, so there is no update although the two
// differ. Each side's version is read at its own commit.
TEST(RepoStatusCheck, AnInstallAheadOfTheRemoteHasNoUpdate) {
  GitFixture fx;
  const std::string remote = rev_parse(fx.repo(), "HEAD");
  const std::string local = fx.commit(fx.repo(), {{"port/VERSION", "1.1.0\n"}}, "a change of my own");
  const RepoStatus s = check_repo_status(fx.repo());
  expect_no_update(s);
  EXPECT_EQ(s.local_hash, short7(local));
  EXPECT_EQ(s.remote_hash, short7(remote));
  EXPECT_EQ(s.local_version, "1.1.0");
  EXPECT_EQ(s.remote_version, "1.0.0");
}

// Git's own --short abbreviation is compared here because it may be longer than seven characters.
// The list runs newest first, so new_commits[k] is "change 60 − k".
TEST(RepoStatusCheck, SixtyNewCommitsAreCountedAndTheNewestFifteenListed) {
  GitFixture fx;
  const std::string before = rev_parse(fx.repo(), "HEAD");
  std::vector<std::string> ids;
  for (int i = 1; i <= 59; ++i) ids.push_back(fx.commit(fx.publisher(), {}, "change " + std::to_string(i)));
  ids.push_back(fx.publish({{"port/VERSION", "1.4.0\n"}}, "change 60"));

  const RepoStatus s = check_repo_status(fx.repo());
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.update_available);
  EXPECT_EQ(s.new_commit_count, 60u);
  EXPECT_EQ(s.remote_version, "1.4.0");
  EXPECT_EQ(s.local_version, "1.0.0");
  ASSERT_EQ(s.new_commits.size(), NEW_COMMITS_MAX);
  for (size_t k = 0; k < NEW_COMMITS_MAX; ++k) {
    const std::string& id = ids[ids.size() - 1 - k];
    const std::string abbrev = git_ok(fx.publisher(), {"rev-parse", "--short", id});
    EXPECT_EQ(s.new_commits[k], abbrev + "  change " + std::to_string(60 - k)) << k;
  }
  // The fetch is the only change the check makes: the branch stays put.
  EXPECT_EQ(rev_parse(fx.repo(), "HEAD"), before);
  EXPECT_EQ(rev_parse(fx.repo(), "origin/main"), ids.back());
}

// The count includes every commit: eight subjects, "side work" and the merge, making ten. The
// expected list is written out by hand.
TEST(RepoStatusCheck, SyncAndPlainVersionCommitsAreCountedButNotListed) {
  GitFixture fx;
  const std::vector<std::pair<std::string, bool>> subjects = {
      {"port: sync from the working copy", false},
      {"port: sync from the working copy (textures)", false},
      {"port: sync from the working", true},
      {"version 1.4.0", false},
      {"version 1.4.0 fix", true},
      {"version 1.4", true},
      {"Version 1.4.0", true},
      {"a plain change", true},
  };
  for (const auto& [subject, shown] : subjects) fx.commit(fx.publisher(), {}, subject);
  // A merge is counted but never listed.
  git_ok(fx.publisher(), {"checkout", "-q", "-b", "side", "HEAD~1"});
  fx.commit(fx.publisher(), {{"side.txt", "x\n"}}, "side work");
  git_ok(fx.publisher(), {"checkout", "-q", "main"});
  git_ok(fx.publisher(), {"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  git_ok(fx.publisher(), {"push", "-q", "origin", "main"});

  const RepoStatus s = check_repo_status(fx.repo());
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.update_available);
  EXPECT_EQ(s.new_commit_count, subjects.size() + 2);
  std::vector<std::string> listed_subjects;
  for (const auto& line : s.new_commits) {
    const size_t at = line.find("  ");
    ASSERT_NE(at, std::string::npos) << line;
    listed_subjects.push_back(line.substr(at + 2));
  }
  // Commits of the same second on two sides of a merge have no fixed order.
  std::vector<std::string> expected = {"side work", "a plain change", "Version 1.4.0", "version 1.4",
                                       "version 1.4.0 fix", "port: sync from the working"};
  // Sorting both lists makes the comparison independent of git's order.
  std::sort(listed_subjects.begin(), listed_subjects.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed_subjects, expected);
}

// The hash comes from the SetUpAt text alone. The copy lacks that commit, so the version, date,
// count and list stay empty while the update is still offered.
TEST(RepoStatusCheck, ASetUpAtCommitTheCopyLacksStillOffersTheUpdate) {
  GitFixture fx;
  fx.publish_empty("newer");
  const std::string missing = "0123456789abcdef0123456789abcdef01234567";
  write_text(fx.repo() / ".setup.json", "{\n  \"SetUpAt\": \"" + missing + "\",\n  \"Other\": 1\n}\n");
  const RepoStatus s = check_repo_status(fx.repo());
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.local_hash, "0123456");
  EXPECT_EQ(s.local_version, "");
  EXPECT_EQ(s.local_date, "");
  EXPECT_EQ(s.remote_hash, short7(rev_parse(fx.repo(), "origin/main")));
  EXPECT_TRUE(s.update_available);
  EXPECT_EQ(s.new_commit_count, 0u);
  EXPECT_TRUE(s.new_commits.empty());
}

// SetUpAt replaces HEAD as the local side. The version is therefore read at the set-up commit
// (1.0.0), and only the one later commit is counted.
TEST(RepoStatusCheck, TheSetUpAtCommitIsTheLocalSideWhenGiven) {
  GitFixture fx;
  const std::string set_up_at = rev_parse(fx.repo(), "HEAD");
  fx.publish({{"port/VERSION", "1.1.0\n"}}, "one");
  // The copy was pulled, but the game was never rebuilt from it.
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
  write_text(fx.repo() / ".setup.json", "{\"SetUpAt\":\"  " + set_up_at + "\t\"}");
  const RepoStatus s = check_repo_status(fx.repo());
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.local_hash, short7(set_up_at));
  EXPECT_EQ(s.local_version, "1.0.0");
  EXPECT_EQ(s.remote_version, "1.1.0");
  EXPECT_TRUE(s.update_available);
  EXPECT_EQ(s.new_commit_count, 1u);
  ASSERT_EQ(s.new_commits.size(), 1u);
  EXPECT_EQ(s.new_commits[0].substr(s.new_commits[0].find("  ")), "  one");
}

// Each invalid value falls back to HEAD. The last check shows that "--output=stolen" never reached
// git as an option, because no file of that name was written.
TEST(RepoStatusCheck, ABlankMissingOrOptionLikeSetUpAtFallsBackToHead) {
  GitFixture fx;
  const std::string head = rev_parse(fx.repo(), "HEAD");
  for (const std::string json : {"{\"SetUpAt\": \"   \"}", "{\"SetUpAt\": \"\"}", "{\"SetUpAt\": 12}",
                                 "{\"setupat\": \"abc\"}", "{\"SetUpAt\": \"--output=stolen\"}"}) {
    write_text(fx.repo() / ".setup.json", json);
    const RepoStatus s = check_repo_status(fx.repo());
    expect_no_update(s);
    EXPECT_EQ(s.local_hash, short7(head)) << json;
  }
  EXPECT_FALSE(fs::exists(fx.repo() / "stolen"));
}

TEST(RepoStatusCheck, ADetachedHeadChecksMain) {
  GitFixture fx;
  git_ok(fx.repo(), {"checkout", "-q", "--detach", "HEAD"});
  const std::string newer = fx.publish_empty("newer");
  const RepoStatus s = check_repo_status(fx.repo());
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.remote_hash, short7(newer));
  EXPECT_TRUE(s.update_available);
  EXPECT_EQ(s.new_commit_count, 1u);
}

// Whether port/VERSION or the top VERSION is read depends on the working tree having a port
// folder, not on the revision. A port folder without the file therefore gives "", even though a
// top VERSION exists. read_version_at must agree with the check.
TEST(RepoStatusCheck, TheVersionFileIsReadAtTheRevisionFromPortOrTop) {
  struct Case {
    const char* name;
    bool port_folder;        // the working tree has a port folder
    FileChanges files;       // the published commit's files
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"port with a line end", true, {{"port/VERSION", "1.4.0\n"}}, "1.4.0"},
      {"top without port", false, {{"VERSION", "1.2.3\r\n"}, {"port/VERSION", std::nullopt}}, "1.2.3"},
      {"two groups", false, {{"VERSION", "1.2\n"}, {"port/VERSION", std::nullopt}}, ""},
      {"a letter in front", false, {{"VERSION", "v1.2.3\n"}, {"port/VERSION", std::nullopt}}, ""},
      {"four groups", true, {{"port/VERSION", "1.2.3.4\n"}}, ""},
      {"leading zeros", true, {{"port/VERSION", "10.0.07"}}, "10.0.07"},
      {"port folder without the file", true, {{"VERSION", "2.0.0\n"}, {"port/VERSION", std::nullopt}, {"port/x", "x"}},
       ""},
  };
  for (const auto& c : cases) {
    GitFixture fx;
    fx.publish(c.files, "release");
    if (c.port_folder) {
      fs::create_directories(fx.repo() / "port");
    } else {
      fs::remove_all(fx.repo() / "port");
    }
    const RepoStatus s = check_repo_status(fx.repo());
    EXPECT_EQ(s.error, "") << c.name;
    EXPECT_EQ(s.remote_version, c.expected) << c.name;
    EXPECT_EQ(read_version_at(fx.repo(), "origin/main").value_or(""), c.expected) << c.name;
  }
}

// The check's error must be exactly the last line of the same fetch's trimmed stderr. The local
// fields are still filled.
TEST(RepoStatusCheck, AnUnreachableOriginGivesGitsLastErrorLineAndKeepsTheLocalFields) {
  GitFixture fx;
  const fs::path gone = fx.root() / "no-such-origin.git";
  git_ok(fx.repo(), {"remote", "set-url", "origin", path_text(gone)});
  GitCall direct = git_call(fx.repo(), {"fetch", "--quiet", "--no-tags", "origin", "main"});
  ASSERT_TRUE(direct.started);
  ASSERT_NE(direct.exit_code, 0u);

  const RepoStatus s = check_repo_status(fx.repo());
  EXPECT_TRUE(s.checked);
  EXPECT_FALSE(s.error.empty());
  EXPECT_EQ(s.error, std::string(last_line(std::string(trim_unicode(direct.err)))));
  EXPECT_EQ(s.local_hash, short7(rev_parse(fx.repo(), "HEAD")));
  EXPECT_EQ(s.local_version, "1.0.0");
  EXPECT_FALSE(s.local_date.empty());
  EXPECT_EQ(s.remote_hash, "");
  EXPECT_EQ(s.remote_version, "");
  EXPECT_FALSE(s.update_available);
}

// The error joins git's last line and the lock text with a space and keeps them on one line. The
// check leaves the lock in place, and once it is removed the same check succeeds.
TEST(RepoStatusCheck, ALockLeftByAnInterruptedFetchIsNamedOnTheErrorsLine) {
  GitFixture fx;
  const std::string newest = fx.publish_empty("newer");
  const fs::path lock = fx.repo() / ".git" / "refs" / "remotes" / "origin" / "main.lock";
  write_text(lock, "");
  const RepoStatus s = check_repo_status(fx.repo());
  EXPECT_EQ(s.error, "remove the file manually to continue. " + git_lock_text(path_text(lock)));
  EXPECT_EQ(s.error.find('\n'), std::string::npos);
  EXPECT_EQ(s.remote_hash, "");
  EXPECT_TRUE(fs::exists(lock));
  fs::remove(lock);
  const RepoStatus after = check_repo_status(fx.repo());
  EXPECT_EQ(after.error, "");
  EXPECT_EQ(after.remote_hash, short7(newest));
  EXPECT_TRUE(after.update_available);
}

namespace {

// A web server on the loopback address that answers every request with 401,
// the way a host that wants a sign-in answers git.
class SignInServer {
 public:
  // Binding port 0 lets the system pick a free port, and getsockname reads it back. If socket,
  // bind or listen fails, port_ stays 0 and no thread starts, which the test's ASSERT catches. The
  // thread starts only after port_ is set.
  SignInServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) return;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // serve polls in 50 ms slices, so it sees stop_ soon after it is set. The socket is closed only
  // after the join, once the thread can no longer use it.
  ~SignInServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  // A request is read until the end of its headers, 64 KiB, ten seconds or a stop, whichever comes
  // first. Every connection counts as a request and gets the same 401, then is closed.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
             std::chrono::steady_clock::now() < until && !stop_) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 50) <= 0) continue;
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      ++requests_;
      const std::string answer =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"port\"\r\n"
          "Content-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace

// The proxy variables are cleared and no_proxy covers the loopback, so git connects straight to
// the server. At least one request must arrive, proving the sign-in text came from a real 401.
TEST(RepoStatusCheck, AnOriginThatWantsASignInGivesTheSignInText) {
  GitFixture fx;
  SignInServer server;
  ASSERT_NE(server.port(), 0);
  ScopedEnv no_proxy("no_proxy", std::string("127.0.0.1,localhost"));
  ScopedEnv http_proxy("http_proxy", std::nullopt);
  ScopedEnv all_proxy("ALL_PROXY", std::nullopt);
  git_ok(fx.repo(), {"remote", "set-url", "origin",
                     "http://127.0.0.1:" + std::to_string(server.port()) + "/zendrovar.git"});
  const RepoStatus s = check_repo_status(fx.repo());
  EXPECT_GE(server.requests(), 1);
  EXPECT_EQ(s.error, SIGN_IN_TEXT);
  EXPECT_EQ(s.local_version, "1.0.0");
  EXPECT_EQ(s.remote_hash, "");

  // What git itself said: the runner's prompt settings made it give up.
  GitOutcome direct = run_git(fx.repo(), {"fetch", "--quiet", "--no-tags", "origin", "main"});
  ASSERT_FALSE(direct.ok);
  EXPECT_NE(direct.text.find("could not read Username"), std::string::npos) << direct.text;
}

// Without git and without SetUpAt, nothing local can be read, so the whole repository counts as
// unreadable. With SetUpAt, the hash comes from the file alone, and the error names the failed
// start with ENOENT's text.
TEST(RepoStatusCheck, WithoutGitTheCheckSaysWhy) {
  GitFixture fx;
  const std::string head = rev_parse(fx.repo(), "HEAD");
  {
    ScopedEnv empty_path("PATH", std::string(""));
    const RepoStatus s = check_repo_status(fx.repo());
    EXPECT_TRUE(s.checked);
    EXPECT_EQ(s.error, REPO_UNREADABLE_TEXT);
    EXPECT_EQ(s.local_hash, "");
    EXPECT_EQ(s.local_version, "");
    EXPECT_EQ(s.local_date, "");
  }
  write_text(fx.repo() / ".setup.json", "{\"SetUpAt\": \"" + head + "\"}");
  {
    ScopedEnv empty_path("PATH", std::string(""));
    const RepoStatus s = check_repo_status(fx.repo());
    EXPECT_EQ(s.error, "Git could not be started: " + system_error_text(ENOENT));
    EXPECT_EQ(s.local_hash, short7(head));
    EXPECT_EQ(s.local_version, "");
    EXPECT_EQ(s.local_date, "");
    EXPECT_FALSE(s.update_available);
  }
}

// A folder that is not a git repository gives the same unreadable text.
TEST(RepoStatusCheck, AFolderThatIsNoRepositoryCannotBeRead) {
  TempDir dir;
  const RepoStatus s = check_repo_status(dir.path());
  EXPECT_TRUE(s.checked);
  EXPECT_EQ(s.error, REPO_UNREADABLE_TEXT);
}

// The thread sends exactly one record and then closes the channel, so a second recv gives nothing.
// When the receiver is already gone, the send goes nowhere, yet the thread still ends, so the join
// returns.
TEST(RepoStatusCheck, TheThreadSendsOneRecordAndEndsQuietlyWhenNobodyListens) {
  GitFixture fx;
  fx.publish_empty("newer");
  {
    auto [tx, rx] = make_channel<RepoStatus>();
    std::thread t(check_repo_status_thread, std::move(tx), fx.repo());
    t.join();
    auto got = rx.recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->checked);
    EXPECT_TRUE(got->update_available);
    EXPECT_FALSE(rx.recv().has_value());  // exactly one, then closed
  }
  {
    auto [tx, rx] = make_channel<RepoStatus>();
    { Receiver<RepoStatus> gone = std::move(rx); }
    std::thread t(check_repo_status_thread, std::move(tx), fx.repo());
    t.join();  // ends although the record goes nowhere
  }
}

// An alias that runs env shows the variables git's child processes receive. Wrapping the output in
// newlines lets a whole-line search match the first and last lines too. With an index path, git
// writes that separate file instead of the repository's own index.
TEST(GitRunnerPosix, RunsInTheFolderAndGivesGitsOwnErrorLine) {
  GitFixture fx;
  GitOutcome top = run_git(fx.repo(), {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(top.ok) << top.text;
  EXPECT_EQ(fs::path(top.text), fx.repo());
  GitOutcome bad = run_git(fx.repo(), {"rev-parse", "--verify", "no-such-branch"});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "fatal: Needed a single revision");
  // The extra variable reaches git, and long paths sit in front.
  GitOutcome env = run_git(fx.repo(), {"var", "GIT_EDITOR"}, GitEnvVar{"GIT_EDITOR", "my-editor"});
  EXPECT_EQ(env.text, "my-editor");
  GitOutcome lp = run_git_long_paths(fx.repo(), {"config", "--get", "core.longpaths"});
  EXPECT_EQ(lp.text, "true");
  // Neither git nor its credential manager may ask for a sign-in.
  GitOutcome env_seen = run_git(fx.repo(), {"-c", "alias.show-env=!env", "show-env"});
  ASSERT_TRUE(env_seen.ok) << env_seen.text;
  const std::string lines = "\n" + env_seen.text + "\n";
  EXPECT_NE(lines.find("\nGIT_TERMINAL_PROMPT=0\n"), std::string::npos);
  EXPECT_NE(lines.find("\nGCM_INTERACTIVE=never\n"), std::string::npos);
  const fs::path index = fx.root() / "other.index";
  GitOutcome idx = run_git_with_index(fx.repo(), index, {"read-tree", "HEAD"});
  ASSERT_TRUE(idx.ok) << idx.text;
  EXPECT_TRUE(fs::exists(index));
}
