#include "support/child_programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/os.h"
#include "support/test_support.h"
#include "platform/text.h"
#include "platform/winapi.h"

ProcessLaunch zkv_child_launch(std::vector<std::string> args) {
  ProcessLaunch launch;
  launch.program = path_text(built_program("zkv-child"));
  launch.args = std::move(args);
  return launch;
}

Process start_zkv_child(std::vector<std::string> args) {
  ProcessLaunch launch = zkv_child_launch(std::move(args));
  launch.std_in = {StdKind::Null, nullptr};
  launch.std_out = {StdKind::Null, nullptr};
  launch.std_err = {StdKind::Null, nullptr};
  auto started = start_process(launch);
  EXPECT_TRUE(started) << started.error;
  return started ? std::move(started->process) : Process();
}

uint32_t pid_from_file(const fs::path& p) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (auto text = read_file_bytes(p)) {
      if (auto pid = parse_u64(*text); pid && *pid <= UINT32_MAX) return static_cast<uint32_t>(*pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no process id in " << p;
  return 0;
}

bool process_ends(uint32_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (!process_creation_time(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void expect_process_ends(uint32_t pid) {
  if (process_ends(pid)) return;
  ADD_FAILURE() << "process " << pid << " still runs";
  kill_job(JobHandle(), pid);
}
