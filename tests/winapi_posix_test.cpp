// The native stand-in of the Windows helpers: a job is the child's process
// group, processes are watched in /proc, there is no registry, and the
// warning goes to standard error.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/child_programs.h"
#include "support/test_support.h"
#include "platform/text.h"
#include "platform/winapi.h"

TEST(JobsPosix, AJobIsTheChildsProcessGroup) {
  TempDir dir;
  Process child = start_zkv_child({"spawn", path_text(dir / "grandchild"), "2", "sleep", "60000", "sleep", "60000"});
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
      start_zkv_child({"spawn", path_text(dir / "grandchild"), "4", "sleep", "200", "exit", "7", "sleep", "60000"});
  const uint32_t grandchild = pid_from_file(dir / "grandchild");
  EXPECT_EQ(wait_for_pid(grandchild), std::optional<uint32_t>(7u));
  EXPECT_EQ(process_creation_time(grandchild), std::nullopt);
  kill_job(JobHandle(), child.pid());
  ASSERT_TRUE(child.wait());
}

TEST(JobsPosix, AProcessThatIsGoneCannotBeWaitedFor) {
  Process child = start_zkv_child({"exit", "0"});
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
