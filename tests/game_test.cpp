// Starting the built game, the settings copy, the advice for the codes with
// which Windows stops a game, and the watch over a game that Play started.
#include "engine/game.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/paths.h"
#include "platform/os.h"
#include "support/fake_log.h"
#include "support/fake_programs.h"
#include "support/game_fakes.h"
#include "support/test_support.h"
#include "platform/winapi.h"

namespace {

using namespace std::chrono_literals;

// Shared by SAC_TEXT and by the note that missing() appends, so both expected texts name the same
// place to look for blocked files.
const std::string BLOCKED =
    "To see which files it blocked: Event Viewer > Applications and Services Logs > Microsoft > Windows > "
    "CodeIntegrity > Operational, event 3077.";
// Also shared by SAC_TEXT and the missing-file note, so the way to turn the feature off reads the
// same in both boxes.
const std::string TURN_OFF =
    "To play, turn it off: Windows Security > App & browser control > Smart App Control settings > Off. On some "
    "Windows 11 versions it cannot be turned back on without resetting Windows.";
// The exact text expected for every Smart App Control code, with its three parts joined by blank
// lines; the missing-file note below joins the same two parts with single spaces instead.
const std::string SAC_TEXT =
    "Windows' Smart App Control blocked the game, or a file it loads, from starting. It lets only programs "
    "Microsoft already knows run, and this game is built on your PC, so its files are new to it. Nothing is "
    "damaged.\n\n" +
    BLOCKED + "\n\n" + TURN_OFF;

// Builds the expected missing-file text by hand; hex must already be the eight upper-case digits
// that missing_file_text prints, e.g. "C0000135".
std::string missing(const std::string& hex, bool note) {
  std::string t = "The game could not start: Windows did not load one of its files (code 0x" + hex +
                  "). If Windows Security's Protection history lists one of the game's files, restore it; running "
                  "the setup again puts missing files back.";
  // With note set, the Smart App Control hint follows the restore advice in the same paragraph.
  if (note) t += " Smart App Control is on on this PC and may have refused it. " + BLOCKED + " " + TURN_OFF;
  return t;
}

// Whether a missing-file text carries the Smart App Control note depends on
// this PC's state, which these tests leave alone (on Windows it is shared by
// every program that runs, a test that sets it included): either whole form
// is right here. The Windows-only tests set the state and check which comes.
::testing::Matcher<std::string> missing_either_way(const std::string& hex) {
  return ::testing::AnyOf(::testing::Eq(missing(hex, false)), ::testing::Eq(missing(hex, true)));
}

TEST(ExplainStartFailure, SmartAppControlCodes) {
  // Two status values and one small decimal code all classify the same way and get the identical
  // text, with no code number in it.
  for (uint32_t code : {0xC0000428u, 0xC0E90002u, 4551u}) {
    EXPECT_EQ(classify_start_failure(code), StartFailureKind::SmartAppControl) << code;
    EXPECT_EQ(explain_start_failure(code), SAC_TEXT) << code;
  }
  EXPECT_EQ(smart_app_control_text(), SAC_TEXT);
}

TEST(ExplainStartFailure, MissingFileCodes) {
  const struct {
    uint32_t code;
    const char* hex;
  } cases[] = {{0xC000012Fu, "C000012F"}, {0xC0000135u, "C0000135"}, {0xC0000142u, "C0000142"}};
  for (const auto& c : cases) {
    EXPECT_EQ(classify_start_failure(c.code), StartFailureKind::MissingFile) << c.hex;
    // missing_file_text takes the note choice as an argument, so both forms are checked exactly
    // here; explain_start_failure decides it from the PC, so only the either-way match fits.
    EXPECT_EQ(missing_file_text(c.code, false), missing(c.hex, false)) << c.hex;
    EXPECT_EQ(missing_file_text(c.code, true), missing(c.hex, true)) << c.hex;
    const auto explained = explain_start_failure(c.code);
    ASSERT_TRUE(explained.has_value()) << c.hex;
    EXPECT_THAT(*explained, missing_either_way(c.hex));
  }
}

// The code is zero-padded to eight digits: 0x12F prints as 0000012F and 0 as 00000000.
TEST(ExplainStartFailure, HexIsEightUpperCaseDigits) {
  EXPECT_NE(missing_file_text(0xC0000142u, false).find("(code 0xC0000142)."), std::string::npos);
  EXPECT_NE(missing_file_text(0x12Fu, false).find("(code 0x0000012F)."), std::string::npos);
  EXPECT_NE(missing_file_text(0xABCDEF01u, false).find("(code 0xABCDEF01)."), std::string::npos);
  EXPECT_NE(missing_file_text(0, false).find("(code 0x00000000)."), std::string::npos);
}

TEST(ExplainStartFailure, OtherCodesGetNone) {
  // Several of these sit right beside a known code, e.g. 0xC0000429 above 0xC0000428, 0xC0000134
  // and 0xC0000136 around 0xC0000135, and 0x11C6 and 0x11C8 around 4551 (0x11C7), so only exact
  // values match and no range does.
  for (uint32_t code : {0u, 1u, 2u, 259u, 0x11C6u, 0x11C8u, 0xC0000005u, 0xC0000429u, 0xC0E90001u, 0xC0000136u,
                        0xC0000134u, 0xFFFFFFFFu, 0x40010004u}) {
    EXPECT_EQ(classify_start_failure(code), StartFailureKind::None) << code;
    EXPECT_FALSE(explain_start_failure(code).has_value()) << code;
  }
}

TEST(ExplainFailedGameStart, ShowsTheTextOfTheWindowsError) {
  // Boxes shown while this object exists are read back through texts().
  CapturedBoxes boxes;
  explain_failed_game_start(4551);
  explain_failed_game_start(2);  // the game executable is missing: no box
  explain_failed_game_start(0);  // a failure without a Windows code
  explain_failed_game_start(0xC0000135u);
  const auto texts = boxes.texts();
  // Only 4551 and 0xC0000135 give a box, in call order; codes 2 and 0 add nothing.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], SAC_TEXT);
  EXPECT_THAT(texts[1], missing_either_way("C0000135"));
}

// Members are built in declaration order, so dir exists before install, repo, port and log are
// derived from it, and the log path exists before log_env needs it.
class GameStart : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path install = dir / "ZKV";
  fs::path repo = install / "zendrovar";
  fs::path port = repo / "port";
  fs::path log = dir / "fake.log";
  // The fake game writes one record per run into this log, which read_fake_log parses.
  ScopedEnv log_env{"ZKV_FAKE_LOG", path_text(log)};
  // Cleared so the fake takes its default run (exit 0) unless a test sets its own script.
  ScopedEnv script_env{"ZKV_FAKE_SCRIPT_ZENDROVARRECOMP", std::nullopt};
  CapturedBoxes boxes;

