// The headless launcher: its command line, the launch shortcut, the stdout
// protocol, and whole preparations and launches with stand-in programs
// (zkv-fake as git, PowerShell and the built game), natively and under Wine;
// last the real program, started as a parent program starts it, with its
// standard output read through a pipe.
#include "launcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "engine/constants.h"
#include "engine/paths.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/launcher_fakes.h"
#include "support/setup_fakes.h"
#include "support/system_powershell.h"
#include "support/test_support.h"

namespace {

// Tests the headless launcher from its command line to whole runs. parse_launcher_args and
// run_launcher cover the command line, setup_json_commit and install_is_at_commit cover the
// shortcut that skips preparation, and progress_line, PrepareProgress and read_preparation_events
// cover the stdout protocol. LauncherRun drives run_launcher in the test process against a
// FakeScene, whose fake git, PowerShell and game programs record each run. LauncherProgram starts
// the built zkv-setup program and reads its pipes. CompleteInstall and lay_out_built_game leave an
// install as a finished setup leaves it, so a launch test chooses between the shortcut and a new
// preparation.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Where the built game lies, relative to the repository folder (with .exe
// on every platform, as the program looks for it).
std::string game_relative() { return "port/out/build/zendrovar/RelWithDebInfo/ZendrovarRecomp.exe"; }

TEST(LauncherCommandLine, EveryCase) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parsed
    LauncherMode mode = LauncherMode::Prepare;
    std::vector<std::string> game_args = {};
    // The expected iso is relative to the current folder; the "-" case overrides it to show that
    // "-" is taken as an ordinary relative name.
    std::string iso = "a.iso";
  };
  // Notable cases: "--PREPARE" shows the mode match is case-sensitive, a value may not start with
  // "--" or be empty, "--" is accepted only in launch mode, and in the last case "--folder" after
  // "--" belongs to the game, so the folder counts as missing.
  const Case cases[] = {
      {{}, "Start with --prepare or --launch."},
      {{"--iso", "a.iso", "--launch", "--folder", "X"}, "Start with --prepare or --launch."},
      {{"--PREPARE", "--iso", "a.iso", "--folder", "X"}, "Start with --prepare or --launch."},
      {{"--prepare", "--iso", "a.iso", "--folder", "X", "--", "y"}, "Unknown or repeated option: --"},
      {{"--launch", "--iso", "--folder", "X"}, "Missing option value."},
      {{"--launch", "--iso", "-", "--folder", "X"}, "", LauncherMode::Launch, {}, "-"},
      {{"--launch", "--folder", "X"}, "Give --iso <your USA disc image>."},
      {{"--prepare", "--iso", "a.iso"}, "Give --folder <the installation folder>."},
      {{"--prepare"}, "Give --iso <your USA disc image>."},
      {{"--prepare", "--iso", "a.iso", "--iso", "b.iso", "--folder", "X"}, "Unknown or repeated option: --iso"},
      {{"--prepare", "--folder", "X", "--iso", "a.iso", "--folder", "Y"}, "Unknown or repeated option: --folder"},
      {{"--prepare", "--iso", "a.iso", "--iso"}, "Unknown or repeated option: --iso"},
      {{"--prepare", "--iso"}, "Missing option value."},
      {{"--prepare", "--iso", ""}, "Missing option value."},
      {{"--prepare", "--iso", "--"}, "Missing option value."},
      {{"--prepare", "--folder", "X", "--iso", "--x"}, "Missing option value."},
      {{"--prepare", "--launch", "--iso", "a.iso", "--folder", "X"}, "Unknown or repeated option: --launch"},
      {{"--launch", "--prepare"}, "Unknown or repeated option: --prepare"},
      {{"--prepare", "--bogus", "--iso"}, "Unknown or repeated option: --bogus"},
      {{"--prepare", "--iso", "a.iso", "--folder", "X", "extra"}, "Unknown or repeated option: extra"},
      {{"--prepare", "--iso", "a.iso", "--folder", "X"}, "", LauncherMode::Prepare},
      {{"--launch", "--folder", "X", "--iso", "a.iso"}, "", LauncherMode::Launch},
      {{"--launch", "--iso", "a.iso", "--folder", "X", "--"}, "", LauncherMode::Launch},
      {{"--launch", "--iso", "a.iso", "--folder", "X", "--", "--windowed", "--iso", "b"},
       "",
       LauncherMode::Launch,
       {"--windowed", "--iso", "b"}},
      {{"--launch", "--iso", "a.iso", "--", "--folder", "X"}, "Give --folder <the installation folder>."},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets make an empty argument visible in failure messages, e.g. [--prepare][--iso][] for
    // the empty-value case.
    for (const auto& a : c.args) shown += "[" + a + "]";
    if (!c.error.empty()) {
      LauncherCapture cap;
      // Exit code 2 marks a usage error, apart from the 1 that a failed preparation or start gives
      // in the later tests.
      EXPECT_EQ(run_launcher(c.args, cap.io(), TEST_CONFIG), 2) << shown;
      EXPECT_EQ(cap.err_lines, std::vector<std::string>{c.error + "\n"}) << shown;
      EXPECT_TRUE(cap.out_lines.empty()) << shown;
      continue;
    }
    const Result<LauncherOptions> parsed = parse_launcher_args(c.args);
    ASSERT_TRUE(parsed) << shown << ": " << parsed.error;
    EXPECT_EQ(parsed->mode, c.mode) << shown;
    EXPECT_EQ(parsed->game_args, c.game_args) << shown;
    // Relative paths are joined to the current folder, so "X" becomes current_path()/X.
    EXPECT_EQ(parsed->install_dir, fs::current_path() / "X") << shown;
    EXPECT_EQ(parsed->iso_path, fs::current_path() / c.iso) << shown;
  }
}

