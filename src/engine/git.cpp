/*
 * Runs git as a hidden child with captured output, turns its result into a GitOutcome, and uses
 * that to compare the installed commit with the remote branch. Every call goes through
 * run_git_impl, which puts -C folder ahead of the caller's arguments and sets variables that stop
 * sign-in prompts; git_outcome_of judges success by the exit code alone. check_repo_status takes
 * the local commit from .setup.json, or else from HEAD, fetches the current branch from origin and
 * fills a RepoStatus step by step. It returns early with an error text when reading HEAD, the
 * fetch or resolving the remote branch fails.
 */
#include "engine/git.h"

#include <system_error>
#include <utility>

#include "engine/git_locks.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/text.h"

namespace {

constexpr const char* GIT_FAILED_TEXT = "git failed";
constexpr const char* GIT_NOT_STARTED_PREFIX = "Git could not be started: ";

GitOutcome run_git_impl(const fs::path& folder, const std::vector<std::string>& args,
                        const std::optional<GitEnvVar>& extra, bool trim_output) {
  ProcessLaunch launch;
  // Found by the usual search with the program's own environment: git is
  // not given the completed PATH of the step children.
  launch.program = "git";
  launch.search_child_path = false;
  launch.args.reserve(args.size() + 2);
  // -C makes git work in folder whatever this program's working folder is; a -c pair from
  // with_long_paths comes after it, still ahead of the subcommand.
  launch.args.push_back("-C");
  launch.args.push_back(path_text(folder));
  for (const auto& a : args) launch.args.push_back(a);
  if (extra) launch.env.push_back({extra->name, extra->value});
  // A command that would need a sign-in fails instead of waiting for one on
  // a terminal nobody sees or in a credential dialog.
  launch.env.push_back({"GIT_TERMINAL_PROMPT", std::string("0")});
  launch.env.push_back({"GCM_INTERACTIVE", std::string("never")});
  launch.std_in = {StdKind::Null, nullptr};
  launch.flags = PROCESS_NO_WINDOW;
  return git_outcome_of(run_captured(std::move(launch)), trim_output);
}

std::string short_hash(const std::string& commit) { return std::string(first_chars(commit, SHORT_HASH_CHARS)); }

}  // namespace

GitOutcome git_outcome_of(const Result<CapturedRun>& run, bool trim_output) {
  if (!run) return GitOutcome::failure(GIT_NOT_STARTED_PREFIX + run.error);
  if (run->exit_code == 0) {
    // The output bytes are decoded with invalid UTF-8 repaired; trimming drops the newline git
    // prints last, so rev-parse gives the bare hash.
    std::string out = lossy_utf8(run->out);
    if (trim_output) out = std::string(trim_unicode(out));
    return GitOutcome::success(std::move(out));
  }
  const std::string err = lossy_utf8(run->err);
  const std::string_view trimmed = trim_unicode(err);
  // When stderr holds only white space, the fixed text stands in; otherwise the last stderr line
  // becomes the short text and the whole trimmed stderr the error output.
  if (trimmed.empty()) return GitOutcome::failure(GIT_FAILED_TEXT);
  return GitOutcome::failure(std::string(last_line(trimmed)), std::string(trimmed));
}

GitOutcome run_git(const fs::path& folder, const std::vector<std::string>& args,
                   const std::optional<GitEnvVar>& extra) {
  return run_git_impl(folder, args, extra, true);
}

GitOutcome run_git_untrimmed(const fs::path& folder, const std::vector<std::string>& args,
                             const std::optional<GitEnvVar>& extra) {
  return run_git_impl(folder, args, extra, false);
}

