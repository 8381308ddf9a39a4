// A program started and let go of: it runs on its own, and once it ends it
// does not stay behind as a zombie, although nobody in the test waits for it.
#include "platform/detached_start.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os.h"
#include "support/test_support.h"

namespace {

// Present in /proc while the process runs or is a zombie nobody reaped.
bool in_process_table(uint32_t pid) {
  std::error_code ec;
  return fs::exists("/proc/" + std::to_string(pid), ec);
}

TEST(DetachedStart, RunsAndIsReaped) {
  TempDir dir;
  const fs::path script = dir / "script.txt";
  const fs::path made = dir / "made.txt";
  write_text(script, "write \"" + path_text(made) + "\" done\n");
  ProcessLaunch launch;
  launch.program = path_text(built_program("zkv-fake"));
  launch.args = {"-File", path_text(script)};
  launch.flags = PROCESS_NEW_CONSOLE;
  const Result<uint32_t> pid = start_detached(launch);
  ASSERT_TRUE(pid) << pid.error;
  EXPECT_TRUE(wait_for_file(made));
  EXPECT_TRUE(wait_until([&] { return !in_process_table(*pid); })) << "pid " << *pid << " was not reaped";
}

TEST(DetachedStart, AProgramThatCannotStart) {
  TempDir dir;
  ProcessLaunch launch;
  launch.program = path_text(dir / "no-such-program");
  const Result<uint32_t> pid = start_detached(launch);
  EXPECT_FALSE(pid);
  EXPECT_FALSE(pid.error.empty());
}

}  // namespace