// Absolute paths are kept as given, and parsing creates nothing: the folder "not" is still absent
// afterwards.
TEST(LauncherCommandLine, PathsAreMadeAbsoluteWithoutLookingAtTheDisk) {
  TempDir t;
  const auto parsed = parse_launcher_args({"--prepare", "--iso", path_text(t / "nowhere" / "a.iso"), "--folder",
                                           path_text(t / "not" / "made")});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->iso_path, t / "nowhere" / "a.iso");
  EXPECT_EQ(parsed->install_dir, t / "not" / "made");
  EXPECT_FALSE(present(t / "not"));
}

TEST(LauncherShortcut, SetUpAtValue) {
  struct Case {
    std::string text;
    std::optional<std::string> commit;
  };
  // The cases show setup_json_commit to be a narrow scanner. The first exact, case-sensitive,
  // quoted SetUpAt key wins, and ASCII or Unicode white space may surround the colon. The value is
  // the raw text up to the next quote with no escape handling. A number, an unquoted key, a
  // missing colon or an unclosed value gives nullopt, while an empty value is a result.
  const Case cases[] = {
      {R"({"SetUpAt": "abc"})", "abc"},
      {R"({"SetUpAt":"abc","SetUpAt":"def"})", "abc"},
      {"{\"SetUpAt\" \t\r\n:\n \"x y\"}", "x y"},
      {"{\"SetUpAt\"\xC2\xA0:\xE2\x80\x83\"u\"}", "u"},  // Unicode white space
      {R"({"SetUpAt": "a\"b"})", "a\\"},                   // no escapes
      {R"({"SetUpAt": 5})", std::nullopt},
      {R"({"SetUpAt" "x"})", std::nullopt},
      {R"({"SetUpAt": "open)", std::nullopt},
      {R"({"setupat": "abc"})", std::nullopt},
      {R"({SetUpAt: "abc"})", std::nullopt},
      {"", std::nullopt},
      {R"({"SetUpAt": ""})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(setup_json_commit(c.text), c.commit) << c.text;
}

// An install as a finished setup leaves it: the built game (a zkv-fake copy)
// and .setup.json naming the commit.
struct CompleteInstall {
  TempDir temp;
  fs::path install = temp / "install";
  fs::path repo = install / "zendrovar";
  // Members initialise in declaration order, so install and repo are paths under temp before
  // lay_out_built_game writes the game and the .setup.json naming set_up_at there.
  explicit CompleteInstall(const std::string& set_up_at = TEST_PIN) { lay_out_built_game(repo, set_up_at); }
};

// Upper-cases only a to f, which covers hexadecimal text; every other character is left as it is.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// An install counts as at the commit only when no .setup_unfinished of any kind exists, the game
// executable is a file rather than a folder, and the first SetUpAt value equals the pin ignoring
// case. A wrong length, a character that is not a hexadecimal digit, text that is not UTF-8, or a
// missing .setup.json each fail.
TEST(LauncherShortcut, InstallAtThePinnedCommit) {
  {
    CompleteInstall i;
    EXPECT_TRUE(install_is_at_commit(i.install, i.repo, TEST_PIN));
    write_text(i.install / ".setup_unfinished", "");
    EXPECT_FALSE(install_is_at_commit(i.install, i.repo, TEST_PIN));
    fs::remove(i.install / ".setup_unfinished");
    fs::create_directories(i.install / ".setup_unfinished");  // anything of that name
    EXPECT_FALSE(install_is_at_commit(i.install, i.repo, TEST_PIN));
  }
  {
    CompleteInstall i(upper(TEST_PIN));
    EXPECT_TRUE(install_is_at_commit(i.install, i.repo, TEST_PIN));
    fs::remove(game_exe_path(i.repo));
    EXPECT_FALSE(install_is_at_commit(i.install, i.repo, TEST_PIN));
    fs::create_directories(game_exe_path(i.repo));  // a folder is not the game
    EXPECT_FALSE(install_is_at_commit(i.install, i.repo, TEST_PIN));
  }
  const std::string other = "5d41f0c2a8e94b1c7f3e6a0d9b2c8e4f1a7d3b61";
  const auto with_first = [](char c) {
    std::string v = TEST_PIN;
    v[0] = c;
    return v;
  };
  // Near misses: another commit, one character short, one too many, and a first character that is
  // not a hexadecimal digit.
  for (const std::string& value : {other, TEST_PIN.substr(0, 39), TEST_PIN + "0", with_first('g'), with_first(' ')}) {
    CompleteInstall i(value);
    EXPECT_FALSE(install_is_at_commit(i.install, i.repo, TEST_PIN)) << value;
  }
  {
    CompleteInstall i;
    write_text(i.repo / ".setup.json", "{\"SetUpAt\": \"" + TEST_PIN + "\"} \xFF");  // not UTF-8
    EXPECT_FALSE(install_is_at_commit(i.install, i.repo, TEST_PIN));
    fs::remove(i.repo / ".setup.json");
    EXPECT_FALSE(install_is_at_commit(i.install, i.repo, TEST_PIN));
  }
  {
    // Only the first key counts.
    CompleteInstall i;
    write_text(i.repo / ".setup.json", "{\"SetUpAt\": \"old\", \"SetUpAt\": \"" + TEST_PIN + "\"}");
    EXPECT_FALSE(install_is_at_commit(i.install, i.repo, TEST_PIN));
  }
}

// The fraction is written with three decimals, rounding 0.4526 to 0.453. Each CR and each LF
// becomes one space, so CR LF gives two spaces and a message never breaks the one-line-per-event
// output. Quotes and backslashes pass through unchanged.
TEST(LauncherProtocol, ProgressLines) {
  EXPECT_EQ(progress_line(0.0f, "Cloning"), "progress 0.000 Cloning\n");
  EXPECT_EQ(progress_line(0.03f, "a"), "progress 0.030 a\n");
  EXPECT_EQ(progress_line(1.0f, ""), "progress 1.000 \n");
  EXPECT_EQ(progress_line(0.4526f, "x"), "progress 0.453 x\n");
  EXPECT_EQ(progress_line(0.5f, "a\r\nb\rc\nd  \"q\" \\"), "progress 0.500 a  b c d  \"q\" \\\n");

  PrepareProgress p;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // take never lets the fraction go back and clamps it to [0, 1]. For example, 0.02 after 0.03
  // stays 0.03, NaN is ignored, 1.5 becomes 1, and -2 after that stays 1.
  const std::pair<float, float> steps[] = {{0.03f, 0.03f}, {0.02f, 0.03f}, {nan, 0.03f}, {1.5f, 1.0f},
                                           {-2.0f, 1.0f}};
  for (const auto& [in, want] : steps) {
    p.take(in);
    EXPECT_EQ(p.fraction, want) << in;
  }
  PrepareProgress q;
  // On a fresh PrepareProgress, -0.5 clamps to 0 and infinity to 1.
  q.take(-0.5f);
  EXPECT_EQ(q.fraction, 0.0f);
  q.take(std::numeric_limits<float>::infinity());
  EXPECT_EQ(q.fraction, 1.0f);
}

// Feeds events to read_preparation_events as the worker would send them.
struct FedPreparation {
  LauncherCapture cap;
  std::optional<std::string> result;
  // Every event is queued before reading starts, so read_preparation_events sees them in this
  // order. The late thread sends one more line, perhaps while the reader is still running, and the
  // expected output shows that a line after Done is never printed.
  FedPreparation(std::vector<JobEvent> events, const fs::path& repo, bool close_without_done = false) {
    auto [sender, receiver] = make_channel<JobEvent>();
    for (auto& e : events) sender.send(std::move(e));
    if (close_without_done) {
      // gone is destroyed at the end of this block, which closes the channel after the queued
      // events without any Done.
      Sender<JobEvent> gone = std::move(sender);
    }
    std::thread late([s = std::move(sender)]() mutable {
      // Whatever comes after Done is never read.
      s.send(JobEvent::line("after the end", 1));
    });
    // The result is nullopt on success or the error text. Joining afterwards ensures the late send
    // has ended before the test checks the capture.
    result = read_preparation_events(receiver, repo, cap.io());
    late.join();
  }
};

// Each text line becomes one progress line carrying the fraction held at that moment. Phase 0
// gives 0.000 before any progress event, 0.02 and NaN leave 0.03, 1.5 clamps to 1.000, and the
// kept branch prints nothing. A Done without error adds "progress 1 Ready to play", written with a
// bare 1 rather than three decimals.
TEST(LauncherProtocol, EventsBecomeProgressLines) {
  CompleteInstall i;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  FedPreparation run({JobEvent::phase(0), JobEvent::line("first", 0), JobEvent::progress(0.03f),
                      JobEvent::line("after 0.03", 1), JobEvent::progress(0.02f), JobEvent::line("after 0.02", 1),
                      JobEvent::progress(nan), JobEvent::line("after nan", 2), JobEvent::kept_branch("my-changes-x"),
                      JobEvent::progress(1.5f), JobEvent::line("two\r\nlines", 4), JobEvent::done(std::nullopt),
                      JobEvent::line("after done", 1)},
                     i.repo);
  EXPECT_EQ(run.result, std::nullopt);
  EXPECT_EQ(run.cap.out_lines, (std::vector<std::string>{"progress 0.000 first\n", "progress 0.030 after 0.03\n",
                                                   "progress 0.030 after 0.02\n", "progress 0.030 after nan\n",
                                                   "progress 1.000 two  lines\n", "progress 1 Ready to play\n"}));
  EXPECT_TRUE(run.cap.err_lines.empty());
}

// A Done without error still fails, and prints no Ready line, when the repository holds no game
// executable. A Done carrying an error returns that text unchanged. A channel that closes before
// Done gives the worker-stopped message after the lines already printed.
TEST(LauncherProtocol, HowAPreparationEnds) {
  CompleteInstall built;
  TempDir empty;
  {
    FedPreparation run({JobEvent::done(std::nullopt)}, empty / "zendrovar");
    EXPECT_EQ(run.result, "The build finished without its game executable.");
    EXPECT_TRUE(run.cap.out_lines.empty());
  }
  {
    FedPreparation run({JobEvent::progress(0.5f), JobEvent::done("setup.ps1 failed\n\nThe full log: x")}, built.repo);
    EXPECT_EQ(run.result, "setup.ps1 failed\n\nThe full log: x");
    EXPECT_TRUE(run.cap.out_lines.empty());
  }
  {
    FedPreparation run({JobEvent::line("working", 2)}, built.repo, true);
    EXPECT_EQ(run.result, "The setup worker stopped unexpectedly. See setup.log.");
    EXPECT_EQ(run.cap.out_lines, std::vector<std::string>{"progress 0.000 working\n"});
  }
}

// ---- whole runs with stand-ins ----

class LauncherRun : public ::testing::Test {
 protected:
  // Declared first, so it is built before iso and repo, which derive their paths from its folders;
  // it also records every run of the fakes it installs.
  FakeScene scene;
  fs::path iso = scene.root() / "game.iso";
  fs::path repo = scene.install() / "zendrovar";
  // Each run gets a fake git and PowerShell and a small disc image file; tests that need no image
  // remove it.
  void SetUp() override {
    scene.add_fake("git");
    scene.add_powershell();
    write_text(iso, "disc");
  }
  std::vector<std::string> prepare_args() const {
    return {"--prepare", "--iso", path_text(iso), "--folder", path_text(scene.install())};
  }
  // A "--" is added only when there are game arguments, since everything after it goes to the
  // game.
  std::vector<std::string> launch_args(std::vector<std::string> game_args = {}) const {
    std::vector<std::string> a = {"--launch", "--iso", path_text(iso), "--folder", path_text(scene.install())};
    if (!game_args.empty()) {
      a.push_back("--");
      a.insert(a.end(), game_args.begin(), game_args.end());
    }
    return a;
  }
  // The repository's setup.ps1 as the fake PowerShell reads it: the stand-in
  // git fetches nothing, so the test lays the copy out beforehand.
  void lay_out_repo(const std::string& setup_script) const { write_text(repo / "setup.ps1", setup_script); }
  // copy-self puts a copy of the fake program at the game's relative path, so the preparation then
  // finds a game that can be run.
  std::string builds_the_game() const {
    return "print ==> Building the game\ncopy-self " + game_relative() + "\nprint done\n";
  }
};

// Lines starting with "==>" lose the marker and set a fixed fraction per step, 0.070 for checking
// and 0.100 for building. Other lines keep the current fraction, so "done" also shows 0.100.
TEST_F(LauncherRun, PreparationReportsProgressAndReady) {
  lay_out_repo("print ==> Checking what the build needs\n" + builds_the_game());
  LauncherCapture cap;
  EXPECT_EQ(run_launcher(prepare_args(), cap.io(), TEST_CONFIG), 0) << cap.err;
  EXPECT_EQ(cap.out_lines, (std::vector<std::string>{"progress 0.070 Checking what the build needs\n",
                                               "progress 0.100 Building the game\n", "progress 0.100 done\n",
                                               "progress 1 Ready to play\n"}));
  EXPECT_TRUE(cap.err_lines.empty());

  const auto git = scene.runs_of("git");
  // Five git runs happen; only the first three are checked here: init, remote add, and a depth-1
  // fetch of the pinned commit.
  ASSERT_EQ(git.size(), 5u);
  EXPECT_EQ(git[0].args, (std::vector<std::string>{"init", path_text(repo)}));
  EXPECT_EQ(git[1].args, (std::vector<std::string>{"-C", path_text(repo), "remote", "add", "origin", TEST_CONFIG.repo_url}));
  EXPECT_EQ(git[2].args,
            (std::vector<std::string>{"-C", path_text(repo), "fetch", "--depth", "1", TEST_CONFIG.repo_url, TEST_PIN}));
  const auto ps = scene.runs_of("powershell");
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].var("VEVORUZOVARUVU"), "1");
  // Only the tail of PowerShell's arguments is fixed: the disc image and the script's switches.
  const std::vector<std::string> want_tail = {"-Iso", path_text(iso), "-InstallPrerequisites", "-SkipHdTextures",
                                              "-HdGentle", "off"};
  ASSERT_GE(ps[0].args.size(), want_tail.size());
  EXPECT_EQ(std::vector<std::string>(ps[0].args.end() - static_cast<std::ptrdiff_t>(want_tail.size()), ps[0].args.end()),
            want_tail);
  // A successful preparation removes its unfinished marker and writes no install_folder.txt under
  // local app data.
  EXPECT_FALSE(present(scene.install() / ".setup_unfinished"));
  EXPECT_FALSE(present(scene.local_app_data() / "ZendrovarKelvastSetup" / "install_folder.txt"));
}

