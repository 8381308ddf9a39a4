/*
 * Holds a Windows job object handle in JobHandle and leaves the job, process and registry helpers
 * as placeholders that do nothing or report none. Moves take the handle and leave 0 behind, and
 * assignment and destruction first close any handle held. Besides closing that handle, only
 * allow_set_foreground_any calls into Windows.
 */
#include "winapi.h"

#include <windows.h>

#include <utility>

#include "subprocess.h"

JobHandle::~JobHandle() { reset(); }

// kill_on_close_ is copied, not cleared: the source's native_ of 0 already makes its reset do
// nothing.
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

// Placeholders until the job and registry helpers land.
RunningChild put_in_job(const Process& child, bool) { return RunningChild{JobHandle(), child.pid()}; }
// With no job and no real wait, every member wait and pid wait ends at once with none.
std::optional<uint32_t> wait_job_member(const JobHandle&, uint32_t) { return std::nullopt; }
std::vector<uint32_t> list_job_pids(const JobHandle&) { return {}; }
void kill_job(const JobHandle&, uint32_t) {}
std::optional<uint32_t> wait_for_pid(uint32_t) { return std::nullopt; }
std::optional<uint64_t> process_creation_time(uint32_t) { return std::nullopt; }
bool is_conhost(uint32_t) { return false; }
std::optional<std::vector<uint8_t>> read_hklm_bytes(const std::string&, const std::string&) { return std::nullopt; }
std::optional<std::string> read_registry_string(RegistryRoot, const std::string&, const std::string&) { return std::nullopt; }
void show_blocked_message(const std::string&) {}
void set_blocked_message_handler(std::function<void(const std::string&)>) {}

void allow_set_foreground_any() { AllowSetForegroundWindow(ASFW_ANY); }
