/*
 * Starts zkv-child for tests and ends the processes a test leaves running. Every pid given to
 * end_after_this_test is stored with its creation time in a single Reaper, a GoogleTest listener
 * registered during static initialisation. When each test ends, the list is emptied, and each
 * process whose creation time still matches is killed. start_zkv_child and pid_from_file register
 * the processes they return, while process_ends only polls until a process is gone.
 */
#include "support/child_programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/os.h"
#include "support/test_support.h"
#include "platform/text.h"
#include "platform/winapi.h"

namespace {

// The processes that the running test has started or learnt of, each with
// its creation time, so that a process id that Windows handed on to another
// program is never ended by mistake.
struct Reaper : ::testing::EmptyTestEventListener {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint64_t>> known;

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::vector<std::pair<uint32_t, uint64_t>> left;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The list is swapped out under the lock and worked through outside it, so kill_job and the
      // creation-time lookups run without holding the mutex, and the next test starts with an
      // empty list.
      left.swap(known);
    }
    for (const auto& [pid, created] : left) {
      // A pid whose creation time differs, or that is gone (nullopt), now names another process or
      // none, and is left alone.
      if (process_creation_time(pid) == std::optional<uint64_t>(created)) kill_job(JobHandle(), pid);
    }
  }
};

Reaper& reaper() {
  // Owned by GoogleTest's listener list once appended.
  static Reaper* r = [] {
    auto* made = new Reaper;
    ::testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
  }();
  return *r;
}

// Registered before any test runs: a test program that starts children
// links this file.
[[maybe_unused]] const bool reaper_ready = (reaper(), true);

}  // namespace

void end_after_this_test(uint32_t pid) {
  // Pid 0, or a process already gone, adds no entry.
  if (pid == 0) return;
  const auto created = process_creation_time(pid);
  if (!created) return;
  Reaper& r = reaper();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.known.emplace_back(pid, *created);
}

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
  if (!started) return Process();
  end_after_this_test(started->process.pid());
  return std::move(started->process);
}

uint32_t pid_from_file(const fs::path& p) {
  // Polls every 10 ms for up to 60 s. A file that is missing, not yet parseable or holds a value
  // above UINT32_MAX is read again until the deadline.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (auto text = read_file_bytes(p)) {
      if (auto pid = parse_u64(*text); pid && *pid <= UINT32_MAX) {
        end_after_this_test(static_cast<uint32_t>(*pid));
        return static_cast<uint32_t>(*pid);
      }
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