  void SetUp() override {
    // The port folder exists before the fake game is installed, so start_game finds it and starts
    // the game there.
    fs::create_directories(port);
    install_fake_game(repo);
  }

  // Starts the game and waits for it to end; its exit code.
  std::optional<uint32_t> start_and_wait() {
    auto game = start_game(repo);
    if (!game) return std::nullopt;
    auto code = game->wait();
    // A failed wait fails the test with its error text and returns nothing, so the caller's
    // ASSERT_EQ against 0 fails as well.
    EXPECT_TRUE(code) << code.error;
    return code ? std::optional<uint32_t>(*code) : std::nullopt;
  }
};

TEST_F(GameStart, RunsTheBuiltGameInThePortFolder) {
  ASSERT_EQ(start_and_wait(), 0u);
  const auto runs = read_fake_log(log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].exe, "ZendrovarRecomp");
  EXPECT_TRUE(runs[0].args.empty());
  // Compared by equivalence and not as text, since the logged folder may be spelled differently
  // from port.
  EXPECT_TRUE(fs::equivalent(text_path(runs[0].cwd), port)) << runs[0].cwd;
  EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(GameStart, EnvironmentIsThisProgramsOwn) {
  // Set in this process before the start, so finding them in the game shows that it gets this
  // process's environment unchanged.
  ScopedEnv module_path("PSModulePath", "kept");
  ScopedEnv step_log("ZK_STEP_LOG", "also kept");
  ASSERT_EQ(start_and_wait(), 0u);
  const auto runs = read_fake_log(log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].var("PSModulePath"), "kept");
  EXPECT_EQ(runs[0].var("ZK_STEP_LOG"), "also kept");
  EXPECT_EQ(runs[0].var("PATH"), get_env("PATH"));
}

