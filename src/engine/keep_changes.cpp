#include "engine/keep_changes.h"

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/git.h"
#include "engine/git_locks.h"
#include "engine/paths.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/os.h"
#include "platform/text.h"

namespace {

GitOutcome git(const fs::path& repo, const std::vector<std::string>& args) { return run_git_long_paths(repo, args); }

// For listings that are split by position or at NUL characters, where a
// trimmed first or last entry would name another file.
GitOutcome git_listing(const fs::path& repo, const std::vector<std::string>& args) {
  std::vector<std::string> all{"-c", "core.longpaths=true"};
  all.insert(all.end(), args.begin(), args.end());
  return run_git_untrimmed(repo, all);
}

KeepResult nothing_kept() { return KeepResult::ok(std::nullopt); }
KeepResult stop(std::string text) { return KeepResult::fail(std::move(text)); }
// A stop at a failed git command: when a lock file that an interrupted git
// command left stood in its way, the text names it.
KeepResult stop(std::string text, const fs::path& repo, const GitOutcome& failed) {
  return KeepResult::fail(with_git_lock_explanation(std::move(text), failed.error_output, repo));
}

std::string current_branch(const fs::path& repo) {
  GitOutcome b = git(repo, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!b || b.text.empty() || b.text == "HEAD") return "main";
  return b.text;
}

uint64_t count_of(const GitOutcome& out) { return out ? parse_u64(out.text).value_or(0) : 0; }

uint64_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t n = 0;
  for (std::string_view line : split_on(text, '\n')) {
    if (!line.empty()) ++n;
  }
  return n;
}

// A path that git printed, relative to the repository folder, as a path on
// disk; git's own absolute answers are taken as they are.
fs::path in_repo(const fs::path& repo, const std::string& git_path) { return repo / text_path(git_path); }

bool exists_on_disk(const fs::path& p, bool& is_folder) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return false;
  is_folder = fs::is_directory(st);
  return true;
}

bool git_calls_ignored(const fs::path& repo, const std::string& path) {
  // "--": a path that starts with "-" is a path, not an option.
  return static_cast<bool>(git(repo, {"check-ignore", "-q", "--no-index", "--", path}));
}

bool folder_holds_ignored(const fs::path& repo, const std::string& path) {
  GitOutcome listed = git_listing(repo, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--", path});
  return listed && !listed.text.empty();
}

// Whether bringing in `path` would overwrite or remove something of the
// player's that git ignores, and which git therefore replaces without a word:
// an ignored file or folder at the path, a folder there that holds ignored
// files, or an ignored file where the path needs a folder.
bool clashes_with_ignored(const fs::path& repo, const std::string& path) {
  bool is_folder = false;
  if (exists_on_disk(in_repo(repo, path), is_folder)) {
    if (git_calls_ignored(repo, path)) return true;
    return is_folder && folder_holds_ignored(repo, path);
  }
  // The path is not there: a file of the player's may stand where one of its
  // folders has to go.
  std::string prefix;
  const auto parts = split_on(path, '/');
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!prefix.empty()) prefix += '/';
    prefix += parts[i];
    if (parts[i].empty()) continue;
    bool prefix_is_folder = false;
    if (!exists_on_disk(in_repo(repo, prefix), prefix_is_folder)) return false;
    if (!prefix_is_folder) return git_calls_ignored(repo, prefix);
  }
  return false;
}

// The first path that going from `from` to `to` adds where the copy has
// something git ignores; none when there is none or the listing fails.
std::optional<std::string> ignored_clash(const fs::path& repo, const std::string& from, const std::string& to) {
  GitOutcome added =
      git_listing(repo, {"diff", "--name-only", "-z", "--diff-filter=A", "--no-renames", from, to});
  if (!added) return std::nullopt;
  for (std::string_view piece : split_on(added.text, '\0')) {
    if (piece.empty()) continue;
    const std::string path(piece);
    if (clashes_with_ignored(repo, path)) return path;
  }
  return std::nullopt;
}