// The script succeeds but leaves no game, so the run exits 1 and ends with the "progress 0"
// failure line. The lone script line shows 0.060 because no step line came before it.
TEST_F(LauncherRun, PreparationWithoutTheGameFails) {
  lay_out_repo("print built nothing\n");
  LauncherCapture cap;
  EXPECT_EQ(run_launcher(prepare_args(), cap.io(), TEST_CONFIG), 1);
  EXPECT_EQ(cap.err, "The build finished without its game executable.\n");
  EXPECT_EQ(cap.out_lines, (std::vector<std::string>{"progress 0.060 built nothing\n",
                                               "progress 0 Setup failed. See setup.log in the installation folder.\n"}));
}

// A script exiting non-zero: its output becomes the error, followed by a blank line and the log's
// path. .setup_unfinished stays behind, so a later launch cannot take the shortcut.
TEST_F(LauncherRun, PreparationFailureOfTheScript) {
  lay_out_repo("print something broke\nexit 4\n");
  LauncherCapture cap;
  EXPECT_EQ(run_launcher(prepare_args(), cap.io(), TEST_CONFIG), 1);
  EXPECT_EQ(cap.err,
            "something broke\n\nThe full log: " + path_text(scene.install() / "setup.log") + "\n");
  ASSERT_FALSE(cap.out_lines.empty());
  EXPECT_EQ(cap.out_lines.back(), "progress 0 Setup failed. See setup.log in the installation folder.\n");
  EXPECT_TRUE(present(scene.install() / ".setup_unfinished"));
}

