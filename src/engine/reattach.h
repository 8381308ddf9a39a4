// Following a setup or update run that an earlier instance of the program
// started and that outlived it: the rest of its run log becomes events as if
// the run were this instance's own, and once its process has ended the
// finishing steps of a successful run are done here.
#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/job.h"

namespace fs = std::filesystem;

// The follow starts this many bytes before the run log's end, so that the
// last moments before the reattach are shown again.
inline constexpr uint64_t FOLLOW_BACKLOG_BYTES = 4096;

struct FollowedRun {
  EventSender sender;
  fs::path run_log_path;  // the fifth line of setup-running.txt
  fs::path install_dir;
  fs::path repo_dir;
  uint64_t stage = 0;  // 1 for an update, 0 for a setup
  uint32_t pid = 0;
  bool update = false;
};

// Where the follow starts: FOLLOW_BACKLOG_BYTES before the log's current
// end, or its start when it is shorter or cannot be measured.
uint64_t follow_start_offset(const fs::path& run_log_path);

// Body of the follower thread: follows the log until the process has ended,
// finishes a run that ended with 0, and sends Done (no error on success,
// else the recent lines and where the full log is).
void follow_running_setup_thread(FollowedRun run);

// Body of the waiter thread: waits for the process, stores its exit code
// (none when it could not be opened or read), then sets the flag.
void wait_followed_process_thread(ExitSlot exit_slot, DoneFlag done_flag, uint32_t pid);
