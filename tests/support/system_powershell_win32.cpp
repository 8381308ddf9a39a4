#include "support/system_powershell.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "support/test_support.h"

// Last: its macros would clash with names of the program's headers.
#include <windows.h>

namespace fs = std::filesystem;

namespace {

const std::wstring ASIDE_SUFFIX = L".zkv-test-aside-";

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Puts `from` in place of `to`, in one step when it can. A program that runs
// from `to` keeps Windows from replacing or deleting it (a moment while one
// is being started; until its end for a PowerShell step of a killed test's
// orphan), but not from renaming it: after a few tries the running one is
// moved aside and removed when it no longer runs (here, or by a later
// holder).
bool put_in_place(const fs::path& from, const fs::path& to) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fs::path aside = to;
  aside += ASIDE_SUFFIX + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  if (!MoveFileExW(to.c_str(), aside.c_str(), 0)) return false;
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    MoveFileExW(aside.c_str(), to.c_str(), 0);
    return false;
  }
  DeleteFileW(aside.c_str());
  return true;
}

// Removes what earlier holders had to move aside, once it no longer runs.
void remove_moved_aside(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().wstring().find(ASIDE_SUFFIX) != std::wstring::npos) DeleteFileW(it->path().c_str());
  }
}

}  // namespace

struct SystemPowerShellStandIn::Swap {
  HANDLE mutex = nullptr;
  fs::path target;    // the prefix's powershell.exe
  fs::path original;  // where the prefix's own one waits meanwhile
  bool replaced = false;
};

SystemPowerShellStandIn::SystemPowerShellStandIn() {
  if (!running_under_wine()) {
    why_not_ = "the program's children would reach the system's own PowerShell: replaced only in a Wine prefix";
    return;
  }
  swap_ = std::make_unique<Swap>();
  // One holder at a time across the test programs of the prefix. An
  // abandoned mutex (a holder that was killed) is ours all the same.
  swap_->mutex = CreateMutexW(nullptr, FALSE, L"Local\\zkv-test-system-powershell");
  if (swap_->mutex == nullptr) {
    why_not_ = "no mutex for the system PowerShell";
    return;
  }
  const DWORD waited = WaitForSingleObject(swap_->mutex, 5 * 60 * 1000);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(swap_->mutex);
    swap_->mutex = nullptr;
    why_not_ = "the system PowerShell stays taken by another test";
    return;
  }

  wchar_t windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    why_not_ = "no Windows folder";
    return;
  }
  swap_->target = fs::path(windows) / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  swap_->original = swap_->target;
  swap_->original += ".zkv-test-original";
  remove_moved_aside(swap_->target.parent_path());
  // A copy left aside by a holder that was killed is the original: keep it.
  if (!present(swap_->original) && present(swap_->target) &&
      !CopyFileW(swap_->target.c_str(), swap_->original.c_str(), TRUE)) {
    why_not_ = "the prefix's PowerShell could not be put aside";
    return;
  }
  fs::path incoming = swap_->target;
  incoming += ".zkv-test-incoming";
  std::error_code ec;
  fs::create_directories(swap_->target.parent_path(), ec);
  fs::copy_file(built_program("zkv-fake"), incoming, fs::copy_options::overwrite_existing, ec);
  swap_->replaced = !ec && put_in_place(incoming, swap_->target);
  if (!swap_->replaced) {
    fs::remove(incoming, ec);
    why_not_ = "zkv-fake could not be put in place of the prefix's PowerShell";
  }
}

SystemPowerShellStandIn::~SystemPowerShellStandIn() {
  if (!swap_) return;
  if (swap_->mutex != nullptr) {
    if (!swap_->target.empty()) {
      if (present(swap_->original)) {
        put_in_place(swap_->original, swap_->target);
      } else if (swap_->replaced) {
        std::error_code ec;
        fs::remove(swap_->target, ec);  // the prefix had none
      }
    }
    ReleaseMutex(swap_->mutex);
    CloseHandle(swap_->mutex);
  }
}
