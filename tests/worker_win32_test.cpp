// The worker's PATH refresh from the registry: what Windows (here Wine)
// stores as the machine and user Path, after an installer changed them.
#include "engine/worker.h"

#include <gtest/gtest.h>

#include "platform/os.h"
#include "support/setup_fakes.h"
#include "support/test_support.h"

// Last: its macros would clash with names of the program's headers.
#include <windows.h>

namespace {

const wchar_t* const MACHINE_KEY = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

std::optional<std::wstring> read_value(HKEY root, const wchar_t* key, DWORD* type) {
  DWORD size = 0;
  if (RegGetValueW(root, key, L"Path", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(root, key, L"Path", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, type, value.data(),
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

// Sets the current user's Path as this test program alone sees it, for the
// object's life: HKEY_CURRENT_USER is redirected to a key of its own, so the
// test programs that ctest runs at the same time in the same Wine prefix
// (which read the user's Path when they refresh PATH) never see the value.
class ScopedUserPath {
 public:
  explicit ScopedUserPath(const std::wstring& value, DWORD type = REG_SZ)
      : name_(L"Software\\zkv-test-user-" + std::to_wstring(GetCurrentProcessId())) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) !=
        ERROR_SUCCESS) {
      key_ = nullptr;
      ADD_FAILURE() << "no private key for the user's Path";
      return;
    }
    overridden_ = RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
    EXPECT_TRUE(overridden_);
    EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", L"Path", type, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  ~ScopedUserPath() {
    if (overridden_) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (key_ != nullptr) {
      RegCloseKey(key_);
      RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
      RegDeleteKeyW(HKEY_CURRENT_USER, name_.c_str());
    }
  }
  ScopedUserPath(const ScopedUserPath&) = delete;
  ScopedUserPath& operator=(const ScopedUserPath&) = delete;

 private:
  std::wstring name_;
  HKEY key_ = nullptr;
  bool overridden_ = false;
};

std::string narrow(const std::wstring& w) { return path_text(fs::path(w)); }

std::string machine_path() {
  DWORD type = 0;
  const auto raw = read_value(HKEY_LOCAL_MACHINE, MACHINE_KEY, &type);
  if (!raw) return "";
  if (type != REG_EXPAND_SZ) return narrow(*raw);
  wchar_t expanded[32768];
  const DWORD n = ExpandEnvironmentStringsW(raw->c_str(), expanded, 32768);
  return n == 0 ? narrow(*raw) : narrow(std::wstring(expanded));
}

TEST(WorkerRegistryPath, MachineThenUserThenCurrent) {
  const std::string machine = machine_path();
  ASSERT_FALSE(machine.empty());  // Wine keeps its system folders there
  {
    ScopedUserPath user(L"C:\\Users\\me\\tools");
    EXPECT_EQ(refreshed_path("C:\\current"), machine + ";C:\\Users\\me\\tools;C:\\current");
    // Entries already in the current PATH come twice: nothing is compared.
    EXPECT_EQ(refreshed_path(machine), machine + ";C:\\Users\\me\\tools;" + machine);
  }
  {
    ScopedUserPath user(L"%SystemRoot%\\userbin", REG_EXPAND_SZ);
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(refreshed_path("X"), machine + ";" + narrow(std::wstring(windows, n)) + "\\userbin;X");
  }
  {
    ScopedUserPath user(L"");
    EXPECT_EQ(refreshed_path("X"), machine + ";;X");
  }
}

TEST(WorkerRegistryPath, GitThatAnInstallerPutOnTheUserPathIsFound) {
  // winget "succeeds" and Git's folder is only in the registry's user Path,
  // as an installer leaves it: the run finds it there and clones with it.
  FakeScene scene;
  scene.add_powershell();
  scene.add_fake("winget");
  const fs::path git_folder = scene.root() / "user git";
  fs::create_directories(git_folder);
  fs::copy_file(built_program("zkv-fake"), git_folder / "git.exe");
  ScopedUserPath user(git_folder.wstring());
  write_text(scene.install() / "zendrovar" / "setup.ps1", "print built\n");

  const auto events = run_job_events(setup_job_for(scene.install(), "https://example.invalid/zendrovar.git"));
  EXPECT_EQ(events.back(), "Done");
  ASSERT_EQ(scene.runs_of("winget").size(), 1u);
  const auto git = scene.runs_of("git");
  ASSERT_EQ(git.size(), 1u);
  EXPECT_EQ(git[0].args[0], "clone");
  const std::string path = git[0].var("PATH").value_or("");
  EXPECT_EQ(path.find(machine_path() + ";" + path_text(git_folder) + ";"), 0u) << path;
}

TEST(WorkerRegistryPath, RetryOfTheSetupScriptGetsTheRefreshedPath) {
  FakeScene scene;
  scene.add_fake("git");
  scene.add_powershell();
  const fs::path tools = scene.root() / "new tools";
  fs::create_directories(tools);
  ScopedUserPath user(tools.wstring());
  const fs::path marker = scene.root() / "first attempt";
  write_text(scene.install() / "zendrovar" / "setup.ps1",
             "print prerequisites installed\nexit-once \"" + path_text(marker) + "\" 1\n");

  const auto events = run_job_events(setup_job_for(scene.install(), "https://example.invalid/zendrovar.git"));
  EXPECT_EQ(events.back(), "Done");
  const auto ps = scene.runs_of("powershell");
  ASSERT_GE(ps.size(), 2u);
  const std::string first = ps[0].var("PATH").value_or("");
  const std::string second = ps[1].var("PATH").value_or("");
  const std::string refreshed_head = machine_path() + ";" + path_text(tools) + ";";
  EXPECT_NE(first.find(refreshed_head), 0u) << first;
  EXPECT_EQ(second.find(refreshed_head), 0u) << second;
}

}  // namespace
