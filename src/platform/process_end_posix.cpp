#include "platform/process_end.h"

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/threads.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZKV_LEAK_CHECK_AT_END 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZKV_LEAK_CHECK_AT_END 1
#endif

#if defined(ZKV_LEAK_CHECK_AT_END)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if defined(ZKV_LEAK_CHECK_AT_END)
size_t thread_count_now() {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// The leak check that exit would have run, made at a quiet point, since the
// checker stops every thread and a thread half-way through its start or end
// can upset it: ours are at rest by now, and threads that were just ending
// (the GL driver's, joined when the window closed, or one of ours whose work
// had ended) are waited out until only this one and those at rest are left.
void check_leaks(size_t still_working) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (thread_count_now() != still_working + 1 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  __lsan_do_leak_check();
}
#else
void check_leaks(size_t) {}
#endif

}  // namespace

void end_process(int exit_code) {
  const size_t still_working = bring_threads_to_rest();
  // The program's own output is written unbuffered; this is for anything
  // that went through the C library.
  std::fflush(nullptr);
  check_leaks(still_working);
  _exit(exit_code);
}
