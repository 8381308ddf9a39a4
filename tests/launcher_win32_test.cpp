// The launcher on Windows: exit codes beyond 8 bits, the Smart App Control
// explanation with its warning box, and the real zkv-setup.exe run as a parent program runs it (standard
// output read through a pipe), all with stand-in programs.
#include "launcher.h"

#include <gtest/gtest.h>

#include "engine/constants.h"
#include "engine/game.h"
#include "engine/paths.h"
#include "os.h"
#include "subprocess.h"
#include "support/setup_fakes.h"
#include "support/test_support.h"
#include "winapi.h"

// Last: its macros would clash with names of the program's headers.
#include <windows.h>

namespace {

const std::string PIN = "5d41f0c2a8e94b1c7f3e6a0d9b2c8e4f1a7d3b60";
const LauncherConfig CONFIG{"https://example.invalid/port/zendrovar.git", PIN};

struct Captured {
  std::string out;
  std::string err;
  LauncherIo io() {
    return LauncherIo{[this](std::string_view s) { out += s; }, [this](std::string_view s) { err += s; }};
  }
};

// Catches the warning box for the test's life.
struct BoxCatcher {
  std::vector<std::string> shown;
  BoxCatcher() {
    set_blocked_message_handler([this](const std::string& text) { shown.push_back(text); });
  }
  ~BoxCatcher() { set_blocked_message_handler({}); }
};

class LauncherGame : public ::testing::Test {
 protected:
  FakeScene scene;
  fs::path repo = scene.install() / "zendrovar";
  void SetUp() override {
    fs::create_directories(repo / "port");
    fs::create_directories(game_exe_path(repo).parent_path());
    fs::copy_file(built_program("zkv-fake"), game_exe_path(repo));
    write_text(repo / ".setup.json", "{\"SetUpAt\": \"" + PIN + "\"}");
  }
  std::vector<std::string> launch_args() const {
    return {"--launch", "--iso", "absent.iso", "--folder", path_text(scene.install())};
  }
};

TEST_F(LauncherGame, BlockedGameCodeIsPassedThroughAndExplained) {
  scene.set_script("ZendrovarRecomp", "exit 3221226536\n");  // 0xC0000428
  BoxCatcher box;
  Captured cap;
  const int code = run_launcher(launch_args(), cap.io(), CONFIG);
  EXPECT_EQ(static_cast<uint32_t>(code), 0xC0000428u);
  const std::string text = *explain_start_failure(0xC0000428u);
  EXPECT_EQ(cap.err, text + "\n");
  EXPECT_EQ(box.shown, std::vector<std::string>{text});
  EXPECT_TRUE(cap.out.empty());
}

TEST_F(LauncherGame, MissingFileCodeOfTheGameGetsItsAdvice) {
  scene.set_script("ZendrovarRecomp", "exit 3221225781\n");  // 0xC0000135
  BoxCatcher box;
  Captured cap;
  EXPECT_EQ(static_cast<uint32_t>(run_launcher(launch_args(), cap.io(), CONFIG)), 0xC0000135u);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_NE(box.shown[0].find("(code 0xC0000135)"), std::string::npos) << box.shown[0];
  EXPECT_EQ(cap.err, box.shown[0] + "\n");
}

TEST_F(LauncherGame, GameThatIsNoProgramCannotStart) {
  write_text(game_exe_path(repo), "not a program");
  BoxCatcher box;
  Captured cap;
  EXPECT_EQ(run_launcher(launch_args(), cap.io(), CONFIG), 1);
  EXPECT_EQ(cap.err.rfind("Couldn't start the game: ", 0), 0u) << cap.err;
  EXPECT_NE(cap.err.find(" (os error "), std::string::npos) << cap.err;
  EXPECT_TRUE(cap.out.empty());
}

// ---- the real program, as a parent program starts it ----

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine gives every new process its own SystemRoot, so a child of the
// program cannot be pointed at a PowerShell stand-in through it. Under Wine
// only, the prefix's PowerShell (a stub that does nothing) is swapped for
// zkv-fake for the object's life.
class SystemPowerShellSwap {
 public:
  SystemPowerShellSwap() {
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    target_ = fs::path(windows) / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    backup_ = target_;
    backup_ += ".zkv-test-backup";
    std::error_code ec;
    fs::rename(target_, backup_, ec);
    had_original_ = !ec;
    fs::create_directories(target_.parent_path(), ec);
    fs::copy_file(built_program("zkv-fake"), target_, fs::copy_options::overwrite_existing, ec);
    swapped_ = !ec;
  }
  ~SystemPowerShellSwap() {
    std::error_code ec;
    fs::remove(target_, ec);
    if (had_original_) fs::rename(backup_, target_, ec);
  }
  bool swapped() const { return swapped_; }

