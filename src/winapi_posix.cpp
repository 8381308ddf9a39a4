// The stand-in of the Windows helpers for the native build: a job is the
// child's process group.
#include "winapi.h"

#include <signal.h>

#include <utility>

JobHandle::~JobHandle() { reset(); }

JobHandle::JobHandle(JobHandle&& o) noexcept : native_(std::exchange(o.native_, 0)), kill_on_close_(o.kill_on_close_) {}

JobHandle& JobHandle::operator=(JobHandle&& o) noexcept {
  if (this != &o) {
    reset();
    native_ = std::exchange(o.native_, 0);
    kill_on_close_ = o.kill_on_close_;
  }
  return *this;
}

void JobHandle::reset() {
  if (native_ != 0 && kill_on_close_) ::kill(-static_cast<pid_t>(native_), SIGKILL);
  native_ = 0;
}
