// The native stand-in of the Windows helpers: a job is the child's process
// group, processes are watched in /proc, there is no registry, and the
// warning goes to standard error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "files.h"
#include "os.h"
#include "subprocess.h"
#include "support/test_support.h"
#include "text.h"
#include "winapi.h"

namespace {

using namespace std::chrono_literals;

Process start_child(std::vector<std::string> args) {
  ProcessLaunch launch;
  launch.program = path_text(built_program("zkv-child"));
  launch.args = std::move(args);
  launch.std_out = {StdKind::Null, nullptr};
  launch.std_err = {StdKind::Null, nullptr};
  auto started = start_process(launch);
  EXPECT_TRUE(started) << started.error;
  return started ? std::move(started->process) : Process();
}

uint32_t pid_from_file(const fs::path& p) {
  for (int i = 0; i < 6000; ++i) {
    if (auto text = read_file_bytes(p)) {
      if (auto pid = parse_u64(*text)) return static_cast<uint32_t>(*pid);
    }
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "no pid in " << p;
  return 0;
}

}  // namespace

TEST(JobsPosix, AJobIsTheChildsProcessGroup) {
  TempDir dir;
  Process child = start_child({"spawn", path_text(dir / "grandchild"), "2", "sleep", "60000", "sleep", "60000"});
  RunningChild running = put_in_job(child, false);
  ASSERT_TRUE(running.job.valid());
  EXPECT_EQ(running.job.native(), static_cast<intptr_t>(child.pid()));
  const uint32_t grandchild = pid_from_file(dir / "grandchild");
  EXPECT_EQ(::getpgid(static_cast<pid_t>(grandchild)), static_cast<pid_t>(child.pid()));
  // This test program is in another group, and so not in the job.
  EXPECT_NE(::getpgrp(), static_cast<pid_t>(child.pid()));
  EXPECT_EQ(wait_job_member(running.job, static_cast<uint32_t>(::getpid())), std::nullopt);
  kill_job(running);
  auto code = child.wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1u);
}

TEST(JobsPosix, WaitForPidOfAnotherProgramsChildReadsItsExitCode) {
  // The grandchild is not this program's child: its end is seen in /proc,
  // where its parent (which never waits) leaves it as a zombie.
  TempDir dir;
  Process child =
      start_child({"spawn", path_text(dir / "grandchild"), "4", "sleep", "200", "exit", "7", "sleep", "60000"});
  const uint32_t grandchild = pid_from_file(dir / "grandchild");
  EXPECT_EQ(wait_for_pid(grandchild), std::optional<uint32_t>(7u));
  EXPECT_EQ(process_creation_time(grandchild), std::nullopt);
  kill_job(JobHandle(), child.pid());
  ASSERT_TRUE(child.wait());
}

TEST(JobsPosix, AProcessThatIsGoneCannotBeWaitedFor) {
  Process child = start_child({"exit", "0"});
  const uint32_t pid = child.pid();
  ASSERT_TRUE(child.wait());
  EXPECT_EQ(wait_for_pid(pid), std::nullopt);
  EXPECT_EQ(wait_for_pid(0), std::nullopt);
  EXPECT_EQ(process_creation_time(0), std::nullopt);
}

TEST(RegistryPosix, HasNoValues) {
  EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, "Environment", "Path"), std::nullopt);
  EXPECT_EQ(read_hklm_bytes("SOFTWARE\\Microsoft", "x"), std::nullopt);
}

TEST(BlockedMessagePosix, GoesToStandardErrorWithoutAHandler) {
  testing::internal::CaptureStderr();
  show_blocked_message("The game was stopped.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Zendrovar Kelvast: Windows blocked the game\nThe game was stopped.\n");
}
