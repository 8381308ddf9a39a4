// The launcher against a real repository: real git fetches the pinned
// commit from a bare origin on disk, PowerShell is the zkv-fake stand-in
// running the repository's setup.ps1, and the built game is a zkv-fake copy
// that the script puts in place. The last test runs the headless mode as a
// separate program (zkv-setup-fixture: the program's launcher with the
// fixture's repository and commit) and reads its standard output through a
// pipe, as a parent program does.
#include "launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine/paths.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/git_fixture.h"
#include "support/launcher_fakes.h"
#include "support/setup_fakes.h"
#include "support/test_support.h"

namespace {

const char* const SETUP_SCRIPT =
    "print ==> Checking what the build needs\n"
    "print ==> Building the game\n"
    "print compiling the game: 300 of about 600 files\n"
    "copy-self port/out/build/zendrovar/RelWithDebInfo/ZendrovarRecomp.exe\n"
    "write-setup-json\n";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every line is "progress F text" with three decimals and F never falls;
// the last is the closing line. Gives the fractions.
std::vector<double> check_protocol(const std::string& out, const std::string& closing) {
  const auto lines = lines_of(out);
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(out.back(), '\n');
  std::vector<double> fractions;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& l = lines[i];
    EXPECT_EQ(l.rfind("progress ", 0), 0u) << l;
    EXPECT_GE(l.size(), 15u) << l;
    if (l.size() < 15) continue;
    EXPECT_EQ(l[10], '.') << l;
    EXPECT_EQ(l[14], ' ') << l;
    fractions.push_back(std::strtod(l.substr(9, 5).c_str(), nullptr));
    if (fractions.size() > 1) {
      EXPECT_GE(fractions.back(), fractions[fractions.size() - 2]) << l;
    }
  }
  if (!lines.empty()) {
    EXPECT_EQ(lines.back(), closing);
  }
  return fractions;
}

class LauncherRealGit : public ::testing::Test {
 protected:
  GitFixture fixture;
  FakeScene scene{{fixture_git_program().parent_path()}};
  fs::path iso = scene.root() / "game.iso";
  std::string url;
  std::string pinned;
  fs::path repo;

  void SetUp() override {
    scene.add_powershell();
    write_text(iso, "disc");
    pinned = fixture.publish({{"setup.ps1", SETUP_SCRIPT}}, "the setup script");
    const fs::path link = fixture.root() / "zendrovar.git";
    fs::create_directory_symlink(fixture.origin(), link);
    url = path_text(link);
    repo = scene.install() / "zendrovar";
  }
  LauncherConfig config() const { return LauncherConfig{url, pinned}; }
  std::vector<std::string> args(const char* mode) const {
    return {mode, "--iso", path_text(iso), "--folder", path_text(scene.install())};
  }
};

TEST_F(LauncherRealGit, PrepareThenLaunchWithoutPreparingAgain) {
  // A newer commit on origin that the launcher must not take.
  fixture.publish({{"port/VERSION", "9.9.9\n"}}, "past the pin");

  LauncherCapture prep;
  ASSERT_EQ(run_launcher(args("--prepare"), prep.io(), config()), 0) << prep.err;
  const auto fractions = check_protocol(prep.out, "progress 1 Ready to play");
  EXPECT_NE(prep.out.find("progress 0.030 Initialized empty Git repository"), std::string::npos) << prep.out;
  EXPECT_NE(prep.out.find("progress 0.500 compiling the game: 300 of about 600 files\n"), std::string::npos);
  EXPECT_EQ(prep.err, "");
  EXPECT_EQ(rev_parse(repo, "HEAD"), pinned);
  EXPECT_EQ(read_text(repo / "port" / "VERSION"), "1.0.0\n");

  // Complete at the pin: the game starts at once, nothing on stdout.
  scene.set_script("ZendrovarRecomp", "exit 5\n");
  LauncherCapture launch;
  std::vector<std::string> a = args("--launch");
  a.insert(a.end(), {"--", "--fullscreen"});
  EXPECT_EQ(run_launcher(a, launch.io(), config()), 5);
  EXPECT_EQ(launch.out, "");
  EXPECT_EQ(launch.err, "");
  const auto powershell = scene.runs_of("powershell");
  EXPECT_EQ(powershell.size(), 1u);  // no second preparation
  const auto game = scene.runs_of("ZendrovarRecomp");
  ASSERT_EQ(game.size(), 1u);
  EXPECT_EQ(game[0].args, std::vector<std::string>{"--fullscreen"});
  EXPECT_EQ(game[0].var("ZK_UPDATE_CHECK"), "0");
}

