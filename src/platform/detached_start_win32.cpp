#include "platform/detached_start.h"

Result<uint32_t> start_detached(const ProcessLaunch& launch) {
  auto started = start_process(launch);
  if (!started) return Result<uint32_t>::fail(started.error, started.error_code);
  // The Process closes its handle when it goes; the child runs on.
  return Result<uint32_t>::ok(started->process.pid());
}
