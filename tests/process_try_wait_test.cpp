// Asking a started process whether it has ended, without waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/fake_programs.h"
#include "support/child_programs.h"
#include "support/test_support.h"

namespace {

TEST(ProcessTryWait, NoneWhileRunningThenTheCode) {
  TempDir dir;
  const fs::path exe = install_fake_program(dir / "bin", "game");
  // The script waits until the file "go" exists, with 60000 as its limit, and then exits with 7;
  // so the first try_wait surely finds the process still running.
  write_text(dir / "s.txt", "wait-file \"" + path_text(dir / "go") + "\" 60000\nexit 7\n");
  ProcessLaunch launch;
  launch.program = path_text(exe);
  launch.env = {{"ZKV_FAKE_SCRIPT_GAME", path_text(dir / "s.txt")}};
  auto started = start_process(launch);
  ASSERT_TRUE(started) << started.error;
  end_after_this_test(started->process.pid());
  Process& p = started->process;

  // try_wait gives a Result that holds an optional: success with an empty optional means the
  // process has not ended yet.
  auto running = p.try_wait();
  ASSERT_TRUE(running) << running.error;
  EXPECT_FALSE(running->has_value());

  // Making the file lets the script go on to its exit 7.
  write_text(dir / "go", "");
  std::optional<uint32_t> code;
  // The loop polls at most 6000 times, 10 ms apart, so it gives up after about 60 s.
  for (int i = 0; i < 6000 && !code; ++i) {
    auto r = p.try_wait();
    ASSERT_TRUE(r) << r.error;
    code = *r;
    if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 7u);
  // Asking again, or waiting, gives the same code.
  auto again = p.try_wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, std::optional<uint32_t>(7u));
  auto waited = p.wait();
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, 7u);
}

TEST(ProcessTryWait, NoProcessIsAnError) {
  // A default Process was never started, so try_wait reports an error instead of an empty
  // optional.
  Process none;
  EXPECT_FALSE(none.try_wait());
}

}  // namespace