std::string ignored_clash_text(const std::string& path) {
  return "the update brings " + path +
         ", and your copy has a file of its own there (an ignored one): move it away, then update again";
}

std::string two_digits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string free_branch_name(const fs::path& repo, const std::string& base) {
  std::string candidate = base;
  for (uint64_t n = 2;; ++n) {
    if (!git(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/" + candidate})) return candidate;
    candidate = base + "-" + std::to_string(n);
  }
}

// Deletes the untracked files that the checkout left behind, each only once
// the kept commit is known to hold it.
std::optional<std::string> remove_kept_leftovers(const fs::path& repo, const std::string& branch_name,
                                                 const std::string& kept) {
  GitOutcome listed = git_listing(
      repo, {"status", "--porcelain", "-z", "-uall", "--ignore-submodules=dirty", "--", ".", ":(exclude)update.log"});
  if (!listed) {
    return with_git_lock_explanation(describe_update_stop(branch_name, listed.text), listed.error_output, repo);
  }
  for (std::string_view piece : split_on(listed.text, '\0')) {
    if (piece.substr(0, 3) != "?? ") continue;
    const std::string path(piece.substr(3));
    if (!git(repo, {"cat-file", "-e", kept + ":" + path})) {
      return describe_update_stop_text(branch_name, path + " is not on the branch: left as it is");
    }
    std::error_code ec;
    // remove, never remove_all: a folder listed here (a repository of its
    // own inside the copy) is not held by the kept commit beyond its name.
    fs::remove(in_repo(repo, path), ec);
    if (ec) return describe_update_stop_io(branch_name, path, ec.message());
  }
  return std::nullopt;
}

// The keep index and its lock belong to this routine alone, and only one run
// works on an install at a time: what an interrupted run left of them is
// scratch, and git would refuse to start on a lock that nobody removes.
// A folder in their place is none of this program's making and stays.
std::optional<std::string> remove_keep_index_leftovers(const fs::path& keep_index) {
  fs::path lock = keep_index;
  lock += ".lock";
  for (const fs::path& left : {keep_index, lock}) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(left, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) continue;
    if (!fs::remove(left, ec) && ec) return keep_index_leftover_text(path_text(left.lexically_normal()), ec.message());
  }
  return std::nullopt;
}

}  // namespace

std::string keep_index_leftover_text(const std::string& path, const std::string& system_error) {
  return "the file " + path + " is left over from an interrupted update and could not be deleted: " + system_error;
}

std::string prefix_rev_parse_error(const std::string& e) { return "git rev-parse: " + e; }

std::string describe_keep_failure(const std::string& e) {
  return "your own changes could not be kept on a branch (" + e + "): nothing was changed, the update stops";
}

std::string describe_branch_failure(const std::string& e) {
  return "your own changes could not be kept on a branch (git branch: " + e +
         "): nothing was changed, the update stops";
}

std::string describe_update_stop(const std::string& branch, const std::string& e) {
  return "your own changes are kept on the branch " + branch + ", but the update could not go on (" + e +
         "): it stops here";
}

std::string describe_update_stop_io(const std::string& branch, const std::string& path,
                                    const std::string& system_error) {
  return describe_update_stop(branch, path + ": " + system_error);
}

std::string describe_update_stop_text(const std::string& branch, const std::string& inner) {
  return describe_update_stop(branch, inner);
}

std::string keep_branch_base_name(const std::tm& local) {
  char year[16];
  std::snprintf(year, sizeof year, "%04d", local.tm_year + 1900);
  return std::string(KEEP_BRANCH_PREFIX) + year + "-" + two_digits(local.tm_mon + 1) + "-" +
         two_digits(local.tm_mday) + "-" + two_digits(local.tm_hour) + two_digits(local.tm_min);
}

std::optional<std::string> first_left_out_line(std::string_view porcelain) {
  for (std::string_view line : split_on(porcelain, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 2) continue;
    if (line.substr(0, 2) == "??" || line[1] != ' ') return std::string(line);
  }
  return std::nullopt;
}