TEST_F(GameStart, WithoutAPortFolderTheRepositoryIsThePortFolder) {
  TempDir other;
  const fs::path r = other / "ZKV" / "zendrovar";
  install_fake_game(r);
  // With no port folder under the repository, find_port_dir gives the repository itself, and the
  // settings copy and working folder follow it.
  ASSERT_EQ(find_port_dir(r), r);
  write_text(r / "settings.example.ini", "[game]\n");
  auto game = start_game(r);
  ASSERT_TRUE(game.has_value());
  EXPECT_TRUE(game->wait());
  EXPECT_EQ(read_text(r / "settings.ini"), "[game]\n");
  const auto runs = read_fake_log(log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(fs::equivalent(text_path(runs[0].cwd), r));
}

// Three starts in turn: copy when missing, keep when present, copy again once removed.
TEST_F(GameStart, Layout1CopiesTheExampleUntilSettingsExist) {
  write_text(port / "settings.example.ini", "example\n");
  ASSERT_EQ(start_and_wait(), 0u);
  EXPECT_EQ(read_text(port / "settings.ini"), "example\n");
  // An existing settings.ini is never replaced.
  write_text(port / "settings.ini", "mine\n");
  ASSERT_EQ(start_and_wait(), 0u);
  EXPECT_EQ(read_text(port / "settings.ini"), "mine\n");
  // Gone again: copied again on the next start.
  fs::remove(port / "settings.ini");
  ASSERT_EQ(start_and_wait(), 0u);
  EXPECT_EQ(read_text(port / "settings.ini"), "example\n");
}

TEST_F(GameStart, TheSettingsCopyFollowsTheLayoutAndNeverStopsTheStart) {
  enum class Example { None, File, Folder };
  struct Case {
    const char* name;
    std::optional<std::string> layout_json;    // the install folder's layout.json
    bool install_settings;                     // a settings.ini in the install folder
    Example example;                           // the port folder's settings.example.ini
    std::optional<std::string> port_settings;  // the port folder's settings.ini afterwards
  };
  // Layout 2 copies only when the install folder has no settings.ini; layout 1 and a missing
  // layout.json look only at the example; a folder in the example's place makes the copy fail, yet
  // the game still starts.
  const std::vector<Case> cases = {
      {"layout 2 with install settings", "{\"layout\": 2}", true, Example::File, std::nullopt},
      {"layout 2 without install settings", "{\"layout\": 2}", false, Example::File, "example\n"},
      {"layout 1 ignores install settings", "{\"layout\": 1}", true, Example::File, "example\n"},
      {"no example and no settings", std::nullopt, false, Example::None, std::nullopt},
      {"an example that cannot be copied", std::nullopt, false, Example::Folder, std::nullopt},
  };
  for (const auto& c : cases) {
    // Reset before each case; remove_all because the example may be a folder, and the log is
    // cleared so that each case counts exactly one run.
    for (const fs::path& p : {install / "layout.json", install / "settings.ini", port / "settings.ini",
                              port / "settings.example.ini", log}) {
      fs::remove_all(p);
    }
    if (c.layout_json) write_text(install / "layout.json", *c.layout_json);
    if (c.install_settings) write_text(install / "settings.ini", "top level\n");
    if (c.example == Example::File) write_text(port / "settings.example.ini", "example\n");
    if (c.example == Example::Folder) fs::create_directories(port / "settings.example.ini");

    ASSERT_EQ(start_and_wait(), 0u) << c.name;
    if (c.port_settings) {
      EXPECT_EQ(read_text(port / "settings.ini"), *c.port_settings) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(port / "settings.ini")) << c.name;
    }
    // One run per case shows that a failed or skipped copy never blocks the start.
    EXPECT_EQ(read_fake_log(log).size(), 1u) << c.name;
  }
}

TEST_F(GameStart, MissingGameShowsNoBoxAndGivesNothing) {
  // Without the executable, start_game gives nothing, no box is shown and no run is logged.
  fs::remove(game_exe_path(repo));
  EXPECT_FALSE(start_game(repo).has_value());
  EXPECT_TRUE(boxes.texts().empty());
  EXPECT_TRUE(read_fake_log(log).empty());
}

// A poller that answers from a list, then "still running".
struct ScriptedPoll {
  std::vector<Result<std::optional<uint32_t>>> answers;
  size_t calls = 0;
  Result<std::optional<uint32_t>> operator()() {
    // Every call is counted, including those past the list, so tests can check how many polls the
    // watch made.
    const size_t i = calls++;
    if (i < answers.size()) return answers[i];
    return Result<std::optional<uint32_t>>::ok(std::nullopt);
  }
};

using Poll = Result<std::optional<uint32_t>>;

