// The real program's window driven by the keyboard alone: on the setup form,
// Tab moves the focus to Install with no mouse, and Space or Enter starts
// the setup against the stand-ins. The keys reach the window the way a
// keyboard's do (key messages under Windows, X key events natively).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/constants.h"
#include "engine/paths.h"
#include "platform/files.h"
#include "platform/os.h"
#include "support/gpu_registry.h"
#include "support/setup_fakes.h"
#include "support/setup_program.h"
#include "support/system_powershell.h"
#include "support/test_support.h"
#include "support/window_keys.h"
#include "window/startup.h"

namespace {

constexpr uint64_t USA_DISC_BYTES = 2900951040ull;
constexpr uint64_t GIB = 1ull << 30;

bool on_windows() { return std::string(exe_suffix()) == ".exe"; }

class KeysOnTheForm : public ::testing::TestWithParam<WindowKey> {
 protected:
  ScopedGpuSlots slots;
  std::optional<SystemPowerShellStandIn> system_powershell;
  FakeScene scene;
  TempDir home;
  fs::path iso = scene.root() / "game.iso";

  void SetUp() override {
    // Under Wine the prefix's own adapter would count as built-in graphics,
    // which takes the HD check box out of the focus order.
    if (on_windows()) {
      ASSERT_TRUE(slots.set({{0, {"NVIDIA GeForce RTX 4080", le_bytes(16 * GIB, 8), std::nullopt}}}));
    }
    system_powershell.emplace();
    if (!system_powershell->available()) GTEST_SKIP() << system_powershell->why_not();
    scene.add_fake("git");
    scene.add_powershell();
    write_text(iso, "");
    fs::resize_file(iso, USA_DISC_BYTES);
    // What the stand-in clone "brings".
    write_text(find_repo_dir(scene.install(), DEFAULT_REPO_URL) / "setup.ps1", "exit 0\n");
  }
};

TEST_P(KeysOnTheForm, TabReachesInstallAndTheKeyStartsTheSetup) {
  RunningProgram program(built_program("zkv-setup"),
                         {"--offscreen", "--no-hd", "--iso", path_text(iso), "--folder", path_text(scene.install())},
                         sandbox_environment(home.path()));
  ASSERT_TRUE(program.started());
  // The form's controls: the disc field and its Browse..., the folder field
  // and its Browse..., the HD and the gentle check boxes, then Install.
  std::vector<WindowKey> keys(7, WindowKey::Tab);
  keys.push_back(GetParam());
  const std::string sent = send_window_keys(WINDOW_TITLE, program.pid(), keys, std::chrono::minutes(1));
  if (!sent.empty()) {
    // What the program said shows why it has no window.
    const ProgramRun run = program.finish(std::chrono::milliseconds(0));
    FAIL() << sent << "\nthe program's standard error:\n" << run.err;
  }

  const bool started = wait_until([&] { return !scene.runs_of("powershell").empty(); });
  // The window stays open on the progress page: it is ended here.
  const ProgramRun run = program.finish(std::chrono::milliseconds(0));
  ASSERT_TRUE(started) << "the setup did not start\n" << run.err;
  EXPECT_EQ(scene.runs_of("powershell")[0].args.at(4),
            path_text(find_repo_dir(scene.install(), DEFAULT_REPO_URL) / "setup.ps1"));
  EXPECT_FALSE(run.ended && run.exit_code != 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(SpaceAndEnter, KeysOnTheForm, ::testing::Values(WindowKey::Space, WindowKey::Enter),
                         [](const auto& info) { return info.param == WindowKey::Space ? "Space" : "Enter"; });

}  // namespace