namespace {

std::vector<std::string> with_long_paths(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-c", "core.longpaths=true"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

}  // namespace

GitOutcome run_git_long_paths(const fs::path& folder, const std::vector<std::string>& args) {
  return run_git(folder, with_long_paths(args));
}

GitOutcome run_git_with_index(const fs::path& folder, const fs::path& index,
                              const std::vector<std::string>& args) {
  // GIT_INDEX_FILE makes git read and write the given index instead of the repository's own, with
  // long paths on as well.
  return run_git(folder, with_long_paths(args), GitEnvVar{"GIT_INDEX_FILE", path_text(index)});
}

bool is_version_text(std::string_view text) {
  const auto pieces = split_on(text, '.');
  if (pieces.size() != 3) return false;
  for (std::string_view piece : pieces) {
    if (piece.empty()) return false;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

std::optional<std::string> read_version_at(const fs::path& repo_dir, const std::string& revision) {
  std::error_code ec;
  // The port folder is looked for on disk now, not inside revision, and text that is not a version
  // gives none.
  const bool has_port = fs::is_directory(repo_dir / "port", ec);
  const std::string inside = has_port ? "port/VERSION" : "VERSION";
  GitOutcome shown = run_git(repo_dir, {"show", revision + ":" + inside});
  if (!shown || !is_version_text(shown.text)) return std::nullopt;
  return shown.text;
}

std::optional<std::string> setup_commit_from_text(std::string_view json_text) {
  constexpr std::string_view KEY = "\"SetUpAt\"";
  // A plain text search, not a JSON parse: the first "SetUpAt" key, then the text between the next
  // two quote marks, so "SetUpAt": " abc " gives abc after trimming.
  const size_t key_at = json_text.find(KEY);
  if (key_at == std::string_view::npos) return std::nullopt;
  const size_t open = json_text.find('"', key_at + KEY.size());
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = json_text.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string decoded = lossy_utf8(json_text.substr(open + 1, close - open - 1));
  const std::string value(trim_unicode(decoded));
  if (value.empty()) return std::nullopt;
  // The value goes to git as a revision argument; one that starts with "-"
  // would be read as an option (some of which write files), and no commit
  // name starts that way.
  if (value.front() == '-') return std::nullopt;
  return value;
}

std::optional<std::string> read_setup_commit(const fs::path& repo_dir) {
  const auto bytes = read_file_bytes(repo_dir / ".setup.json");
  if (!bytes) return std::nullopt;
  return setup_commit_from_text(*bytes);
}

std::string fetch_error_text(const std::string& git_error) {
  // A sign-in marker anywhere in git's error replaces the whole text with SIGN_IN_TEXT; otherwise
  // git's own text is kept.
  for (const char* marker : SIGN_IN_MARKERS) {
    if (git_error.find(marker) != std::string::npos) return SIGN_IN_TEXT;
  }
  return git_error;
}

std::vector<std::string> change_lines_from_log(std::string_view log_output) {
  std::vector<std::string> lines;
  constexpr std::string_view VERSION_WORD = "version ";
  // Each line is a hash, a tab and a subject, as the %h%x09%s format prints them; lines without a
  // tab, such as an empty last one, are skipped.
  for (std::string_view line : split_on(log_output, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view hash = line.substr(0, tab);
    const std::string_view subject = line.substr(tab + 1);
    if (subject.substr(0, std::string_view(SYNC_SUBJECT_PREFIX).size()) == SYNC_SUBJECT_PREFIX) continue;
    // Only a subject that is exactly "version X.Y.Z" is dropped: "version 1.2.3" goes, but
    // "version 1.2.3 notes" stays.
    if (subject.substr(0, VERSION_WORD.size()) == VERSION_WORD &&
        is_version_text(subject.substr(VERSION_WORD.size()))) {
      continue;
    }
    // Past the limit the loop goes on without adding, so the list holds the first NEW_COMMITS_MAX
    // commits that pass the filters.
    if (lines.size() >= NEW_COMMITS_MAX) continue;
    std::string entry(hash);
    entry += "  ";
    entry += subject;
    lines.push_back(std::move(entry));
  }
  return lines;
}

RepoStatus check_repo_status(const fs::path& repo_dir) {
  RepoStatus status;
  status.checked = true;

  std::string local;
  // The commit named in .setup.json is preferred; HEAD is asked only when that gives none, and a
  // failure there ends the check.
  if (auto recorded = read_setup_commit(repo_dir)) {
    local = *recorded;
  } else {
    GitOutcome head = run_git(repo_dir, {"rev-parse", "HEAD"});
    if (!head) {
      status.error = REPO_UNREADABLE_TEXT;
      return status;
    }
    local = head.text;
  }

  status.local_hash = short_hash(local);
  status.local_version = read_version_at(repo_dir, local).value_or("");
  if (GitOutcome date = run_git(repo_dir, {"log", "-1", "--format=%cs", local})) status.local_date = date.text;

  std::string branch = "main";
  // On a detached HEAD, rev-parse --abbrev-ref prints HEAD, and then main is used, as it is for an
  // empty answer or a failure.
  if (GitOutcome b = run_git(repo_dir, {"rev-parse", "--abbrev-ref", "HEAD"}); b && !b.text.empty() && b.text != "HEAD") {
    branch = b.text;
  }

  // One line: --check prints the error as one line of its answer.
  if (GitOutcome fetched = run_git(repo_dir, {"fetch", "--quiet", "--no-tags", "origin", branch}); !fetched) {
    status.error = with_git_lock_explanation(fetch_error_text(fetched.text), fetched.error_output, repo_dir, " ");
    return status;
  }

  GitOutcome remote = run_git(repo_dir, {"rev-parse", "--verify", "origin/" + branch});
  if (!remote) {
    status.error = with_git_lock_explanation(remote.text, remote.error_output, repo_dir, " ");
    return status;
  }
  status.remote_hash = short_hash(remote.text);
  status.remote_version = read_version_at(repo_dir, remote.text).value_or("");

  if (remote.text == local) return status;

  // merge-base --is-ancestor succeeds when the remote commit is already contained in local, so a
  // local side ahead of origin is not an update.
  if (run_git(repo_dir, {"merge-base", "--is-ancestor", remote.text, local})) return status;
  status.update_available = true;

  const std::string range = local + ".." + remote.text;
  // local..remote counts the commits on the remote that local lacks, merges included, so the count
  // can exceed the number of listed lines; an answer that cannot be read counts as 0.
  if (GitOutcome count = run_git(repo_dir, {"rev-list", "--count", range})) {
    status.new_commit_count = parse_u64(count.text).value_or(0);
  }

  GitOutcome log = run_git(repo_dir, {"log", "--no-merges", "-n", NEW_COMMITS_ASKED, "--format=%h%x09%s", range});
  status.new_commits = change_lines_from_log(log ? log.text : std::string());
  return status;
}

void check_repo_status_thread(Sender<RepoStatus> sender, fs::path repo_dir) {
  RepoStatus status = check_repo_status(repo_dir);
  (void)sender.send(std::move(status));
}
