#include "platform/threads.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>

namespace {

struct ThreadCount {
  std::mutex mutex;
  std::condition_variable changed;
  size_t working = 0;  // threads whose work has not ended
  bool at_rest = false;
};

ThreadCount& thread_count() {
  // Never destroyed: a thread may still be at work while static objects go.
  static ThreadCount* count = new ThreadCount;
  return *count;
}

// Nothing ever wakes this for good: the caller stays here until the
// process ends.
[[noreturn]] void wait_for_process_end(std::unique_lock<std::mutex>& lock) {
  for (;;) thread_count().changed.wait(lock);
}

void run_work(std::function<void()> work) {
  ThreadCount& count = thread_count();
  {
    // The thread that started this one holds the lock until it has counted
    // it and, for a detached thread, detached it: the work, however short,
    // never ends before that, as with a thread detached the moment it is
    // made.
    std::lock_guard start(count.mutex);
  }
  work();
  // What the work held goes here, while the thread still counts as working.
  work = nullptr;
  std::unique_lock lock(count.mutex);
  if (count.at_rest) wait_for_process_end(lock);
  --count.working;
  count.changed.notify_all();
}

// Starts the thread under the count's lock, which the caller holds: once the
// program is at rest, every thread it counts exists.
std::thread start_counted(ThreadCount& count, std::unique_lock<std::mutex>& lock, std::function<void()> work) {
  if (count.at_rest) wait_for_process_end(lock);
  try {
    std::thread thread(run_work, std::move(work));
    ++count.working;
    return thread;
  } catch (const std::system_error&) {
    return std::thread();
  }
}

}  // namespace

std::thread start_joinable_thread(std::function<void()> work) {
  ThreadCount& count = thread_count();
  std::unique_lock lock(count.mutex);
  return start_counted(count, lock, std::move(work));
}

bool start_detached_thread(std::function<void()> work) {
  ThreadCount& count = thread_count();
  std::unique_lock lock(count.mutex);
  std::thread thread = start_counted(count, lock, std::move(work));
  if (!thread.joinable()) return false;
  thread.detach();
  return true;
}

void start_detached_thread_or_end(std::function<void()> work) {
  if (!start_detached_thread(std::move(work))) std::terminate();
}

size_t bring_threads_to_rest() {
  ThreadCount& count = thread_count();
  std::lock_guard lock(count.mutex);
  count.at_rest = true;
  return count.working;
}

bool wait_for_thread_work(std::chrono::milliseconds limit) {
  ThreadCount& count = thread_count();
  std::unique_lock lock(count.mutex);
  return count.changed.wait_for(lock, limit, [&] { return count.working == 0; });
}
