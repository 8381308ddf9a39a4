#include "platform/winapi.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>

#include "platform/subprocess.h"
#include "platform/wide_win32.h"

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

namespace {

// Closes a handle that an operation opened for itself, on every path.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE h) : h_(h) {}
  ~ScopedHandle() {
    if (h_) CloseHandle(h_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

constexpr DWORD WAIT_ACCESS = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
constexpr UINT BLOCKED_STYLE = MB_OK | MB_ICONWARNING | MB_SETFOREGROUND;
constexpr DWORD JOB_PID_BUFFER_BYTES = 528;
constexpr DWORD IMAGE_NAME_UNITS = 1024;
constexpr DWORD EXPANSION_ROOM_UNITS = 4096;

static_assert(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 144);
static_assert(JOB_PID_BUFFER_BYTES == 2 * sizeof(DWORD) + 65 * sizeof(ULONG_PTR));
static_assert(BLOCKED_STYLE == 0x10030);

HANDLE job_of(const JobHandle& job) { return reinterpret_cast<HANDLE>(job.native()); }

// Waits without a time limit for an opened process; its exit code when the
// wait worked and the code could be read. After a failed wait the process
// may still run, and its "exit code" would be STILL_ACTIVE (259): none then.
std::optional<uint32_t> wait_and_read_exit_code(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return std::nullopt;
  return code;
}
}  // namespace

RunningChild put_in_job(const Process& child, bool kill_on_close) {
  // An empty Process holds no handle; its -1 would name this very process.
  if (!child.valid() || child.native() == -1 || child.native() == 0) return RunningChild{};
  const HANDLE process = reinterpret_cast<HANDLE>(child.native());
  const uint32_t pid = GetProcessId(process);
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_BREAKAWAY_OK | (kill_on_close ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0);
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, process)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  return RunningChild{JobHandle(reinterpret_cast<intptr_t>(job), kill_on_close), pid};
}

std::optional<uint32_t> wait_job_member(const JobHandle& job, uint32_t pid) {
  if (!job.valid()) return std::nullopt;
  ScopedHandle process(OpenProcess(WAIT_ACCESS, FALSE, pid));
  if (!process) return std::nullopt;
  BOOL in_job = FALSE;
  if (!IsProcessInJob(process.get(), job_of(job), &in_job)) {
    // Windows answers with the limited query right; Wine wants the full one.
    // Ask again through a second handle only when the first was refused.
    if (GetLastError() != ERROR_ACCESS_DENIED) return std::nullopt;
    ScopedHandle full(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    if (!full || !IsProcessInJob(full.get(), job_of(job), &in_job)) return std::nullopt;
  }
  if (!in_job) return std::nullopt;
  return wait_and_read_exit_code(process.get());
}

std::vector<uint32_t> list_job_pids(const JobHandle& job) {
  if (!job.valid()) return {};
  alignas(JOBOBJECT_BASIC_PROCESS_ID_LIST) unsigned char buffer[JOB_PID_BUFFER_BYTES] = {};
  const auto* list = reinterpret_cast<const JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer);
  if (!QueryInformationJobObject(job_of(job), JobObjectBasicProcessIdList, buffer, sizeof buffer, nullptr)) {
    // A job with more processes than the buffer holds still fills it: those
    // ids are as good as a full answer for a caller that waits for them one
    // after the other.
    if (GetLastError() != ERROR_MORE_DATA) return {};
  }
  const size_t room = (sizeof buffer - offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList)) / sizeof(ULONG_PTR);
  const size_t count = std::min<size_t>({list->NumberOfProcessIdsInList, MAX_JOB_PIDS, room});
  const ULONG_PTR* ids = reinterpret_cast<const ULONG_PTR*>(buffer + offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList));
  std::vector<uint32_t> pids;
  pids.reserve(count);
  for (size_t i = 0; i < count; ++i) pids.push_back(static_cast<uint32_t>(ids[i] & 0xFFFFFFFFu));
  return pids;
}

void kill_job(const JobHandle& job, uint32_t pid) {
  if (job.valid()) {
    TerminateJobObject(job_of(job), 1);
    return;
  }
  ScopedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  if (process) TerminateProcess(process.get(), 1);
}

std::optional<uint32_t> wait_for_pid(uint32_t pid) {
  ScopedHandle process(OpenProcess(WAIT_ACCESS, FALSE, pid));
  if (!process) return std::nullopt;
  return wait_and_read_exit_code(process.get());
}

std::optional<uint64_t> process_creation_time(uint32_t pid) {
  ScopedHandle process(OpenProcess(WAIT_ACCESS, FALSE, pid));
  if (!process) return std::nullopt;
  const bool running = WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0;
  FILETIME creation{}, exit{}, kernel{}, user{};
  const bool have_times = GetProcessTimes(process.get(), &creation, &exit, &kernel, &user) != 0;
  if (!running || !have_times) return std::nullopt;
  return (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

bool is_conhost(uint32_t pid) {
  ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  wchar_t buffer[IMAGE_NAME_UNITS];
  DWORD size = IMAGE_NAME_UNITS;
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &size)) return false;
  std::string image = from_wide(std::wstring_view(buffer, size));
  for (char& c : image) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view suffix = "\\conhost.exe";
  return image.size() >= suffix.size() && image.compare(image.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<std::vector<uint8_t>> read_hklm_bytes(const std::string& subkey, const std::string& value_name) {
  const std::wstring key = to_wide(subkey);
  const std::wstring name = to_wide(value_name);
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_ANY, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> data(size, 0);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_ANY, nullptr, data.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(std::min<size_t>(size, data.size()));
  return data;
}

std::optional<std::string> read_registry_string(RegistryRoot root, const std::string& subkey,
                                                const std::string& value_name) {
  const HKEY hkey = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const std::wstring key = to_wide(subkey);
  const std::wstring name = to_wide(value_name);
  // REG_SZ with expansion on: REG_EXPAND_SZ values come back expanded.
  DWORD size = 0;
  if (RegGetValueW(hkey, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The first answer need not count the expansion: leave room for it.
  const size_t units = std::max<size_t>(size / 2, 1) + EXPANSION_ROOM_UNITS;
  std::vector<wchar_t> buffer(units, L'\0');
  DWORD bytes = static_cast<DWORD>(units * 2);
  if (RegGetValueW(hkey, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring_view all(buffer.data(), buffer.size());
  return from_wide(all.substr(0, std::min(all.find(L'\0'), all.size())));
}

void show_platform_blocked_message(const std::string& text) {
  MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(BLOCKED_CAPTION).c_str(), BLOCKED_STYLE);
}

void allow_set_foreground_any() { AllowSetForegroundWindow(ASFW_ANY); }

bool wait_for_pid_timeout(uint32_t pid, uint32_t timeout_ms) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const DWORD r = WaitForSingleObject(process, timeout_ms);
  CloseHandle(process);
  return r == WAIT_OBJECT_0;
}
