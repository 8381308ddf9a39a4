// The program as a player's shortcut starts it: no arguments at all on a
// complete install starts the game without a window and waits for what the
// game left running; anything else opens the window. The install is found
// through the program's own folder, as the install's copy of the program
// finds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/constants.h"
#include "engine/game.h"
#include "engine/paths.h"
#include "platform/os.h"
#include "platform/shell.h"
#include "platform/subprocess.h"
#include "platform/winapi.h"
#include "support/child_programs.h"
#include "support/setup_program.h"
#include "support/test_support.h"
#include "window/startup.h"

namespace {

bool on_windows() { return std::string(exe_suffix()) == ".exe"; }

class ShortcutStart : public ::testing::Test {
 protected:
  FixtureInstall fx{DEFAULT_REPO_URL};
  fs::path go = fx.root() / "go";
  fs::path game_pid = fx.root() / "game.pid";
  fs::path grandchild_pid = fx.root() / "grandchild.pid";
  fs::path grandchild_done = fx.root() / "grandchild done";

  // A waiting grandchild that a failed test left behind ends by itself.
  void TearDown() override { write_text(go, ""); }

  // The game writes its pid and ends with code; when leave_grandchild, it
  // first starts a grandchild in its job that waits for "go" and then
  // writes grandchild_done.
  void add_game(bool leave_grandchild, const std::string& code = "0") {
    std::vector<std::vector<std::string>> script = {{"pid-file", path_text(game_pid)}};
    if (leave_grandchild) {
      script.push_back({"spawn", path_text(grandchild_pid), "6", "wait-file", path_text(go), "60000", "write",
                        path_text(grandchild_done), "done"});
    }
    script.push_back({"exit", code});
    fx.add_game(script);
  }

  // The program's environment: away from this user's install, and natively
  // without a display, so that a window it tried to open would fail at once
  // instead of staying open. (Wine's windows need the display whatever the
  // program's environment says, so it stays there.)
  std::vector<EnvChange> environment() const {
    std::vector<EnvChange> env = sandbox_environment(fx.root());
    if (!on_windows()) {
      env.push_back({"DISPLAY", std::nullopt});
      env.push_back({"WAYLAND_DISPLAY", std::nullopt});
    }
    return env;
  }

  // Opens the window under Wine and closes it as the player would; natively
  // the window cannot be made without a display and the program says so.
  void expect_window_instead(const std::vector<std::string>& args) {
    RunningProgram program(fx.program(), args, environment());
    ASSERT_TRUE(program.started());
    if (on_windows()) {
      ProcessLaunch closer;
      closer.program = path_text(built_program("zkv-close-window"));
      closer.args = {WINDOW_TITLE, std::to_string(program.pid()), "60000"};
      const auto closed = run_captured(closer);
      ASSERT_TRUE(closed) << closed.error;
      EXPECT_EQ(closed->exit_code, 0u) << "no window titled \"" << WINDOW_TITLE << "\" appeared";
      const ProgramRun run = program.finish();
      ASSERT_TRUE(run.ended);
      EXPECT_EQ(run.exit_code, 0u) << run.err;
    } else {
      const ProgramRun run = program.finish();
      ASSERT_TRUE(run.ended);
      EXPECT_EQ(run.exit_code, 1u);
      EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
      EXPECT_EQ(run.err.back(), '\n');
    }
    EXPECT_FALSE(fs::exists(game_pid)) << "the game was started";
  }
};

}  // namespace

TEST_F(ShortcutStart, ACompleteInstallStartsTheGameAndWaitsForWhatItLeftInItsJob) {
  add_game(true);
  RunningProgram program(fx.program(), {}, environment());
  ASSERT_TRUE(program.started());

  const uint32_t game = pid_from_file(game_pid);
  const uint32_t grandchild = pid_from_file(grandchild_pid);
  ASSERT_NE(game, 0u);
  ASSERT_NE(grandchild, 0u);
  ASSERT_TRUE(process_ends(game)) << "the game ends at once";
  // The game has ended, its grandchild waits: so does the program.
  EXPECT_TRUE(program.running()) << "the program ended while the game's grandchild still ran";

  write_text(go, "");
  const ProgramRun run = program.finish();
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_TRUE(fs::exists(grandchild_done)) << "the program ended before the grandchild";
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "") << "no window was tried";
}

