// Real git repositories for tests: a bare "origin", a publisher's working
// copy that pushes to it, and an install's clone that falls behind. Git is
// the real program found on PATH (native builds only: Wine cannot run it),
// kept away from this machine's own git configuration.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/subprocess.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

struct GitCall {
  bool started = false;      // false: git could not be started (start_error)
  std::string start_error;
  uint32_t exit_code = 0;
  std::string out;           // raw standard output
  std::string err;           // raw standard error
  bool ok() const { return started && exit_code == 0; }
};

// The git program the fixture runs, found on this process's PATH the first
// time it is asked for, so that a test may empty PATH afterwards.
fs::path fixture_git_program();

// The identity of the fixture's own commits (given as "-c" settings on each
// fixture command, so that the code under test never sees it).
inline constexpr const char* FIXTURE_USER_NAME = "Fixture Publisher";
inline constexpr const char* FIXTURE_USER_EMAIL = "publisher@fixture.invalid";

// git -C dir args..., with the fixture's identity.
GitCall git_call(const fs::path& dir, const std::vector<std::string>& args, const std::vector<EnvChange>& env = {});
// The same, expecting success; a failure is a test failure (with git's error)
// and gives an empty text. The output is trimmed of blanks and line ends.
std::string git_ok(const fs::path& dir, const std::vector<std::string>& args);

// Files to write (text) or delete (none), paths relative to the copy with "/".
using FileChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Writes and deletes files under dir (making folders as needed).
void apply_files(const fs::path& dir, const FileChanges& changes);

// For its lifetime, git reads a global configuration file of the fixture's
// own (default branch main, no advice), no system configuration, and no
// identity or repository from the environment.
class GitIsolation {
 public:
  explicit GitIsolation(const fs::path& folder);
  ~GitIsolation();
  GitIsolation(const GitIsolation&) = delete;
  GitIsolation& operator=(const GitIsolation&) = delete;
  const fs::path& global_config() const { return config_; }

 private:
  fs::path config_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// origin (bare), publisher (a working copy that pushes to origin) and repo
// (the install's clone, at install/zendrovar). The first commit holds
// README.md and port/VERSION "1.0.0".
class GitFixture {
 public:
  GitFixture();
  GitFixture(const GitFixture&) = delete;
  GitFixture& operator=(const GitFixture&) = delete;

  const fs::path& root() const { return dir_.path(); }
  const fs::path& origin() const { return origin_; }
  const fs::path& publisher() const { return publisher_; }
  const fs::path& repo() const { return repo_; }
  const fs::path& install_dir() const { return install_; }
  const GitIsolation& isolation() const { return isolation_; }

  // Commits the changes in the publisher and pushes them; the new commit id.
  std::string publish(const FileChanges& changes, const std::string& message);
  // An empty commit, pushed; the new commit id.
  std::string publish_empty(const std::string& message);
  // Commits the changes in any working copy without pushing (an empty
  // commit when there are none); the new commit id.
  std::string commit(const fs::path& copy, const FileChanges& changes, const std::string& message);
  // A further clone of origin under the fixture's folder.
  fs::path clone_origin(const std::string& name);

 private:
  TempDir dir_;
  GitIsolation isolation_;
  fs::path origin_, publisher_, install_, repo_;
};

// The full commit id of rev in the copy (empty text and a test failure when
// there is none).
std::string rev_parse(const fs::path& copy, const std::string& rev);

// Every file, folder and link under dir apart from the top .git folder:
// relative path ("/"-separated) to its content ("<dir>" for folders, "->
// target" for links).
std::map<std::string, std::string> working_files(const fs::path& dir);

// All that a player could lose, as one text to compare before and after:
// HEAD, its branch, the local branches and tags, the stash, the index
// entries, the status with untracked and ignored files, and the bytes of
// every file outside .git. Remote-tracking branches are left out (a fetch
// may move them).
std::string repo_snapshot(const fs::path& copy);
