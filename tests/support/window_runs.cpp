/*
 * Drives the window state in tests and ends its work with the test. frames_until runs one
 * apply_frame per try until a condition holds. RunEnds cancels the running step until the job
 * channel has closed and the threads are idle. ChildInSlot puts a started child into the
 * running-child slot and kills it at the end unless it has already exited.
 */
#include "support/window_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/threads.h"
#include "platform/winapi.h"
#include "support/child_programs.h"
#include "support/test_support.h"
#include "window/actions.h"
#include "window/app.h"
#include "window/frame.h"

bool frames_until(SetupApp& app, const std::function<bool()>& ready) {
  // Each try runs one frame with a fresh FrameContext, so what one frame asked of the window is
  // not carried into the next.
  return wait_until([&] {
    FrameContext frame;
    apply_frame(app, frame, app.now());
    return ready();
  });
}

RunEnds::~RunEnds() {
  const bool ended = wait_until([&] {
    if (!app_.job_events) return true;
    JobEvent event;
    RecvStatus status;
    // Every waiting event is drained, so Closed shows up once the worker has sent its last event.
    while ((status = app_.job_events->try_recv(event)) == RecvStatus::Value) {
    }
    if (status == RecvStatus::Closed) return true;
    // While the channel is still open, the running step is cancelled again on every try.
    cancel_running_step(app_.running_child);
    return false;
  });
  EXPECT_TRUE(ended) << "the run did not end";
  // The channel closes as the worker lets go of it; what else it held goes
  // just after.
  EXPECT_TRUE(wait_for_thread_work(std::chrono::minutes(1))) << "the worker's thread still runs";
}

ThreadWorkEnds::~ThreadWorkEnds() {
  EXPECT_TRUE(wait_for_thread_work(std::chrono::minutes(1))) << "a thread of the test still runs";
}

ChildInSlot::ChildInSlot(const RunningChildSlot& slot, std::vector<std::string> args, bool in_job)
    : process_(start_zkv_child(std::move(args))) {
  if (!process_.valid()) return;
  // Without a job, the slot gets an empty job handle and the child's id, and in_job_ stays false.
  RunningChild running = in_job ? put_in_job(process_, false) : RunningChild{JobHandle(), process_.pid()};
  in_job_ = running.job.valid();
  running_ = std::make_shared<const RunningChild>(std::move(running));
  // The child is set under the slot's mutex.
  std::lock_guard lock(slot->mutex);
  slot->child = running_;
}

ChildInSlot::~ChildInSlot() {
  if (!process_.valid()) return;
  auto ended = process_.try_wait();
  // A child that has already exited is left alone; a failed wait falls through to the kill.
  if (ended && ended->has_value()) return;
  kill_job(*running_);
  // Fails the test and ends the process by its id when the kill did not.
  expect_process_ends(process_.pid());
  (void)process_.try_wait();
}

std::optional<uint32_t> ChildInSlot::exit_code() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    auto r = process_.try_wait();
    if (!r) return std::nullopt;
    if (r->has_value()) return **r;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

bool ChildInSlot::still_running() {
  auto r = process_.try_wait();
  // A failed wait counts as not running.
  return r && !r->has_value();
}
