// Every thread the program starts is started here, so that its end can find
// them all at rest: once the program has decided to end, no new thread
// starts and a thread whose work is over waits for the end of the process
// instead of ending. Nothing starts or ends under the program's last steps
// (a leak checker that stops every thread included), and nothing waits for
// work that is still going on: a worker between two steps, an update check
// blocked in git or the game watcher simply end with the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

// Starts the work on a new thread that nobody joins. False when the system
// refuses a thread; the work has then not run.
bool start_detached_thread(std::function<void()> work);

// Starts the work on a new thread that nobody joins, or ends the program
// when the system refuses one: for callers that have no way on without it.
void start_detached_thread_or_end(std::function<void()> work);

// Starts the work on a new thread for the caller to join; a thread that is
// not joinable when the system refuses one (the work has then not run).
std::thread start_joinable_thread(std::function<void()> work);

// For work that holds what cannot be copied (a process, a channel end): the
// work is kept behind a shared owner and goes with its thread.
template <class Work>
std::function<void()> shared_work(Work work) {
  auto owned = std::make_shared<Work>(std::move(work));
  return [owned] { (*owned)(); };
}

// The program's end: from here on a start waits for the end of the process
// instead of starting a thread, and a thread whose work ends waits there
// too. Returns how many threads are still at work or waiting so.
size_t bring_threads_to_rest();

// Waits until the work of every thread started so far has ended; false
// when some is still going after the limit. Tests use it so that no thread
// of theirs outlives them.
bool wait_for_thread_work(std::chrono::milliseconds limit);
