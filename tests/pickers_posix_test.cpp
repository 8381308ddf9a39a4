// The native pickers run zenity: a stand-in zenity (zkv-fake under that
// name, on a PATH the test sets) records how it was started and prints what
// a player would have chosen, or exits as a cancelled dialog does.
#include "platform/pickers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os.h"
#include "support/fake_log.h"
#include "support/fake_programs.h"
#include "support/test_support.h"

namespace {

class Zenity : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path bin = dir / "bin";
  fs::path log = dir / "fake.log";
  // PATH is replaced by the bin folder alone, so the only zenity the pickers can start is the one
  // installed in SetUp.
  ScopedEnv path{"PATH", path_text(bin)};
  ScopedEnv log_env{"ZKV_FAKE_LOG", path_text(log)};
  ScopedEnv script_env{"ZKV_FAKE_SCRIPT_ZENITY", path_text(dir / "zenity-script.txt")};

  // SetUp runs after the members are built, so dir, bin and the three environment settings already
  // exist when the program is installed.
  void SetUp() override { install_fake_program(bin, "zenity"); }
  // What the stand-in does when it is started.
  void script(const std::string& text) { write_text(dir / "zenity-script.txt", text); }
  // Each start of zenity adds one record to the log; only zenity's records are kept, in the order
  // they were started.
  std::vector<FakeRun> runs() const { return fake_runs_of(read_fake_log(log), "zenity"); }
};

// One printed line is the chosen path, with its spaces and parentheses unchanged; the title goes
// in as --title= and the file filter accepts only .iso.
TEST_F(Zenity, DiscImageChosen) {
  script("print /home/player/My Games/zendrovar (USA).iso\n");
  EXPECT_EQ(pick_disc_image_file("Zendrovar disc image"), "/home/player/My Games/zendrovar (USA).iso");
  const auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args, (std::vector<std::string>{"--file-selection", "--title=Zendrovar disc image",
                                                 "--file-filter=Disc image | *.iso"}));
}

TEST_F(Zenity, FolderChosen) {
  script("print /home/player/Games\n");
  EXPECT_EQ(pick_folder("Install folder"), "/home/player/Games");
  const auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args, (std::vector<std::string>{"--file-selection", "--directory", "--title=Install folder"}));
}

// Both pickers must give none in every case: a non-zero exit even after printing a path, an error
// exit with only stderr output, a zero exit that printed nothing, and a printed line that is
// empty.
TEST_F(Zenity, CancelledOrNothingChosenGivesNone) {
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"cancelled", "exit 1\n"},
      {"closed with output", "print /somewhere\nexit 1\n"},
      {"failed", "eprint Gtk-WARNING: cannot open display\nexit 255\n"},
      {"no output", "exit 0\n"},
      {"an empty line", "print \n"},
  };
  for (const Case& c : cases) {
    script(c.script);
    EXPECT_EQ(pick_disc_image_file("t"), std::nullopt) << c.name;
    EXPECT_EQ(pick_folder("t"), std::nullopt) << c.name;
  }
  // Two pickers per case, so 5 cases give 10 records: zenity is started every time, and each
  // result comes from its output and exit code.
  EXPECT_EQ(runs().size(), 2 * std::size(cases));
}

// Only the line's newline is taken off, so a trailing space stays in the path.
TEST_F(Zenity, ABlankAtTheEndIsPartOfThePath) {
  script("print /games/folder \n");
  EXPECT_EQ(pick_folder("t"), "/games/folder ");
}

// The byte 0xff cannot start a UTF-8 character, so the picker puts the three-byte UTF-8 form of
// the Unicode replacement character in its place and keeps the rest of the path.
TEST_F(Zenity, BytesThatAreNoUtf8AreReplaced) {
  script("print /games/\xff" "disc.iso\n");
  EXPECT_EQ(pick_disc_image_file("t"), "/games/\xef\xbf\xbd" "disc.iso");
}

// PATH names only an empty folder, so no zenity can be found; each picker then gives none instead
// of an error or a wait.
TEST(ZenityMissing, NoneAtOnce) {
  TempDir dir;
  ScopedEnv path("PATH", path_text(dir.path()));
  EXPECT_EQ(pick_disc_image_file("Zendrovar disc image"), std::nullopt);
  EXPECT_EQ(pick_folder("Install folder"), std::nullopt);
}

}  // namespace
