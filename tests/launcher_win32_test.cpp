// The launcher on Windows: exit codes beyond 8 bits, the Smart App Control
// explanation with its warning box, and a game that cannot start, all with
// stand-in programs.
#include "launcher.h"

#include <gtest/gtest.h>

#include "engine/game.h"
#include "engine/paths.h"
#include "platform/os.h"
#include "support/launcher_fakes.h"
#include "support/setup_fakes.h"
#include "support/test_support.h"
#include "platform/winapi.h"

namespace {

// Catches the warning box for the test's life.
struct BoxCatcher {
  // Windows launcher tests for what follows the game's start. Exit codes wider than 8 bits pass
  // through run_launcher whole, and a code that has an explanation prints it to stderr and shows
  // it in a warning box. BoxCatcher redirects that box into a vector through
  // set_blocked_message_handler for its lifetime. LauncherGame lays out a complete install at the
  // pin, so each launch takes the shortcut with no disc image.
  std::vector<std::string> shown;
  BoxCatcher() {
    set_blocked_message_handler([this](const std::string& text) { shown.push_back(text); });
  }
  // Restoring an empty handler keeps later code from writing into a destroyed catcher.
  ~BoxCatcher() { set_blocked_message_handler({}); }
};

class LauncherGame : public ::testing::Test {
 protected:
  FakeScene scene;
  fs::path repo = scene.install() / "zendrovar";
  void SetUp() override {
    lay_out_built_game(repo, TEST_PIN);
  }
  std::vector<std::string> launch_args() const {
    return {"--launch", "--iso", "absent.iso", "--folder", path_text(scene.install())};
  }
};

TEST_F(LauncherGame, BlockedGameCodeIsPassedThroughAndExplained) {
  scene.set_script("ZendrovarRecomp", "exit 3221226536\n");  // 0xC0000428
  BoxCatcher box;
  LauncherCapture cap;
  const int code = run_launcher(launch_args(), cap.io(), TEST_CONFIG);
  // The int result is cast back to uint32_t so that the full 32-bit code is compared.
  EXPECT_EQ(static_cast<uint32_t>(code), 0xC0000428u);
  // The text comes from explain_start_failure itself, so the test checks where it goes, not its
  // wording.
  const std::string text = *explain_start_failure(0xC0000428u);
  EXPECT_EQ(cap.err, text + "\n");
  EXPECT_EQ(box.shown, std::vector<std::string>{text});
  EXPECT_TRUE(cap.out.empty());
}

TEST_F(LauncherGame, MissingFileCodeOfTheGameGetsItsAdvice) {
  scene.set_script("ZendrovarRecomp", "exit 3221225781\n");  // 0xC0000135
  BoxCatcher box;
  LauncherCapture cap;
  EXPECT_EQ(static_cast<uint32_t>(run_launcher(launch_args(), cap.io(), TEST_CONFIG)), 0xC0000135u);
  ASSERT_EQ(box.shown.size(), 1u);
  // This code's explanation names the code in hexadecimal.
  EXPECT_NE(box.shown[0].find("(code 0xC0000135)"), std::string::npos) << box.shown[0];
  EXPECT_EQ(cap.err, box.shown[0] + "\n");
}

TEST_F(LauncherGame, GameThatIsNoProgramCannotStart) {
  write_text(game_exe_path(repo), "not a program");
  BoxCatcher box;
  LauncherCapture cap;
  EXPECT_EQ(run_launcher(launch_args(), cap.io(), TEST_CONFIG), 1);
  EXPECT_EQ(cap.err.rfind("Couldn't start the game: ", 0), 0u) << cap.err;
  // The message carries the operating system's error number after the prefix.
  EXPECT_NE(cap.err.find(" (os error "), std::string::npos) << cap.err;
  EXPECT_TRUE(cap.out.empty());
}

}  // namespace
