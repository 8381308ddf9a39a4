// Keeping the player's own work before an update: commits and changed or new
// files of the player's go onto a branch of their own, and the copy's branch
// goes back to where it and the remote branch part, so that the update moves
// it forward by a fast-forward without losing anything.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/job.h"
#include "platform/result.h"

namespace fs = std::filesystem;

inline constexpr const char* KEEP_COMMIT_MESSAGE = "My own changes, kept before an update";
inline constexpr const char* KEEP_BRANCH_PREFIX = "my-changes-";
inline constexpr const char* KEEP_INDEX_NAME = "zkv-keep.index";
inline constexpr const char* UPDATE_KEPT_FILE = "update_kept.txt";
// The identity of the kept commit when git has no user.email of its own;
// given to that one command, never written to git's configuration.
inline constexpr const char* SETUP_IDENTITY_NAME = "Zendrovar setup";
inline constexpr const char* SETUP_IDENTITY_EMAIL = "setup@zendrovar-kelvast.invalid";

// Success: the keep branch's name, or none when nothing needed keeping.
// Failure: the text that stops the run.
using KeepResult = Result<std::optional<std::string>>;

// Keeps the copy's own commits and files on a new branch and puts the copy's
// branch back on the parting point. The time gives the branch its name; the
// local time now when none is given.
KeepResult keep_own_changes(const fs::path& repo_dir, const EventSender& sender, const RunLog& run_log,
                            const std::optional<std::tm>& now = std::nullopt);

// A commit of the whole working tree as "add -A" sees it (update.log in the
// top folder kept at HEAD's state), whose parent is head, built on the given
// index file. Leaves the branch, HEAD, the real index and the files alone.
Result<std::string> commit_own_changes(const fs::path& repo_dir, const fs::path& keep_index,
                                       const std::string& head);

// "my-changes-" with the date and time: my-changes-2025-03-03-0905.
std::string keep_branch_base_name(const std::tm& local);

// The first line of git's porcelain status (on the keep index) that shows a
// file left out of it: untracked, or changed beyond what the index holds.
// The text must be git's output as written (not trimmed).
std::optional<std::string> first_left_out_line(std::string_view porcelain);

// Why the keep index or its lock, left by an interrupted run, is still in
// the way (inside describe_keep_failure).
std::string keep_index_leftover_text(const std::string& path, const std::string& system_error);

std::string prefix_rev_parse_error(const std::string& e);
std::string describe_keep_failure(const std::string& e);
std::string describe_branch_failure(const std::string& e);
std::string describe_update_stop(const std::string& branch, const std::string& e);
std::string describe_update_stop_io(const std::string& branch, const std::string& path, const std::string& system_error);
std::string describe_update_stop_text(const std::string& branch, const std::string& inner);
