#include "platform/detached_start.h"

#include <thread>

Result<uint32_t> start_detached(const ProcessLaunch& launch) {
  auto started = start_process(launch);
  if (!started) return Result<uint32_t>::fail(started.error, started.error_code);
  const uint32_t pid = started->process.pid();
  // Only a wait takes an ended child out of the process table.
  std::thread([process = std::move(started->process)]() mutable { (void)process.wait(); }).detach();
  return Result<uint32_t>::ok(pid);
}