// The disc image is checked before anything else happens: no program runs and no install folder is
// made. A folder at the image's path fails the same way.
TEST_F(LauncherRun, MissingDiscImageStartsNoWorker) {
  fs::remove(iso);
  LauncherCapture cap;
  EXPECT_EQ(run_launcher(prepare_args(), cap.io(), TEST_CONFIG), 1);
  EXPECT_EQ(cap.err, "The selected disc image is missing. Choose your USA ISO again.\n");
  EXPECT_EQ(cap.out, "progress 0 Setup failed. See setup.log in the installation folder.\n");
  EXPECT_FALSE(present(scene.install()));
  EXPECT_TRUE(scene.runs().empty());
  // A folder is not a disc image.
  fs::create_directories(iso);
  LauncherCapture again;
  EXPECT_EQ(run_launcher(prepare_args(), again.io(), TEST_CONFIG), 1);
  EXPECT_EQ(again.err, "The selected disc image is missing. Choose your USA ISO again.\n");
}

// The install is complete at the pin in upper case, so the game starts without git or a disc
// image. The arguments after "--" pass verbatim even though they look like launcher options, the
// game runs from repo/port with ZK_UPDATE_CHECK at 0, and its exit code 7 becomes the launcher's.
TEST_F(LauncherRun, LaunchShortcutWithUpperCaseCommitAndNoDiscImage) {
  lay_out_built_game(repo, upper(TEST_PIN));
  scene.set_script("ZendrovarRecomp", "exit 7\n");
  fs::remove(iso);

  LauncherCapture cap;
  EXPECT_EQ(run_launcher(launch_args({"--windowed", "--iso", "b"}), cap.io(), TEST_CONFIG), 7);
  EXPECT_TRUE(cap.out_lines.empty());
  EXPECT_TRUE(cap.err_lines.empty());
  EXPECT_TRUE(scene.runs_of("git").empty());
  const auto game = scene.runs_of("ZendrovarRecomp");
  ASSERT_EQ(game.size(), 1u);
  EXPECT_EQ(game[0].args, (std::vector<std::string>{"--windowed", "--iso", "b"}));
  EXPECT_EQ(game[0].cwd, path_text(repo / "port"));
  EXPECT_EQ(game[0].var("ZK_UPDATE_CHECK"), "0");

  // The same install with an unfinished setup left over must be prepared,
  // and the disc image is gone.
  write_text(scene.install() / ".setup_unfinished", "");
  LauncherCapture again;
  // With the marker present the launch must prepare first, and the missing image stops it before
  // the game runs a second time.
  EXPECT_EQ(run_launcher(launch_args(), again.io(), TEST_CONFIG), 1);
  EXPECT_EQ(again.err, "The selected disc image is missing. Choose your USA ISO again.\n");
  EXPECT_EQ(again.out, "progress 0 Setup failed. See setup.log in the installation folder.\n");
  EXPECT_EQ(scene.runs_of("ZendrovarRecomp").size(), 1u);
}

