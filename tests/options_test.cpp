// The command line: which run mode it asks for and what each option sets,
// as one table over the argument list; and the real program handing a
// command line with a launcher option to the launcher.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/test_support.h"

namespace {

using Args = std::vector<std::string>;
using Text = std::optional<std::string>;

// Quoting a present value keeps an empty string ("") apart from an absent one (none), which the
// cases that end on an option without its value depend on.
std::string show(const Text& t) { return t ? "\"" + *t + "\"" : "none"; }

// Every field on one line, so that a failing case shows all of them.
std::string describe(const CommandLine& cl) {
  std::ostringstream out;
  // The test compares only this text, so a CommandLine field left out here is never checked; bools
  // print as 0 or 1.
  out << "launcher=" << cl.launcher << " offscreen=" << cl.offscreen << " repo=" << show(cl.repo_url)
      << " mods=" << cl.mods << " iso=" << show(cl.iso_path) << " prototype=" << show(cl.prototype_path)
      << " folder=" << show(cl.install_dir) << " out=" << show(cl.out_path) << " shot=" << show(cl.shot_path)
      << " wait_pid=" << cl.wait_pid << " no_hd=" << cl.no_hd << " play=" << cl.play << " start=" << cl.start
      << " update=" << cl.update << " check=" << cl.check;
  return out.str();
}

// One row of the table: the arguments come after the program path, and expected lists only the
// fields that differ from a default CommandLine.
struct OptionCase {
  const char* name;
  Args args;
  // Built with designated initializers, which C++20 requires in the order the fields are declared
  // in CommandLine, so a new row must keep that order.
  CommandLine expected;
  // Most rows keep this path; two rows replace it to show that --offscreen is found even as the
  // program path, while --start there counts for nothing.
  std::string program = "zkv-setup.exe";
};

// Each name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
const std::vector<OptionCase> OPTION_CASES = {
    {"Nothing", {}, {}},
    {"FirstRepoWinsAndItsValuesAreNotOptions",
     {"--repo", "A", "--repo", "B"},
     {.repo_url = "A"}},
    {"RepoAtTheEndKeepsTheDefault", {"--repo"}, {}},
    {"ALaterRepoWithoutValueDoesNotUndoTheFirst", {"--repo", "A", "--repo"}, {.repo_url = "A"}},
    {"RepoTakesAnOptionAsItsValue", {"--repo", "--iso", "x.iso"}, {.repo_url = "--iso"}},
    // The first pass only looks for the word: a --repo that is another
    // option's value still names the repository.
    {"TheFirstPassFindsRepoEvenAsAValue", {"--iso", "--repo", "A"}, {.repo_url = "A", .iso_path = "--repo"}},
    {"LastIsoWins", {"--iso", "A", "--iso", "B"}, {.iso_path = "B"}},
    {"IsoTakesModsAsItsValueAndModsIsStillFound", {"--iso", "--mods"}, {.mods = true, .iso_path = "--mods"}},
    {"ModsAnywhere", {"x", "--mods", "y"}, {.mods = true}},
    {"IsoAtTheEndIsEmpty", {"--iso", "A", "--iso"}, {.iso_path = ""}},
    {"PrototypeAndItsEnd", {"--prototype", "p.iso"}, {.prototype_path = "p.iso"}},
    {"PrototypeAtTheEndIsEmpty", {"--prototype"}, {.prototype_path = ""}},
    {"FolderReplacesTheDiscoveredOne", {"--folder", "D:\\Games"}, {.install_dir = "D:\\Games"}},
    {"FolderAtTheEndIsEmpty", {"--folder"}, {.install_dir = ""}},
    {"OutNamesTheFile", {"--check", "--out", "status.txt"}, {.out_path = "status.txt", .check = true}},
    {"OutAtTheEndMeansStandardOutput", {"--out", "a.txt", "--check", "--out"}, {.check = true}},
    {"ShotNamesTheFile", {"--shot", "s.bmp"}, {.shot_path = "s.bmp"}},
    {"ShotAtTheEndIsNone", {"--shot"}, {}},
    {"Flags",
     {"--no-hd", "--play", "--start", "--update", "--check"},
     {.no_hd = true, .play = true, .start = true, .update = true, .check = true}},
    {"AFlagAsAValueIsNotAFlag", {"--folder", "--start", "--iso", "--update"},
     {.iso_path = "--update", .install_dir = "--start"}},
    {"OffscreenAnywhere", {"--iso", "--offscreen"}, {.offscreen = true, .iso_path = "--offscreen"}},
    {"OffscreenAsTheProgramPath", {"--start"}, {.offscreen = true, .start = true}, "--offscreen"},
    {"TheProgramPathIsNoOtherOption", {}, {}, "--start"},
    {"UnknownWordsAreIgnored",
     {"hello", "--unknown", "-iso", "--ISO", "--Mods", "--iso=x", "/start"},
     {}},
    {"LauncherOptionAnywhere", {"--check", "--launch"}, {.launcher = true, .check = true}},
    {"PrepareAsAValueStillCounts", {"--iso", "--prepare"}, {.launcher = true, .iso_path = "--prepare"}},
    {"WaitPidPlus", {"--wait-pid", "+42"}, {.wait_pid = 42}},
    {"WaitPidLastWins", {"--wait-pid", "7", "--wait-pid", "9"}, {.wait_pid = 9}},
    {"WaitPidAtTheEndIsZero", {"--wait-pid", "7", "--wait-pid"}, {.wait_pid = 0}},
    {"WaitPidTakesAnOptionAsValue", {"--wait-pid", "--start"}, {.wait_pid = 0}},
};

class Options : public ::testing::TestWithParam<OptionCase> {};

}  // namespace

