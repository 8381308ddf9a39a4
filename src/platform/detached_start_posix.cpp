#include "platform/detached_start.h"

#include "platform/threads.h"

Result<uint32_t> start_detached(const ProcessLaunch& launch) {
  auto started = start_process(launch);
  if (!started) return Result<uint32_t>::fail(started.error, started.error_code);
  const uint32_t pid = started->process.pid();
  // Only a wait takes an ended child out of the process table.
  (void)start_detached_thread(shared_work([process = std::move(started->process)]() mutable { (void)process.wait(); }));
  return Result<uint32_t>::ok(pid);
}
