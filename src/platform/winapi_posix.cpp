// The stand-in of the Windows helpers for the native build: a job is the
// child's process group.
#include "platform/winapi.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "platform/text.h"
#include "platform/wait_status_posix.h"

namespace fs = std::filesystem;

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
  if (native_ > 1 && native_ <= INT32_MAX && kill_on_close_) ::kill(-static_cast<pid_t>(native_), SIGKILL);
  native_ = 0;
}

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);

// What /proc/<pid>/stat tells about a process.
struct ProcStat {
  char state = '?';
  pid_t pgrp = 0;
  unsigned long long start_ticks = 0;
  int exit_status = 0;  // the wait status of a zombie
};

bool valid_pid(uint32_t pid) { return pid != 0 && pid <= static_cast<uint32_t>(INT32_MAX); }

std::optional<ProcStat> read_stat(uint32_t pid) {
  auto text = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The command name stands in parentheses and may hold anything: the fields
  // after it start behind the last ')'.
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields = split_words(std::string_view(*text).substr(close + 1));
  // fields[0] is field 3 (state); field N is fields[N - 3].
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  ProcStat st;
  st.state = fields[0][0];
  auto pgrp = parse_u64(fields[2]);
  auto start = parse_u64(fields[19]);
  if (!pgrp || !start) return std::nullopt;
  st.pgrp = static_cast<pid_t>(*pgrp);
  st.start_ticks = *start;
  if (fields.size() >= 50) {
    if (auto status = parse_u64(fields[49])) st.exit_status = static_cast<int>(*status);
  }
  return st;
}

bool ended(const ProcStat& st) { return st.state == 'Z' || st.state == 'X'; }


// Waits for a process to end. A child of this program is waited for without
// being reaped (its Process may still wait for it); any other process is
// watched in /proc, where its exit status shows while it is a zombie. None
// when the process is gone before its code could be seen.
std::optional<uint32_t> wait_until_ended(uint32_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
      if (info.si_code == CLD_EXITED) return static_cast<uint32_t>(info.si_status);
      return info.si_status == SIGKILL ? 1u : 128u + static_cast<uint32_t>(info.si_status);
    }
    if (errno != EINTR) break;
  }
  for (;;) {
    auto st = read_stat(pid);
    if (!st) return std::nullopt;
    if (ended(*st)) return exit_code_of(st->exit_status);
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}
}  // namespace

RunningChild put_in_job(const Process& child, bool kill_on_close) {
  const uint32_t pid = child.pid();
  if (!valid_pid(pid)) return RunningChild{};
  // The process layer starts every child as the leader of a new group.
  if (::getpgid(static_cast<pid_t>(pid)) != static_cast<pid_t>(pid)) return RunningChild{JobHandle(), pid};
  return RunningChild{JobHandle(static_cast<intptr_t>(pid), kill_on_close), pid};
}

std::optional<uint32_t> wait_job_member(const JobHandle& job, uint32_t pid) {
  if (!job.valid() || !valid_pid(pid)) return std::nullopt;
  auto st = read_stat(pid);
  if (!st || st->pgrp != static_cast<pid_t>(job.native())) return std::nullopt;
  return wait_until_ended(pid);
}

std::vector<uint32_t> list_job_pids(const JobHandle& job) {
  if (!job.valid()) return {};
  std::vector<uint32_t> pids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    auto pid = parse_u64(it->path().filename().native());
    if (!pid || !valid_pid(static_cast<uint32_t>(*pid)) || *pid > UINT32_MAX) continue;
    auto st = read_stat(static_cast<uint32_t>(*pid));
    // An ended process has left its job, as on Windows.
    if (st && st->pgrp == static_cast<pid_t>(job.native()) && !ended(*st)) pids.push_back(static_cast<uint32_t>(*pid));
  }
  std::sort(pids.begin(), pids.end());
  if (pids.size() > MAX_JOB_PIDS) pids.resize(MAX_JOB_PIDS);
  return pids;
}

void kill_job(const JobHandle& job, uint32_t pid) {
  if (job.valid()) {
    if (job.native() > 1 && job.native() <= INT32_MAX) ::kill(-static_cast<pid_t>(job.native()), SIGKILL);
    return;
  }
  // Never pid 0 or a negative number: kill() would take those for groups.
  if (valid_pid(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

std::optional<uint32_t> wait_for_pid(uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  return wait_until_ended(pid);
}

// Not a calendar time: the start in 100-nanosecond units since boot, which
// is just as good for telling a process from a later one with the same id.
std::optional<uint64_t> process_creation_time(uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  auto st = read_stat(pid);
  if (!st || ended(*st)) return std::nullopt;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const uint64_t per_tick = ticks_per_second > 0 ? 10000000ull / static_cast<uint64_t>(ticks_per_second) : 1;
  return (st->start_ticks + 1) * per_tick;
}

bool is_conhost(uint32_t pid) {
  if (!valid_pid(pid)) return false;
  std::error_code ec;
  const fs::path image = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return false;
  return ascii_lower(image.filename().native()) == "conhost.exe";
}

std::optional<std::vector<uint8_t>> read_hklm_bytes(const std::string&, const std::string&) { return std::nullopt; }

std::optional<std::string> read_registry_string(RegistryRoot, const std::string&, const std::string&) {
  return std::nullopt;
}

void show_platform_blocked_message(const std::string& text) {
  write_standard_error(std::string(BLOCKED_CAPTION) + "\n" + text + "\n");
}

void allow_set_foreground_any() {}

bool wait_for_pid_timeout(uint32_t pid, uint32_t timeout_ms) {
  if (!valid_pid(pid)) return false;
  auto st = read_stat(pid);
  if (!st || ended(*st)) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::this_thread::sleep_for(POLL_INTERVAL);
    st = read_stat(pid);
    if (!st || ended(*st)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}