TEST_F(ShortcutStart, AGameThatEndsAtOnceEndsTheProgramWithZero) {
  // Whatever the game's code, the program's own is 0.
  add_game(false, "7");
  RunningProgram program(fx.program(), {}, environment());
  const ProgramRun run = program.finish();
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_TRUE(fs::exists(game_pid));
  EXPECT_EQ(run.err, "");
}

TEST_F(ShortcutStart, ABlockedGameIsExplainedBeforeTheProgramEnds) {
  if (!on_windows()) GTEST_SKIP() << "a blocked start's codes need 32-bit exit codes and the warning box";
  add_game(false, std::to_string(CODE_INVALID_IMAGE_HASH));
  RunningProgram program(fx.program(), {}, environment());
  ASSERT_TRUE(program.started());
  // The box holds the program until the player closes it.
  ProcessLaunch closer;
  closer.program = path_text(built_program("zkv-close-window"));
  closer.args = {BLOCKED_CAPTION, std::to_string(program.pid()), "60000"};
  const auto closed = run_captured(closer);
  ASSERT_TRUE(closed) << closed.error;
  EXPECT_EQ(closed->exit_code, 0u) << "no warning box appeared";
  const ProgramRun run = program.finish();
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_TRUE(fs::exists(game_pid));
}

TEST_F(ShortcutStart, AnyArgumentOpensTheWindow) {
  add_game(false);
  expect_window_instead({"hello"});
}

TEST_F(ShortcutStart, WithoutTheBuiltGameTheWindowOpens) {
  expect_window_instead({});
}

TEST_F(ShortcutStart, AnUnfinishedSetupOpensTheWindow) {
  add_game(false);
  write_text(setup_unfinished_path(fx.install()), "");
  expect_window_instead({});
}

TEST_F(ShortcutStart, WithoutItsUpdateScriptTheFolderIsNoInstall) {
  add_game(false);
  fs::remove(fx.repo() / "update.ps1");
  expect_window_instead({});
}

TEST_F(ShortcutStart, AnArgumentOpensTheWindowThatClosesItselfAfterItsShot) {
  add_game(false);
  const fs::path shot = fx.root() / "shot.bmp";
  RunningProgram program(fx.program(), {"--offscreen", "--shot", path_text(shot)}, sandbox_environment(fx.root()));
  const ProgramRun run = program.finish();
  ASSERT_TRUE(run.ended) << "the window did not close itself";
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_FALSE(fs::exists(game_pid));
}

namespace {

// Holds the left Shift key down for its life with the zkv-shift tool; the
// key is released again even when the test fails.
class HeldShift {
 public:
  HeldShift() { held_ = shift("down"); }
  ~HeldShift() {
    if (held_) {
      EXPECT_TRUE(shift("up")) << "Shift could not be released";
    }
  }
  bool held() const { return held_; }

 private:
  static bool shift(const std::string& how) {
    ProcessLaunch tool;
    tool.program = path_text(built_program("zkv-shift"));
    tool.args = {how};
    const auto run = run_captured(tool);
    return run && run->exit_code == 0;
  }
  bool held_ = false;
};

}  // namespace

TEST_F(ShortcutStart, ShiftHeldOpensTheWindow) {
  if (!on_windows()) GTEST_SKIP() << "no session-wide Shift key natively: shift_held() is always false";
  add_game(false);
  HeldShift shift;
  ASSERT_TRUE(shift.held());
  ASSERT_TRUE(shift_held()) << "the key press did not reach this session";
  expect_window_instead({});
}

TEST(WindowMode, WithoutADisplayTheWindowCannotBeMade) {
  if (on_windows()) GTEST_SKIP() << "Windows always has a desktop to open a window on";
  TempDir dir;
  RunningProgram program(built_program("zkv-setup"), {"--folder", path_text(dir / "nowhere")},
                         {{"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"LOCALAPPDATA", path_text(dir / "local")},
                          {"USERPROFILE", path_text(dir / "home")}});
  const ProgramRun run = program.finish();
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
  EXPECT_GT(run.err.size(), std::string("Error: \n").size()) << "the toolkit's description follows";
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_EQ(run.out, "");
}