TEST_F(LauncherRealGit, LaunchBringsAnInstallToANewPinFirst) {
  LauncherCapture first;
  ASSERT_EQ(run_launcher(args("--prepare"), first.io(), config()), 0) << first.err;

  const std::string newer = fixture.publish({{"port/VERSION", "1.5.0\n"}}, "the next pin");
  scene.set_script("ZendrovarRecomp", "exit 0\n");
  LauncherCapture launch;
  EXPECT_EQ(run_launcher(args("--launch"), launch.io(), LauncherConfig{url, newer}), 0) << launch.err;
  check_protocol(launch.out, "progress 1 Ready to play");
  EXPECT_EQ(rev_parse(repo, "HEAD"), newer);
  EXPECT_EQ(read_text(repo / "port" / "VERSION"), "1.5.0\n");
  EXPECT_EQ(scene.runs_of("ZendrovarRecomp").size(), 1u);
}

TEST_F(LauncherRealGit, PinThatOriginDoesNotHave) {
  LauncherCapture cap;
  EXPECT_EQ(run_launcher(args("--prepare"), cap.io(),
                         LauncherConfig{url, "0123456789abcdef0123456789abcdef01234567"}),
            1);
  check_protocol(cap.out, "progress 0 Setup failed. See setup.log in the installation folder.");
  EXPECT_NE(cap.err.find("fatal"), std::string::npos) << cap.err;
  EXPECT_TRUE(fs::exists(scene.install() / ".setup_unfinished"));
}

TEST_F(LauncherRealGit, DiscImageThatIsADeviceIsNoMissingFile) {
  // Anything that exists and is not a folder counts as the disc image.
  LauncherCapture cap;
  EXPECT_EQ(run_launcher({"--prepare", "--iso", "/dev/null", "--folder", path_text(scene.install())}, cap.io(),
                         config()),
            0)
      << cap.err;
  check_protocol(cap.out, "progress 1 Ready to play");
  const auto ps = scene.runs_of("powershell");
  ASSERT_EQ(ps.size(), 1u);
  const std::vector<std::string> iso_args = {"-Iso", "/dev/null"};
  EXPECT_NE(std::search(ps[0].args.begin(), ps[0].args.end(), iso_args.begin(), iso_args.end()), ps[0].args.end());
}

TEST_F(LauncherRealGit, ThroughAPipeAsAParentProgramReadsIt) {
  ProcessLaunch launch;
  launch.program = path_text(built_program("zkv-setup-fixture"));
  launch.args = args("--prepare");
  launch.env = {{"ZKV_FIXTURE_REPO_URL", url}, {"ZKV_FIXTURE_PINNED_COMMIT", pinned}};
  const auto result = run_captured(launch);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(result->exit_code, 0u) << result->err;
  check_protocol(result->out, "progress 1 Ready to play");
  EXPECT_NE(result->out.find("progress 0.100 Building the game\n"), std::string::npos) << result->out;
  EXPECT_EQ(result->err, "");
  EXPECT_EQ(rev_parse(repo, "HEAD"), pinned);

  // A failure: the reason on stderr, the closing line on stdout, code 1.
  launch.args = {"--prepare", "--iso", path_text(scene.root() / "gone.iso"), "--folder", path_text(scene.install())};
  const auto failed = run_captured(launch);
  ASSERT_TRUE(failed) << failed.error;
  EXPECT_EQ(failed->exit_code, 1u);
  EXPECT_EQ(failed->out, "progress 0 Setup failed. See setup.log in the installation folder.\n");
  EXPECT_EQ(failed->err, "The selected disc image is missing. Choose your USA ISO again.\n");
}

}  // namespace