TEST(WatchGameStart, EarlyEndWithAKnownCodeShowsTheBox) {
  CapturedBoxes boxes;
  // Two "still running" answers, then an end with 0xC0000135: the watch stops at the third poll
  // and shows the missing-file box.
  ScriptedPoll poll{{Poll::ok(std::nullopt), Poll::ok(std::nullopt), Poll::ok(0xC0000135u)}};
  watch_game_start(std::ref(poll), GameWatch{240, 0ms});
  EXPECT_EQ(poll.calls, 3u);
  ASSERT_EQ(boxes.texts().size(), 1u);
  EXPECT_THAT(boxes.texts()[0], missing_either_way("C0000135"));
}

TEST(WatchGameStart, EndWithZeroOrAnUnknownCodeShowsNothing) {
  CapturedBoxes boxes;
  // Any end stops the watch at once, even when its code gets no box.
  for (uint32_t code : {0u, 1u, 0xC0000005u}) {
    ScriptedPoll poll{{Poll::ok(code)}};
    watch_game_start(std::ref(poll), GameWatch{240, 0ms});
    EXPECT_EQ(poll.calls, 1u);
  }
  EXPECT_TRUE(boxes.texts().empty());
}

TEST(WatchGameStart, AGameStillRunningAfterTheLastPollShowsNothing) {
  CapturedBoxes boxes;
  // The code would be explained on poll 241, which never comes.
  std::vector<Poll> answers(240, Poll::ok(std::nullopt));
  // The limit is the poll count: 240 answers of "still running" use them all up.
  answers.push_back(Poll::ok(0xC0000428u));
  ScriptedPoll poll{answers};
  watch_game_start(std::ref(poll), GameWatch{240, 0ms});
  EXPECT_EQ(poll.calls, 240u);
  EXPECT_TRUE(boxes.texts().empty());
}

TEST(WatchGameStart, AFailedPollEndsTheWatchSilently) {
  CapturedBoxes boxes;
  // The failure on the second poll stops the watch, so the third answer, a Smart App Control code,
  // is never read.
  ScriptedPoll poll{{Poll::ok(std::nullopt), Poll::fail("access denied"), Poll::ok(0xC0000428u)}};
  watch_game_start(std::ref(poll), GameWatch{240, 0ms});
  EXPECT_EQ(poll.calls, 2u);
  EXPECT_TRUE(boxes.texts().empty());
}

// 240 polls at 250 ms each make 60 seconds.
TEST(WatchGameStart, DefaultsAreAMinute) {
  EXPECT_EQ(GameWatch{}.polls, 240u);
  EXPECT_EQ(GameWatch{}.interval, 250ms);
}

TEST_F(GameStart, WatcherOfAGameThatEndsWithZero) {
  auto game = start_game(repo);
  ASSERT_TRUE(game.has_value());
  // Called on this thread, so it returns once the watch ends; 6000 polls at 10 ms allow up to 60
  // seconds, and a fake that ends with 0 stops it early with no box.
  watch_game_start_thread(std::move(*game), GameWatch{6000, 10ms});
  EXPECT_TRUE(boxes.texts().empty());
  EXPECT_EQ(read_fake_log(log).size(), 1u);
}

TEST_F(GameStart, WatcherLeavesAGameThatRunsPastTheWatch) {
  // The fake waits for the stop file, then writes "ended" and exits with 3221226536, which is
  // 0xC0000428, a Smart App Control code; a box would appear if the watch were still running when
  // the game ended.
  write_text(dir / "g.txt", "wait-file \"" + path_text(dir / "stop") + "\" 60000\nwrite \"" +
                                path_text(dir / "ended") + "\" yes\nexit 3221226536\n");
  ScopedEnv script("ZKV_FAKE_SCRIPT_ZENDROVARRECOMP", path_text(dir / "g.txt"));
  auto game = start_game(repo);
  ASSERT_TRUE(game.has_value());
  const uint32_t pid = game->pid();
  // Three polls at 10 ms make a watch of about 30 ms, far shorter than the game's wait.
  std::thread watcher(watch_game_start_thread, std::move(*game), GameWatch{3, 10ms});
  watcher.join();  // the watch is over while the game runs on
  EXPECT_FALSE(fs::exists(dir / "ended"));
  // The game was neither stopped nor waited for; it ends when told to.
  write_text(dir / "stop", "");
  // The game only writes "ended" after the stop file appears, so this shows it was still running
  // and answered on its own.
  ASSERT_TRUE(wait_for_file(dir / "ended"));
  EXPECT_EQ(read_text(dir / "ended"), "yes");
  EXPECT_TRUE(boxes.texts().empty());
  // Its folder can go only once it has ended (Windows keeps a running
  // program's file).
  wait_for_pid_timeout(pid, 60000);
}

}  // namespace