Result<std::string> commit_own_changes(const fs::path& repo_dir, const fs::path& keep_index,
                                       const std::string& head) {
  using R = Result<std::string>;
  if (GitOutcome added = run_git_with_index(repo_dir, keep_index, {"add", "-A"}); !added) {
    return R::fail("git add: " + added.text);
  }
  // update.log in the top folder keeps HEAD's state in the kept commit.
  (void)run_git_with_index(repo_dir, keep_index, {"reset", "-q", "--", "update.log"});

  // Read as written: trimming would take the leading blank of a first line
  // " M file" and make a file left out look staged.
  const std::vector<std::string> status_args{"-c", "core.longpaths=true", "status", "--porcelain",
                                             "--untracked-files=normal", "--ignore-submodules=dirty",
                                             "--", ".", ":(exclude)update.log"};
  GitOutcome status = run_git_untrimmed(repo_dir, status_args, GitEnvVar{"GIT_INDEX_FILE", path_text(keep_index)});
  if (!status) return R::fail("git status: " + status.text);
  if (auto line = first_left_out_line(status.text)) return R::fail("a file left out: " + *line);

  GitOutcome tree = run_git_with_index(repo_dir, keep_index, {"write-tree"});
  if (!tree) return R::fail("git write-tree: " + tree.text);

  std::vector<std::string> args;
  GitOutcome email = run_git_long_paths(repo_dir, {"config", "user.email"});
  if (!email || email.text.empty()) {
    args = {"-c", std::string("user.name=") + SETUP_IDENTITY_NAME, "-c",
            std::string("user.email=") + SETUP_IDENTITY_EMAIL};
  }
  args.push_back("commit-tree");
  args.push_back(tree.text);
  args.push_back("-p");
  args.push_back(head);
  args.push_back("-m");
  args.push_back(KEEP_COMMIT_MESSAGE);
  GitOutcome commit = run_git_long_paths(repo_dir, args);
  if (!commit) return R::fail("git commit-tree: " + commit.text);
  return R::ok(commit.text);
}