 private:
  fs::path target_, backup_;
  bool had_original_ = false;
  bool swapped_ = false;
};

class LauncherProgram : public ::testing::Test {
 protected:
  std::optional<SystemPowerShellSwap> system_powershell;
  FakeScene scene;
  fs::path iso = scene.root() / "game.iso";
  fs::path repo = scene.install() / repo_folder_name(DEFAULT_REPO_URL);
  void SetUp() override {
    if (!running_under_wine()) GTEST_SKIP() << "replaces the system's PowerShell: only in a Wine prefix";
    system_powershell.emplace();
    ASSERT_TRUE(system_powershell->swapped());
    scene.add_fake("git");
    scene.add_powershell();
    write_text(iso, "disc");
  }
  Result<CapturedRun> run(const std::vector<std::string>& args) const {
    ProcessLaunch launch;
    launch.program = path_text(built_program("zkv-setup"));
    launch.args = args;
    return run_captured(launch);
  }
};

TEST_F(LauncherProgram, PrepareWritesProgressLinesToAPipe) {
  write_text(repo / "setup.ps1",
             "print ==> Checking what the build needs\n"
             "print ==> Building the game\n"
             "print compiling the game: 300 of about 600 files\n"
             "copy-self port/out/build/zendrovar/RelWithDebInfo/ZendrovarRecomp.exe\n");
  const auto result = run({"--prepare", "--iso", path_text(iso), "--folder", path_text(scene.install())});
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(result->exit_code, 0u) << result->err;
  EXPECT_EQ(result->out,
            "progress 0.070 Checking what the build needs\n"
            "progress 0.100 Building the game\n"
            "progress 0.500 compiling the game: 300 of about 600 files\n"
            "progress 1 Ready to play\n");
  EXPECT_EQ(result->err, "");
  const auto git = scene.runs_of("git");
  ASSERT_EQ(git.size(), 5u);
  EXPECT_EQ(git[2].args, (std::vector<std::string>{"-C", path_text(repo), "fetch", "--depth", "1", DEFAULT_REPO_URL,
                                                   PINNED_COMMIT}));
}

TEST_F(LauncherProgram, FailedPrepareAndUsageErrors) {
  write_text(repo / "setup.ps1", "eprint the disc is not the USA release\nexit 1\n");
  auto failed = run({"--prepare", "--iso", path_text(iso), "--folder", path_text(scene.install())});
  ASSERT_TRUE(failed) << failed.error;
  EXPECT_EQ(failed->exit_code, 1u);
  EXPECT_EQ(failed->out, "progress 0.060 the disc is not the USA release\n"
                         "progress 0 Setup failed. See setup.log in the installation folder.\n");
  EXPECT_EQ(failed->err, "the disc is not the USA release\n\nThe full log: " +
                             path_text(scene.install() / "setup.log") + "\n");

  auto usage = run({"--window-option", "--prepare"});
  ASSERT_TRUE(usage) << usage.error;
  EXPECT_EQ(usage->exit_code, 2u);
  EXPECT_EQ(usage->out, "");
  EXPECT_EQ(usage->err, "Start with --prepare or --launch.\n");
}

}  // namespace
