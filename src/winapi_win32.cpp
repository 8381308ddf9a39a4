#include "winapi.h"

#include <windows.h>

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

// Closing the handle is enough: Windows itself ends a kill-on-close job's
// processes when its last handle closes.
void JobHandle::reset() {
  if (native_ != 0) CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = 0;
}
