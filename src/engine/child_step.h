// Running one long step child of a run (winget, the git steps, the setup or
// update script): its output goes raw into the run log and out as events, it
// runs in a job that Cancel can end, and setup-running.txt names it while it
// runs so that a later instance of the program can follow it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/job.h"
#include "platform/subprocess.h"

namespace fs = std::filesystem;

inline constexpr std::string_view DEFAULT_SYSTEM_ROOT = "C:\\Windows";
// Each filled with the system root at "{}".
inline constexpr std::array<std::string_view, 4> SYSTEM_PATH_FOLDERS = {
    "{}\\System32",
    "{}",
    "{}\\System32\\Wbem",
    "{}\\System32\\WindowsPowerShell\\v1.0",
};
inline constexpr std::string_view WINDOWS_POWERSHELL_TEMPLATE = "{}\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

// What one step's follower thread owns.
struct FollowerArgs {
  EventSender sender;
  fs::path run_log_path;
  RecentLines recent_lines;
  DoneFlag done_flag;
  uint64_t start_offset = 0;
  uint64_t stage = 0;
};

// The record of the step child that runs now, as setup-running.txt holds it.
struct SetupRunningRecord {
  uint32_t pid = 0;
  uint64_t creation_time = 0;  // a FILETIME value; 0 when unknown
  bool update = false;
  bool play_after = false;
  std::string run_log_path;
};

// The five lines, each ended by a single line feed.
std::string format_setup_running_record(const SetupRunningRecord& record);
// Lenient about what a hand or an editor may have done to the file (carriage
// returns, blanks, lines after the fifth); none unless the first five lines
// make a record.
std::optional<SetupRunningRecord> parse_setup_running_record(std::string_view text);
// setup-running.txt in the install folder (setup_running_path): created or
// truncated and written whole; false on any error.
bool write_setup_running_record(const fs::path& install_dir, const SetupRunningRecord& record);
// None when the file cannot be read or holds no valid record.
std::optional<SetupRunningRecord> read_setup_running_record(const fs::path& install_dir);

// SystemRoot, else DEFAULT_SYSTEM_ROOT.
std::string system_root();

// "powershell" (any ASCII case) becomes Windows PowerShell's full path under
// the system root when that file exists; every other name stays as it is, so
// that the platform's search finds it.
fs::path resolve_program(const std::string& program);

// PATH with the four system folders appended where no entry already stands
// for them. separator is the list separator of the platform.
std::string complete_path(std::string_view path_value, std::string_view system_root, char separator = ';');

// The fixed environment changes of every step child, in order.
std::vector<EnvChange> step_environment(const fs::path& step_log_path, bool prepare, const std::string& completed_path);

// Runs one step child to its end on the worker thread. Nothing when it exited
// with 0, else the failure text: its last output lines (possibly empty), or
// why it could not run.
std::optional<std::string> run_child_step(const SetupJob& job, const std::string& program,
                                          const std::vector<std::string>& args, const std::optional<fs::path>& cwd,
                                          const std::string& path_value, const EventSender& sender, uint64_t stage,
                                          const RunLog& run_log);

// The follower thread's body.
void follow_run_log_thread(FollowerArgs args);
bool is_child_done(const DoneFlag& done_flag);
