// The program's threads: counted while at work, so that a test can wait for
// them and the program's end finds them at rest; and the end itself, which
// does not wait for work that is still going on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/os.h"
#include "platform/process_end.h"
#include "platform/threads.h"

namespace {

using namespace std::chrono_literals;

// A door that work waits at until the test opens it; opened when the test
// ends whatever it asserted, so that no thread outlives it.
class Door {
 public:
  ~Door() {
    open();
    EXPECT_TRUE(wait_for_thread_work(1min)) << "a thread was still at work";
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(ProgramThreads, DetachedWorkCountsUntilItHasEnded) {
  Door door;
  std::atomic<int> done{0};
  ASSERT_TRUE(start_detached_thread([&] {
    door.pass();
    done = 1;
  }));
  EXPECT_FALSE(wait_for_thread_work(50ms));
  EXPECT_EQ(done, 0);
  door.open();
  EXPECT_TRUE(wait_for_thread_work(1min));
  EXPECT_EQ(done, 1);
}

TEST(ProgramThreads, AJoinableThreadRunsItsWorkOnce) {
  int runs = 0;
  std::thread thread = start_joinable_thread([&] { ++runs; });
  ASSERT_TRUE(thread.joinable());
  thread.join();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(wait_for_thread_work(1min));
}

// What the work holds goes on its own thread, before the work counts as
// ended: a test that waits for the work finds it gone.
TEST(ProgramThreads, WhatTheWorkHoldsGoesBeforeItCountsAsEnded) {
  struct Held {
    std::atomic<bool>* gone;
    ~Held() { *gone = true; }
  };
  std::atomic<bool> gone{false};
  // Made in place: a temporary copied in would set the flag on its own.
  auto held = std::unique_ptr<Held>(new Held{&gone});
  ASSERT_FALSE(gone);
  ASSERT_TRUE(start_detached_thread(shared_work([held = std::move(held)] { (void)held; })));
  ASSERT_TRUE(wait_for_thread_work(1min));
  EXPECT_TRUE(gone);
}

// The end does not wait for work still going on, and a thread whose work
// ends meanwhile does not hold it up either; what was written before is out.
TEST(ProgramEnd, EndsWithItsCodeWhileThreadsAreStillAtWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> forever{true};
        (void)start_detached_thread([&] {
          while (forever) std::this_thread::sleep_for(1ms);
        });
        (void)start_detached_thread([] {});
        write_standard_error("the last words\n");
        end_process(7);
      },
      ::testing::ExitedWithCode(7), "the last words");
}

}  // namespace
