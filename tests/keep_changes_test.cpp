// The texts of keeping the player's own changes: branch names, the failure
// frames and the check for files left out of the kept commit.
#include <gtest/gtest.h>

#include "engine/keep_changes.h"

namespace {

std::tm at(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = 59;
  return t;
}

}  // namespace

TEST(KeepTexts, BranchNamesCarryTheLocalDateAndTimePadded) {
  EXPECT_EQ(keep_branch_base_name(at(2025, 3, 3, 9, 5)), "my-changes-2025-03-03-0905");
  EXPECT_EQ(keep_branch_base_name(at(2026, 12, 31, 23, 59)), "my-changes-2026-12-31-2359");
  EXPECT_EQ(keep_branch_base_name(at(2030, 1, 1, 0, 0)), "my-changes-2030-01-01-0000");
}

TEST(KeepTexts, TheSixFramesAroundTheirInnerTexts) {
  EXPECT_EQ(prefix_rev_parse_error("fatal: x"), "git rev-parse: fatal: x");
  EXPECT_EQ(describe_keep_failure("git add: fatal: adding files failed"),
            "your own changes could not be kept on a branch (git add: fatal: adding files failed): nothing was "
            "changed, the update stops");
  EXPECT_EQ(describe_branch_failure("fatal: bad name"),
            "your own changes could not be kept on a branch (git branch: fatal: bad name): nothing was changed, the "
            "update stops");
  EXPECT_EQ(describe_update_stop("my-changes-2025-03-03-0905", "fatal: locked"),
            "your own changes are kept on the branch my-changes-2025-03-03-0905, but the update could not go on "
            "(fatal: locked): it stops here");
  EXPECT_EQ(describe_update_stop_io("b", "port/a.txt", "Access is denied."),
            "your own changes are kept on the branch b, but the update could not go on (port/a.txt: Access is "
            "denied.): it stops here");
  EXPECT_EQ(describe_update_stop_text("b", "x.txt is not on the branch: left as it is"),
            "your own changes are kept on the branch b, but the update could not go on (x.txt is not on the "
            "branch: left as it is): it stops here");
}

TEST(KeepTexts, AFileLeftOutIsFoundOnAnyLineIncludingTheFirst) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::nullopt},
      {"M  README.md\nA  new.txt\nD  gone.txt\nR  a -> b\n", std::nullopt},
      // A first line with a blank in front: the change is not in the index.
      {" M README.md\nA  new.txt\n", " M README.md"},
      {"A  new.txt\n?? stray.txt\n", "?? stray.txt"},
      {"AM half.txt\n", "AM half.txt"},
      {"M  a\r\n D b\r\n", " D b"},
      {"x\n\n", std::nullopt},
  };
  for (const auto& [status, expected] : cases) EXPECT_EQ(first_left_out_line(status), expected) << status;
}