TEST_F(LauncherRun, WaitsForWhatTheGameLeftInItsJob) {
  // The game hands over to a second process of its own and ends with 0; the
  // second one ends later with 3. The pause lets the launcher put the game
  // into its job before the second process is made.
  lay_out_built_game(repo, TEST_PIN);
  const fs::path second = scene.root() / "second.txt";
  write_text(second, "sleep 1500\nexit 3\n");
  scene.set_script("ZendrovarRecomp", "sleep 1000\nspawn \"" + path_text(second) + "\"\nexit 0\n");
  LauncherCapture cap;
  // 3 can only come from the second process, so the launcher waited for it and not just for the
  // first one, which ended with 0.
  EXPECT_EQ(run_launcher(launch_args(), cap.io(), TEST_CONFIG), 3);
  // The second process is recorded under the game's name too, which gives two runs.
  EXPECT_EQ(scene.runs_of("ZendrovarRecomp").size(), 2u);
  EXPECT_TRUE(cap.err_lines.empty());
  EXPECT_TRUE(cap.out_lines.empty());
}

TEST_F(LauncherRun, LaunchPreparesFirstWhenTheInstallIsElsewhere) {
  // Set up at another commit: prepared, then started.
  lay_out_repo(builds_the_game());
  // A well-formed but different commit, so the shortcut is refused and a preparation runs before
  // the game.
  write_text(repo / ".setup.json", "{\"SetUpAt\": \"0000000000000000000000000000000000000000\"}");
  scene.set_script("ZendrovarRecomp", "exit 0\n");
  LauncherCapture cap;
  EXPECT_EQ(run_launcher(launch_args({"x"}), cap.io(), TEST_CONFIG), 0) << cap.err;
  ASSERT_FALSE(cap.out_lines.empty());
  EXPECT_EQ(cap.out_lines.back(), "progress 1 Ready to play\n");
  const auto game = scene.runs_of("ZendrovarRecomp");
  ASSERT_EQ(game.size(), 1u);
  EXPECT_EQ(game[0].args, std::vector<std::string>{"x"});
}

