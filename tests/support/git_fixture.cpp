/*
 * Runs git for tests in a controlled setting. git_call starts the git found once by
 * fixture_git_program, with a fixed user name and email and terminal prompts off, and reports the
 * outcome; git_ok turns any failure into a test failure. GitIsolation writes a private global
 * config and clears git variables for its life. GitFixture builds a bare origin, a publisher clone
 * that pushes to it and an installed clone. repo_snapshot and working_files render a clone's state
 * as text for comparison.
 */
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <system_error>

#include "platform/os.h"
#include "platform/text.h"

fs::path fixture_git_program() {
  // Looked up once per process. When find_program finds no git, the bare name "git" is kept, so
  // the start error later reports the failure.
  static const fs::path program = [] {
    ProcessLaunch launch;
    launch.program = "git";
    return find_program(launch).value_or(fs::path("git"));
  }();
  return program;
}

GitCall git_call(const fs::path& dir, const std::vector<std::string>& args, const std::vector<EnvChange>& env) {
  ProcessLaunch launch;
  launch.program = path_text(fixture_git_program());
  // -C runs git in dir without changing this process's folder. The -c pairs set the identity on
  // every call, so commits work whatever the user's own config holds.
  launch.args = {"-C", path_text(dir), "-c", std::string("user.name=") + FIXTURE_USER_NAME, "-c",
               std::string("user.email=") + FIXTURE_USER_EMAIL};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.env = env;
  // Appended after the caller's changes and, since later entries of one name win, it cannot be
  // overridden. Together with stdin on the null device, git cannot wait for input.
  launch.env.push_back({"GIT_TERMINAL_PROMPT", std::string("0")});
  launch.std_in = {StdKind::Null, nullptr};
  GitCall call;
  auto run = run_captured(launch);
  if (!run) {
    call.start_error = run.error;
    return call;
  }
  call.started = true;
  call.exit_code = run->exit_code;
  call.out = std::move(run->out);
  call.err = std::move(run->err);
  return call;
}

std::string git_ok(const fs::path& dir, const std::vector<std::string>& args) {
  GitCall call = git_call(dir, args);
  if (!call.ok()) {
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    ADD_FAILURE() << "git" << joined << " in " << path_text(dir) << " failed: "
                  << (call.started ? call.err : call.start_error);
    return {};
  }
  // Output is decoded lossily as UTF-8 and trimmed, so for example the trailing newline of
  // rev-parse is dropped.
  const std::string decoded = lossy_utf8(call.out);
  return std::string(trim_unicode(decoded));
}

void apply_files(const fs::path& dir, const FileChanges& changes) {
  // A text value writes the file; nullopt deletes it, and a file that is already missing is
  // ignored through the error_code.
  for (const auto& [rel, text] : changes) {
    const fs::path p = dir / text_path(rel);
    if (text) {
      write_text(p, *text);
    } else {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }
}

// The config fixes "main" as the default branch, silences two advice messages and allows the file
// protocol. GIT_CONFIG_NOSYSTEM drops the system config, and the listed variables are unset so
// that a surrounding git environment cannot redirect the repository, identity or dates.
GitIsolation::GitIsolation(const fs::path& folder) : config_(folder / "fixture.gitconfig") {
  write_text(config_,
             "[init]\n\tdefaultBranch = main\n"
             "[advice]\n\tdetachedHead = false\n\tembeddedRepo = false\n"
             "[protocol \"file\"]\n\tallow = always\n");
  env_.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_GLOBAL", path_text(config_)));
  env_.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_NOSYSTEM", std::string("1")));
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                           "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS",
                           "GIT_CONFIG_COUNT", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE",
                           "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "GIT_COMMITTER_DATE", "EMAIL"}) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
}

GitIsolation::~GitIsolation() {
  while (!env_.empty()) env_.pop_back();  // newest first, so every old value comes back
}

// These initialisers read dir_ and install_, so those members must be declared before the ones
// built from them.
GitFixture::GitFixture()
    : isolation_(dir_.path()),
      origin_(dir_ / "origin.git"),
      publisher_(dir_ / "publisher"),
      install_(dir_ / "install"),
      repo_(install_ / "zendrovar") {
  fixture_git_program();
  // Order: a bare origin, then a publisher whose first commit is pushed with upstream tracking,
  // then repo_ cloned under install_, so it starts at that commit.
  git_ok(root(), {"init", "-q", "--bare", "-b", "main", path_text(origin_)});
  git_ok(root(), {"init", "-q", "-b", "main", path_text(publisher_)});
  git_ok(publisher_, {"remote", "add", "origin", path_text(origin_)});
  commit(publisher_, {{"README.md", "The game's port.\n"}, {"port/VERSION", "1.0.0\n"}}, "first commit");
  git_ok(publisher_, {"push", "-q", "-u", "origin", "main"});
  fs::create_directories(install_);
  git_ok(root(), {"clone", "-q", path_text(origin_), path_text(repo_)});
}

std::string GitFixture::commit(const fs::path& copy, const FileChanges& changes, const std::string& message) {
  apply_files(copy, changes);
  git_ok(copy, {"add", "-A"});
  // --allow-empty lets publish_empty, and change lists that alter nothing, still make a commit.
  // The id returned is HEAD after it.
  git_ok(copy, {"commit", "-q", "--allow-empty", "-m", message});
  return rev_parse(copy, "HEAD");
}

std::string GitFixture::publish(const FileChanges& changes, const std::string& message) {
  const std::string id = commit(publisher_, changes, message);
  git_ok(publisher_, {"push", "-q", "origin", "main"});
  return id;
}

std::string GitFixture::publish_empty(const std::string& message) { return publish({}, message); }

fs::path GitFixture::clone_origin(const std::string& name) {
  const fs::path dest = dir_ / name;
  git_ok(root(), {"clone", "-q", path_text(origin_), path_text(dest)});
  return dest;
}

std::string rev_parse(const fs::path& copy, const std::string& rev) {
  return git_ok(copy, {"rev-parse", "--verify", rev});
}

std::map<std::string, std::string> working_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
  // An error stops the walk through ec without a report. Only the top-level .git is skipped, with
  // everything below it.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path rel = fs::relative(it->path(), dir);
    if (it.depth() == 0 && rel == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string key = path_text(rel.generic_string());
    // symlink_status keeps links unfollowed, so a link is recorded as its target text. Keys are
    // relative paths with forward slashes, kept sorted by the map.
    const auto st = it->symlink_status();
    if (fs::is_symlink(st)) {
      files[key] = "-> " + path_text(fs::read_symlink(it->path()));
    } else if (fs::is_directory(st)) {
      files[key] = "<dir>";
    } else {
      files[key] = read_text(it->path());
    }
  }
  return files;
}

std::string repo_snapshot(const fs::path& copy) {
  std::ostringstream s;
  // Each section prints the exit code and output even when the git command fails, so a clone
  // without HEAD or without a branch still gives a comparable snapshot.
  auto section = [&](const char* name, const std::vector<std::string>& args) {
    GitCall call = git_call(copy, args);
    s << "== " << name << " (exit " << call.exit_code << ")\n" << call.out << "\n";
  };
  section("HEAD", {"rev-parse", "HEAD"});
  section("branch", {"symbolic-ref", "-q", "HEAD"});
  section("refs", {"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads", "refs/tags", "refs/stash"});
  section("index", {"ls-files", "-s", "-v"});
  section("status", {"status", "--porcelain", "-uall", "--ignored"});
  s << "== files\n";
  for (const auto& [path, content] : working_files(copy)) s << path << "\n" << content << "\n--\n";
  return s.str();
}
