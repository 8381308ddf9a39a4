// The main of every test program: GoogleTest's own, with one rule checked
// after each test: the threads that the test started have done their work,
// so that none of them reads a variable or a folder that the next test
// changes.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/sanitizer_defaults.h"
#include "platform/threads.h"

namespace {

class ThreadWorkCheck : public ::testing::EmptyTestEventListener {
  // Called before the result is printed: a failure here shows on the test.
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (!wait_for_thread_work(std::chrono::minutes(1))) {
      ADD_FAILURE() << "a thread that the test started was still at work a minute after it";
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadWorkCheck);
  return RUN_ALL_TESTS();
}
