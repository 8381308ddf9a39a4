// For tests that start work from the window state: frames of the per-frame
// update until something holds, a guard that ends the state's run with the
// test, and a real child process standing in the running-child slot as a
// step's child does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/channel.h"
#include "engine/job.h"
#include "platform/subprocess.h"
#include "support/test_support.h"

struct SetupApp;

// Frames of the per-frame update (apply_frame at the state's clock) until
// the condition holds; false when it still does not after a minute.
bool frames_until(SetupApp& app, const std::function<bool()>& ready);

// Drains the receiver until its channel has closed (the sending thread is
// done); false when it is still open after a minute.
template <class T>
bool wait_for_close(Receiver<T>& receiver) {
  T value;
  return wait_until([&] {
    RecvStatus s;
    while ((s = receiver.try_recv(value)) == RecvStatus::Value) {
    }
    return s == RecvStatus::Closed;
  });
}

// Ends the state's run when the test ends, whatever it asserted: the
// running step is cancelled until the worker has sent its Done and let go of
// the channel, so that no worker outlives the folders and variables it uses.
// A test failure when that takes more than a minute.
class RunEnds {
 public:
  explicit RunEnds(SetupApp& app) : app_(app) {}
  ~RunEnds();
  RunEnds(const RunEnds&) = delete;
  RunEnds& operator=(const RunEnds&) = delete;

 private:
  SetupApp& app_;
};

// Waits, when the test ends whatever it asserted, until every thread that it
// started (a game watcher, an update check) has done its work, so that none
// reads a variable or a folder that the next test changes. A test failure
// when that takes more than a minute.
class ThreadWorkEnds {
 public:
  ThreadWorkEnds() = default;
  ~ThreadWorkEnds();
  ThreadWorkEnds(const ThreadWorkEnds&) = delete;
  ThreadWorkEnds& operator=(const ThreadWorkEnds&) = delete;
};

// A zkv-child in a job of its own (or without one), held in the slot as the
// step runner holds its child. Whatever a test asserts, the child is ended
// and waited for when the object goes.
class ChildInSlot {
 public:
  ChildInSlot(const RunningChildSlot& slot, std::vector<std::string> args, bool in_job = true);
  ~ChildInSlot();
  ChildInSlot(const ChildInSlot&) = delete;
  ChildInSlot& operator=(const ChildInSlot&) = delete;

  bool started() const { return process_.valid(); }
  bool in_job() const { return in_job_; }
  uint32_t pid() const { return process_.pid(); }
  const SharedRunningChild& running() const { return running_; }
  // Its exit code once it has ended; none when it still runs after a minute.
  std::optional<uint32_t> exit_code();
  bool still_running();

 private:
  Process process_;
  SharedRunningChild running_;
  bool in_job_ = false;
};