TEST_F(LauncherRun, GameThatCannotStart) {
  // The preparation "succeeds" with a game file that is no program.
  lay_out_repo("write " + game_relative() + " not a program\n");
  LauncherCapture cap;
  EXPECT_EQ(run_launcher(launch_args(), cap.io(), TEST_CONFIG), 1);
  ASSERT_FALSE(cap.err_lines.empty());
  // rfind from position 0 checks that the first error line starts with this prefix.
  EXPECT_EQ(cap.err_lines[0].rfind("Couldn't start the game: ", 0), 0u) << cap.err_lines[0];
  // The preparation itself finished, so Ready was printed before the start failed.
  EXPECT_EQ(cap.out_lines.back(), "progress 1 Ready to play\n");
}

// ---- the real program, as a parent program starts it ----

class LauncherProgram : public ::testing::Test {
 protected:
  // Kept optional so it is built in SetUp, where a missing system PowerShell skips the test
  // instead of failing it.
  std::optional<SystemPowerShellStandIn> system_powershell;
  FakeScene scene;
  fs::path iso = scene.root() / "game.iso";
  // The real program uses the default repository URL, so the folder name comes from
  // repo_folder_name rather than the fixed name in LauncherRun.
  fs::path repo = scene.install() / repo_folder_name(DEFAULT_REPO_URL);
  void SetUp() override {
    system_powershell.emplace();
    if (!system_powershell->available()) GTEST_SKIP() << system_powershell->why_not();
    scene.add_fake("git");
    scene.add_powershell();
    write_text(iso, "disc");
  }
  // Only the program path and arguments are set; every other ProcessLaunch field keeps its
  // default.
  ProcessLaunch program(const std::vector<std::string>& args) const {
    ProcessLaunch launch;
    launch.program = path_text(built_program("zkv-setup"));
    launch.args = args;
    return launch;
  }
  std::vector<std::string> prepare_args() const {
    return {"--prepare", "--iso", path_text(iso), "--folder", path_text(scene.install())};
  }
};

