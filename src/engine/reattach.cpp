#include "engine/reattach.h"

#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/child_step.h"
#include "engine/follow.h"
#include "engine/paths.h"
#include "engine/shortcuts.h"
#include "platform/os.h"
#include "platform/threads.h"
#include "platform/winapi.h"

uint64_t follow_start_offset(const fs::path& run_log_path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(run_log_path, ec);
  if (ec || size < FOLLOW_BACKLOG_BYTES) return 0;
  return static_cast<uint64_t>(size) - FOLLOW_BACKLOG_BYTES;
}

void wait_followed_process_thread(ExitSlot exit_slot, DoneFlag done_flag, uint32_t pid) {
  const std::optional<uint32_t> code = wait_for_pid(pid);
  {
    std::lock_guard lock(exit_slot->mutex);
    exit_slot->code = code;
  }
  // After the store, so that the code is in place when the flag is seen.
  done_flag->store(true);
}

void follow_running_setup_thread(FollowedRun run) {
  ExitSlot exit_slot = make_exit_slot();
  DoneFlag done_flag = make_done_flag();

  std::thread waiter =
      start_joinable_thread([exit_slot, done_flag, pid = run.pid] { wait_followed_process_thread(exit_slot, done_flag, pid); });
  if (!waiter.joinable()) {
    // No thread for the wait: wait here first; the log is then read to its
    // end in one go, so nothing of it is lost.
    wait_followed_process_thread(exit_slot, done_flag, run.pid);
  }

  const uint64_t offset = follow_start_offset(run.run_log_path);
  RecentLines recent = make_recent_lines();
  follow_run_log(run.run_log_path, offset, run.stage, run.sender, recent,
                 [&done_flag] { return is_child_done(done_flag); });
  if (waiter.joinable()) waiter.join();

  remove_setup_running_file(run.install_dir);

  std::optional<std::string> failure;
  {
    // Held across the finishing steps and the read of the recent lines, always
    // before the recent lines' own lock.
    std::lock_guard exit_lock(exit_slot->mutex);
    if (exit_slot->code == 0u) {
      install_setup_copy(run.install_dir);
      if (!run.update) remember_install_folder(run.install_dir);
      remove_setup_unfinished(run.install_dir);
      grant_rights_and_make_shortcuts(run.install_dir, run.repo_dir);
    } else {
      failure = join_recent_lines(recent) + "\n\nThe full log: " + path_text(run.run_log_path);
    }
  }
  (void)run.sender.send(JobEvent::done(std::move(failure)));
}
