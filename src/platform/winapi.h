// The thin layer over Windows job objects, process identities and waits,
// registry reads and the warning box. Every Windows failure becomes an empty
// result (none, an empty list, false, a null job): callers decide what a
// missing answer means.
//
// Outside Windows a job is the child's process group, the registry has no
// values and the warning goes to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Process;

// Owns a job object (a HANDLE on Windows; a process-group id elsewhere).
// Closing a job made with kill-on-close ends every process still in it.
class JobHandle {
 public:
  JobHandle() = default;
  JobHandle(intptr_t native, bool kill_on_close) : native_(native), kill_on_close_(kill_on_close) {}
  ~JobHandle();
  JobHandle(JobHandle&& o) noexcept;
  JobHandle& operator=(JobHandle&& o) noexcept;
  JobHandle(const JobHandle&) = delete;
  JobHandle& operator=(const JobHandle&) = delete;

  bool valid() const { return native_ != 0; }
  intptr_t native() const { return native_; }
  void reset();

 private:
  intptr_t native_ = 0;
  bool kill_on_close_ = false;
};

// The identity of a started child: its job (null when none could be made)
// and its process id.
struct RunningChild {
  JobHandle job;
  uint32_t pid = 0;
};

constexpr size_t MAX_JOB_PIDS = 64;
inline constexpr const char* BLOCKED_CAPTION = "Zendrovar Kelvast: Windows blocked the game";

enum class RegistryRoot { LocalMachine, CurrentUser };

// Puts a just-started child into a new job with break-away allowed (and
// kill-on-close when asked); a null job when that fails.
RunningChild put_in_job(const Process& child, bool kill_on_close);
std::optional<uint32_t> wait_job_member(const JobHandle& job, uint32_t pid);
std::vector<uint32_t> list_job_pids(const JobHandle& job);
void kill_job(const JobHandle& job, uint32_t pid);
inline void kill_job(const RunningChild& child) { kill_job(child.job, child.pid); }
std::optional<uint32_t> wait_for_pid(uint32_t pid);
std::optional<uint64_t> process_creation_time(uint32_t pid);
bool is_conhost(uint32_t pid);
std::optional<std::vector<uint8_t>> read_hklm_bytes(const std::string& subkey, const std::string& value_name);
// A REG_DWORD value under HKEY_LOCAL_MACHINE (RegGetValueW restricted to
// RRF_RT_REG_DWORD: a value of any other type gives none).
std::optional<uint32_t> read_hklm_dword(const std::string& subkey, const std::string& value_name);
std::optional<std::string> read_registry_string(RegistryRoot root, const std::string& subkey,
                                                const std::string& value_name);
void show_blocked_message(const std::string& text);
// The platform's own warning, without the tests' seam.
void show_platform_blocked_message(const std::string& text);

// Tests replace the modal box, which would block them; an empty function
// puts the real box back.
void set_blocked_message_handler(std::function<void(const std::string&)> handler);

// Lets any process bring its window to the front (AllowSetForegroundWindow
// with ASFW_ANY), so that an installer a child starts can show its prompt.
// Nothing outside Windows.
void allow_set_foreground_any();

// Waits at most timeout_ms for a process to end, having opened it for
// waiting only. True when it ended within the time; false when it could not
// be opened (already gone, or never there) or still runs.
bool wait_for_pid_timeout(uint32_t pid, uint32_t timeout_ms);