// A line giving a count "of about" a total sets the fraction to their ratio, so 300 of 600 gives
// 0.500. The fetch uses DEFAULT_REPO_URL and PINNED_COMMIT because the real program runs without
// TEST_CONFIG.
TEST_F(LauncherProgram, PrepareWritesProgressLinesToAPipe) {
  write_text(repo / "setup.ps1",
             "print ==> Checking what the build needs\n"
             "print ==> Building the game\n"
             "print compiling the game: 300 of about 600 files\n"
             "copy-self " + game_relative() + "\n");
  const auto result = run_captured(program(prepare_args()));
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
  // eprint writes to the script's stderr, yet the line is still shown as progress and becomes the
  // error text.
  write_text(repo / "setup.ps1", "eprint the disc is not the USA release\nexit 1\n");
  auto failed = run_captured(program(prepare_args()));
  ASSERT_TRUE(failed) << failed.error;
  EXPECT_EQ(failed->exit_code, 1u);
  EXPECT_EQ(failed->out, "progress 0.060 the disc is not the USA release\n"
                         "progress 0 Setup failed. See setup.log in the installation folder.\n");
  EXPECT_EQ(failed->err, "the disc is not the USA release\n\nThe full log: " +
                             path_text(scene.install() / "setup.log") + "\n");

  // The hand-off looks at every argument; the launcher then wants its mode
  // first.
  auto usage = run_captured(program({"--check", "--launch"}));
  ASSERT_TRUE(usage) << usage.error;
  EXPECT_EQ(usage->exit_code, 2u);
  EXPECT_EQ(usage->out, "");
  EXPECT_EQ(usage->err, "Start with --prepare or --launch.\n");
}

