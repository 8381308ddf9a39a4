// The setup worker: one setup, update or launcher preparation from start to
// end, on a thread of its own. It fixes the order of the steps, installs Git
// through winget when it is missing, runs every external step through the
// child-step runner and reports its milestones as JobEvents. The window and
// the launcher start it the same way and read the same events.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/job.h"

namespace fs = std::filesystem;

// Longest wait for the game (wait_pid) to close before an update goes on.
constexpr uint32_t GAME_CLOSE_WAIT_MS = 120000;
// Progress once Git is found, and once the repository step has succeeded.
constexpr float PROGRESS_GIT_READY = 0.03f;
constexpr float PROGRESS_REPO_READY = 0.06f;

inline constexpr const char* GIT_DOWNLOAD_PAGE = "https://git-scm.com/download/win";
inline constexpr const char* APP_INSTALLER_STORE_PAGE = "https://apps.microsoft.com/detail/9nblggh4nns1";

// The last line of every message about Git that could not be installed.
extern const std::string GIT_BY_HAND_HINT;
extern const std::string GIT_PERMISSION_MESSAGE;
extern const std::string WINGET_MISSING_MESSAGE;

// The body of the worker thread: runs the job, then sends exactly one Done
// (none on success, else the failure text). Front ends start it on a new,
// detached thread.
void run_setup_job_thread(EventSender sender, SetupJob job);

// The whole run; nothing on success, else the failure text to show. It never
// sends Done itself.
std::optional<std::string> run_setup_job(const SetupJob& job, const EventSender& sender);

// The first line of every run log, with its line feed: "setup started
// 2026-03-07 09:05:01 (setup program 0.1.0)\n" ("update" for an update).
std::string run_log_first_line(bool update, const std::tm& local_time);

// The arguments of the repository's setup.ps1 and update.ps1 runs.
std::vector<std::string> setup_script_args(const SetupJob& job, const fs::path& repo_dir);
std::vector<std::string> update_script_args(const SetupJob& job, const fs::path& repo_dir);

// The failure text when Git is still missing after the winget step:
// winget's own failure text first, then what the player can do. The
// argument is the winget step's failure text, none when winget succeeded.
std::string git_install_failure(const std::optional<std::string>& winget_failure);

// PATH with the values that the registry now stores (machine, then user) put
// in front, so that tools installed during the run are found.
std::string refreshed_path(const std::string& current);
// PATH with the first usual Git folder that holds Git put in front; unchanged
// when none does.
std::string path_with_git_cmd(const std::string& current);
// Whether some folder of PATH holds Git.
bool git_on_path(const std::string& path);
