// Single git commands whose output the program itself needs, and the check
// whether the install's repository has a newer version on its remote.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/channel.h"
#include "platform/result.h"
#include "platform/subprocess.h"

namespace fs = std::filesystem;

// The result of one git command: its decoded, trimmed standard output on
// exit code 0, else one line of error text.
struct GitOutcome {
  bool ok = false;
  std::string text;  // the output on success, the error text on failure
  // On failure, all of git's decoded, trimmed error output: the one line of
  // `text` may not be the line that says what stood in git's way.
  std::string error_output;

  static GitOutcome success(std::string out) { return {true, std::move(out), {}}; }
  static GitOutcome failure(std::string error, std::string error_output = {}) {
    return {false, std::move(error), std::move(error_output)};
  }
  explicit operator bool() const { return ok; }
};

// One variable added to git's environment.
struct GitEnvVar {
  std::string name;
  std::string value;
};

inline constexpr size_t SHORT_HASH_CHARS = 7;
inline constexpr size_t NEW_COMMITS_MAX = 15;
inline constexpr const char* NEW_COMMITS_ASKED = "40";
inline constexpr std::array<const char*, 3> SIGN_IN_MARKERS = {
    "could not read Username", "terminal prompts disabled", "Authentication"};
inline constexpr const char* SYNC_SUBJECT_PREFIX = "port: sync from the working copy";

inline constexpr const char* REPO_UNREADABLE_TEXT = "this folder's copy of the repository cannot be read";
inline constexpr const char* SIGN_IN_TEXT =
    "the repository asked for a sign-in: run update.ps1 once in the install folder (it asks), then check again";

// Runs git -C folder args... without a window and without any prompt for a
// sign-in, and waits for it without a time limit.
GitOutcome run_git(const fs::path& folder, const std::vector<std::string>& args,
                   const std::optional<GitEnvVar>& extra = std::nullopt);
// The same with core.longpaths=true in front of the arguments.
GitOutcome run_git_long_paths(const fs::path& folder, const std::vector<std::string>& args);
// The same as run_git_long_paths, with git working on the given index file
// instead of the repository's own.
GitOutcome run_git_with_index(const fs::path& folder, const fs::path& index,
                              const std::vector<std::string>& args);

// Like run_git, but a success keeps the output exactly as git wrote it
// (decoded, not trimmed): for listings whose first column or first path may
// start with a blank, where trimming would change what a line says.
GitOutcome run_git_untrimmed(const fs::path& folder, const std::vector<std::string>& args,
                             const std::optional<GitEnvVar>& extra = std::nullopt);

// What a finished (or unstartable) git run amounts to; the runner's last step,
// separate so that the error-text rules can be checked on their own.
GitOutcome git_outcome_of(const Result<CapturedRun>& run, bool trim_output = true);

// Three dot-separated groups of ASCII digits, nothing else.
bool is_version_text(std::string_view text);

// The version in the VERSION file (port/VERSION when the working tree has a
// port folder) at a revision; none when it cannot be read or is no version.
std::optional<std::string> read_version_at(const fs::path& repo_dir, const std::string& revision);

// The commit that .setup.json names as SetUpAt; none when the file, the key
// or a value is missing, or the value cannot be a revision.
std::optional<std::string> read_setup_commit(const fs::path& repo_dir);
// The same, from the file's text.
std::optional<std::string> setup_commit_from_text(std::string_view json_text);

// A failed fetch's error text as the player is shown it: the sign-in text when
// git stopped for want of a sign-in, else git's own text.
std::string fetch_error_text(const std::string& git_error);

struct RepoStatus {
  std::string local_hash;
  std::string local_version;
  std::string local_date;
  std::string remote_hash;
  std::string remote_version;
  std::vector<std::string> new_commits;
  std::string error;
  uint64_t new_commit_count = 0;
  bool checked = false;
  bool update_available = false;
};

// The change lines for git's "%h<TAB>%s" listing, newest first: sync
// commits and plain version commits left out, at most NEW_COMMITS_MAX.
std::vector<std::string> change_lines_from_log(std::string_view log_output);

// Compares the commit the install was set up at with the remote branch. Never
// fails as such: a failure is a record with its error text set.
RepoStatus check_repo_status(const fs::path& repo_dir);

// The update-check thread's body: one check, one record sent (dropped when
// nobody listens any more).
void check_repo_status_thread(Sender<RepoStatus> sender, fs::path repo_dir);