TEST_F(LauncherProgram, LaunchGivesTheGameItsHandlesAndPassesItsCodeOn) {
  // Complete at the built-in commit: the game starts at once, and what it
  // prints reaches the parent's pipe since it inherits the handles.
  lay_out_built_game(repo, PINNED_COMMIT);
  scene.set_script("ZendrovarRecomp", "print the game speaks\neprint and complains\nexit 3221225477\n");
  const auto result = run_captured(
      program({"--launch", "--iso", "gone.iso", "--folder", path_text(scene.install()), "--", "--windowed"}));
  ASSERT_TRUE(result) << result.error;
  // 0xC0000005 whole on Windows; elsewhere a process passes on its low 8 bits.
  const bool windows = std::string(exe_suffix()) == ".exe";
  EXPECT_EQ(result->exit_code, windows ? 0xC0000005u : 0x05u);
  EXPECT_EQ(result->out, "the game speaks\n");
  EXPECT_EQ(result->err, "and complains\n");
  const auto game = scene.runs_of("ZendrovarRecomp");
  ASSERT_EQ(game.size(), 1u);
  EXPECT_EQ(game[0].args, std::vector<std::string>{"--windowed"});
  EXPECT_EQ(game[0].var("ZK_UPDATE_CHECK"), "0");
  // The shortcut ran, so git was never called.
  EXPECT_TRUE(scene.runs_of("git").empty());
}

TEST_F(LauncherProgram, EachLineReachesTheParentWhenItIsWritten) {
  // The script stops after its first step line until the test has read that
  // line: a line that waited in a buffer would come only at the program's
  // end, after the script had given up waiting.
  const fs::path go = scene.root() / "go";
  write_text(repo / "setup.ps1",
             "print ==> Checking what the build needs\n"
             "wait-file \"" + path_text(go) + "\" 60000\n"
             "copy-self " + game_relative() + "\n");
  ProcessLaunch launch = program(prepare_args());
  launch.std_out = {StdKind::Pipe, nullptr};
  // stdout is a pipe the test reads, and stderr is discarded.
  launch.std_err = {StdKind::Null, nullptr};
  auto started = start_process(launch);
  ASSERT_TRUE(started) << started.error;
  // Whatever happens below, the program is let go on and waited for.
  struct Finish {
    const fs::path& go;
    Process& process;
    // Writing go lets the script get past wait-file, so wait does not sit out the 60000 timeout
    // when an assertion returns early.
    ~Finish() {
      write_text(go, "");
      (void)process.wait();
    }
  } finish{go, started->process};

  std::string out;
  char buffer[4096];
  const auto read_more = [&] {
    const int64_t n = read_some(started->out_pipe, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
    return n > 0;
  };
  // Reads until the first newline arrives or the pipe reaches its end.
  while (out.find('\n') == std::string::npos && read_more()) {
  }
  EXPECT_EQ(out, "progress 0.070 Checking what the build needs\n");
  // nullopt from try_wait means the program is still running, so the line arrived while the script
  // was still waiting.
  const auto running = started->process.try_wait();
  ASSERT_TRUE(running) << running.error;
  EXPECT_EQ(*running, std::nullopt) << "the line came only with the program's end";

  // Releases the script, then reads until the pipe ends, which happens once the program has
  // exited.
  write_text(go, "");
  while (read_more()) {
  }
  const auto code = started->process.wait();
  ASSERT_TRUE(code) << code.error;
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(out, "progress 0.070 Checking what the build needs\nprogress 1 Ready to play\n");
}

}  // namespace