TEST_P(Options, ParseAsTheTableSays) {
  const OptionCase& c = GetParam();
  // Comparing the two described lines makes a failure print every field of both, not just a
  // mismatch.
  EXPECT_EQ(describe(parse_command_line(c.program, c.args)), describe(c.expected));
}

// The name generator uses the row's name rather than its index, so a failing case is named by what
// it checks.
INSTANTIATE_TEST_SUITE_P(CommandLine, Options, ::testing::ValuesIn(OPTION_CASES),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// Each text goes through parse_wait_pid and then through the whole command line, so both paths
// must agree; for example "4294967296" is one past the largest 32-bit value and gives 0 rather
// than wrapping, and "+42" counts but "++1" does not.
TEST(WaitPid, OnlyAPlainUnsigned32BitNumberCounts) {
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"42", 42},         {"+42", 42},         {"0", 0},         {"007", 7},     {"4294967295", 4294967295u},
      {"4294967296", 0},  {"99999999999999999999999", 0},        {"-1", 0},      {"abc", 0},
      {"", 0},            {"+", 0},            {"++1", 0},       {" 42", 0},     {"42 ", 0},
      {"4 2", 0},         {"0x10", 0},         {"1e3", 0},       {"\xd9\xa3", 0}, // an Arabic-Indic digit
  };
  for (const auto& [text, pid] : cases) {
    EXPECT_EQ(parse_wait_pid(text), pid) << "\"" << text << "\"";
    // A wait pid of 0 here also stands for any text that is not taken.
    EXPECT_EQ(parse_command_line("zkv-setup", {"--wait-pid", text}).wait_pid, pid) << "\"" << text << "\"";
  }
}

// The real program: a launcher option anywhere hands the whole command line
// to the launcher before anything else, which refuses one that does not
// begin with its mode.
TEST(OptionsProgram, CheckThenLaunchIsTheLaunchersToRefuse) {
  // The program's LOCALAPPDATA and USERPROFILE point into this temporary folder instead of the
  // user's own.
  TempDir home;
  ProcessLaunch launch;
  launch.program = path_text(built_program("zkv-setup"));
  launch.args = {"--check", "--launch"};
  launch.env = {{"LOCALAPPDATA", path_text(home / "local")}, {"USERPROFILE", path_text(home.path())}};
  const auto run = run_captured(launch);
  // A failed start stops the test here, before run is dereferenced below.
  ASSERT_TRUE(run) << run.error;
  // --check comes first yet the launcher option still wins, and the launcher ends with code 2
  // because its mode is not the first word.
  EXPECT_EQ(run->exit_code, 2u);
  // Empty standard output shows the check mode never ran.
  EXPECT_EQ(run->out, "") << "no check was made";
  EXPECT_EQ(run->err, "Start with --prepare or --launch.\n");
}
