// One child step run by run_child_step in a fresh install folder: the job,
// the event channel, a run log that holds the worker's first line, and the
// stand-in child program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/job.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

// The events a step has sent so far.
struct Collected {
  std::vector<JobEvent> events;
  std::vector<std::string> lines() const;
};
Collected collect(EventReceiver& rx);

// A job for the temporary install folder and a channel. The slot holds an
// earlier child (`before`, pid 777, no job) so that a test sees whether the
// step replaced it.
struct StepFixture {
  TempDir dir;
  SetupJob job;
  EventSender tx;
  EventReceiver rx;
  SharedRunningChild before = std::make_shared<const RunningChild>(RunningChild{JobHandle(), 777});

  StepFixture();
  size_t pending_events();
  // The child that the slot holds now, or none.
  SharedRunningChild slot_child();
  // Waits (up to a minute) until the step's own child, not `before`, is in
  // the slot, then creates the file `go`, on which the child waits before it
  // starts anything: a process started before its parent joined the job
  // would stay outside it. True when the child got a job.
  bool release_once_in_job(const fs::path& go);
};

// With the run log open at <install>/setup.log and its first line written.
struct ChildStepFixture : StepFixture {
  RunLog log;
  fs::path log_path;
  std::string child;

  ChildStepFixture();
  // zkv-child with these commands as one step.
  std::optional<std::string> run(const std::vector<std::string>& args, uint64_t stage = 0,
                                 const std::string& path_value = "");
  Collected collect_now() { return collect(rx); }
  // What the run log holds after its first line: the children's output.
  std::string child_output();
};
