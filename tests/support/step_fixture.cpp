/*
 * Drives run_child_step for tests: StepFixture pairs a job in a temporary install folder with an
 * event channel, and ChildStepFixture adds an opened run log and zkv-child. Events are drained
 * without blocking, and the child's output is read back from the log.
 */
#include "support/step_fixture.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/child_step.h"
#include "platform/os.h"

std::vector<std::string> Collected::lines() const {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.kind == JobEventKind::Line) out.push_back(e.text);
  }
  return out;
}

Collected collect(EventReceiver& rx) {
  Collected c;
  JobEvent e;
  while (rx.try_recv(e) == RecvStatus::Value) c.events.push_back(std::move(e));
  return c;
}

StepFixture::StepFixture() {
  job.install_dir = dir.path();
  auto [s, r] = make_channel<JobEvent>();
  tx = std::move(s);
  rx = std::move(r);
  job.running_child->child = before;
}

size_t StepFixture::pending_events() {
  size_t n = 0;
  JobEvent e;
  while (rx.try_recv(e) == RecvStatus::Value) ++n;
  return n;
}

SharedRunningChild StepFixture::slot_child() {
  std::lock_guard lock(job.running_child->mutex);
  return job.running_child->child;
}

bool StepFixture::release_once_in_job(const fs::path& go) {
  bool in_job = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const SharedRunningChild held = slot_child();
    // A null slot, or one still holding before, means the step has not yet placed its own child.
    if (held && held != before) {
      in_job = held->job.valid();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Written even after the minute runs out, so a waiting child is released either way.
  write_text(go, "");
  return in_job;
}

ChildStepFixture::ChildStepFixture() : child(path_text(built_program("zkv-child"))) {
  log_path = dir / "setup.log";
  log = open_run_log(log_path);
  write_run_log_line(log, "setup started 2026-12-12 18:00:00 (setup program 0.1.0)");
}

std::optional<std::string> ChildStepFixture::run(const std::vector<std::string>& args, uint64_t stage,
                                                 const std::string& path_value) {
  return run_child_step(job, child, args, std::nullopt, path_value, tx, stage, log);
}

std::string ChildStepFixture::child_output() {
  const std::string all = read_text(log_path);
  // Skips the first line that the constructor wrote; with no newline, find gives npos and npos + 1
  // wraps to 0, so the whole text is returned.
  return all.substr(all.find('\n') + 1);
}