KeepResult keep_own_changes(const fs::path& repo_dir, const EventSender& sender, const RunLog& run_log,
                            const std::optional<std::tm>& now) {
  const fs::path& repo = repo_dir;

  // Without the remote branch there is nothing to update to,
  // and the copy is left alone.
  const std::string branch = current_branch(repo);
  if (!git(repo, {"fetch", "--quiet", "--no-tags", "origin", branch})) return nothing_kept();
  const std::string upstream_name = "origin/" + branch;
  GitOutcome upstream_out = git(repo, {"rev-parse", "--verify", upstream_name});
  if (!upstream_out) return nothing_kept();
  const std::string upstream = upstream_out.text;

  GitOutcome head_out = git(repo, {"rev-parse", "HEAD"});
  if (!head_out) return stop("cannot read the install's repository: " + head_out.text, repo, head_out);
  const std::string head = head_out.text;

  // Already holds the remote's newest commit: the update brings nothing.
  if (git(repo, {"merge-base", "--is-ancestor", upstream, "HEAD"})) return nothing_kept();

  GitOutcome branch_again = git(repo, {"rev-parse", "--abbrev-ref", "HEAD"});
  const bool on_branch = branch_again && branch_again.text == branch;

  const uint64_t own_commits = count_of(git(repo, {"rev-list", "--count", upstream + "..HEAD"}));

  // New files count whatever the player's status.showUntrackedFiles says:
  // a new file left uncounted would be left out of the kept commit.
  GitOutcome own_status = git(repo, {"status", "--porcelain", "--untracked-files=normal", "--ignore-submodules=dirty",
                                     "--", ".", ":(exclude)update.log"});
  if (!own_status) return stop("git status failed: " + own_status.text, repo, own_status);
  const uint64_t own_files = line_count(own_status.text);

  if (own_commits == 0 && own_files == 0 && on_branch) {
    // Nothing to keep, but the fast-forward that follows would still
    // overwrite an ignored file of the player's where the update adds one.
    if (auto clash = ignored_clash(repo, head, upstream)) return stop(ignored_clash_text(*clash));
    return nothing_kept();
  }

  if (!on_branch) {
    const std::string local_ref = "refs/heads/" + branch;
    if (git(repo, {"rev-parse", "--verify", "--quiet", local_ref}) &&
        !git(repo, {"merge-base", "--is-ancestor", local_ref, upstream}) &&
        !git(repo, {"merge-base", "--is-ancestor", local_ref, "HEAD"})) {
      return stop("your copy is not on its branch " + branch + ", and that branch has commits of its own: put it back on " +
                  branch + " (git switch " + branch + "), then update again");
    }
  }

  GitOutcome parting_out = git(repo, {"merge-base", "HEAD", upstream});
  if (!parting_out) return stop("your copy shares no history with " + upstream_name + ": cannot update it");
  const std::string parting = parting_out.text;

  // Ignored files are in no commit, and git replaces them without asking:
  // both the move back to the parting point and the update must find none
  // where they add a path.
  if (auto clash = ignored_clash(repo, head, upstream)) return stop(ignored_clash_text(*clash));
  if (parting != head) {
    if (auto clash = ignored_clash(repo, head, parting)) return stop(ignored_clash_text(*clash));
  }

  const std::string branch_name = free_branch_name(repo, keep_branch_base_name(now ? *now : current_local_time()));

  write_run_log_line(run_log, "update: your own changes (" + std::to_string(own_commits) + " commit(s) of your own, " +
                                  std::to_string(own_files) + " changed or new file(s)) are kept on the branch " +
                                  branch_name);

  std::string kept = head;
  if (own_files > 0) {
    GitOutcome keep_path = git(repo, {"rev-parse", "--git-path", KEEP_INDEX_NAME});
    if (!keep_path) return stop(prefix_rev_parse_error(keep_path.text));
    std::error_code ec;
    // Absolute, since git resolves GIT_INDEX_FILE from the folder that -C
    // puts it in, not from this program's current folder.
    fs::path keep_index = in_repo(repo, keep_path.text);
    if (fs::path whole = fs::absolute(keep_index, ec); !ec) keep_index = whole;
    ec.clear();
    if (auto left = remove_keep_index_leftovers(keep_index)) return stop(describe_keep_failure(*left));
    std::optional<std::string> copy_error;
    if (GitOutcome index_path = git(repo, {"rev-parse", "--git-path", "index"})) {
      fs::copy_file(in_repo(repo, index_path.text), keep_index, fs::copy_options::overwrite_existing, ec);
      // Without the real index as its start, "add -A" would leave out
      // tracked files that an ignore rule matches, and the kept commit would
      // lack the player's version of them.
      if (ec) copy_error = "the index could not be copied: " + ec.message();
    }
    Result<std::string> made =
        copy_error ? Result<std::string>::fail(*copy_error) : commit_own_changes(repo, keep_index, head);
    ec.clear();
    fs::remove(keep_index, ec);
    if (!made) return stop(describe_keep_failure(made.error));
    kept = *made;
  }

  if (GitOutcome made_branch = git(repo, {"branch", branch_name, kept}); !made_branch) {
    return stop(describe_branch_failure(made_branch.text), repo, made_branch);
  }

  if (GitOutcome moved = git(repo, {"checkout", "-q", "-f", "-B", branch, parting}); !moved) {
    return stop(describe_update_stop(branch_name, moved.text), repo, moved);
  }

  if (auto left = remove_kept_leftovers(repo, branch_name, kept)) return stop(*left);

  const std::string done = "Your own changes were kept on the branch " + branch_name + "; nothing was lost.";
  write_run_log_line(run_log, done);
  (void)sender.send(JobEvent::line(done, 1));
  (void)sender.send(JobEvent::kept_branch(branch_name));
  const fs::path states = find_port_dir(repo) / "states";
  std::error_code ec;
  fs::create_directories(states, ec);
  (void)write_file_bytes(states / UPDATE_KEPT_FILE, branch_name + "\n");
  return KeepResult::ok(branch_name);
}
