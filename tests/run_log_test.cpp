/*
 * Tests the run log, which opening truncates and each write extends by one line and a line feed,
 * which other shared handles can read while it is written, and which does nothing when it cannot
 * be opened. Also tests the recent-lines buffer that keeps the newest twelve lines, and the
 * mutex-guarded slot for the running child.
 */
#include <gtest/gtest.h>

#include "engine/job.h"
#include "platform/files.h"
#include "support/test_support.h"

TEST(RunLog, TruncatesThenAppendsTheProgramsLines) {
  TempDir dir;
  const auto path = dir / "setup.log";
  write_text(path, "an older run's text that must go\n");
  RunLog log = open_run_log(path);
  ASSERT_TRUE(log->file.valid());
  write_run_log_line(log, "setup started");
  write_run_log_line(log, "second");
  EXPECT_EQ(read_text(path), "setup started\nsecond\n");
}

TEST(RunLog, AnotherHandleReadsWhileTheLogIsWritten) {
  TempDir dir;
  const auto path = dir / "update-setup.log";
  RunLog log = open_run_log(path);
  write_run_log_line(log, "one");
  OsFile reader = open_read_shared(path);
  ASSERT_TRUE(reader.valid());
  char buf[64];
  // The reader starts at offset 0, so its first read sees exactly the 4 bytes of "one\n".
  ASSERT_EQ(read_some(reader, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "one\n");
  // A duplicate (what a child gets) appends at the end too.
  OsFile dup = duplicate_file(log->file);
  ASSERT_TRUE(dup.valid());
  ASSERT_TRUE(write_all(dup, "child\n"));
  write_run_log_line(log, "two");
  // The reader continues from offset 4: "child\n" (6 bytes) plus "two\n" (4 bytes) make 10, so the
  // log's own write landed after the duplicate's.
  const int64_t n = read_some(reader, buf, sizeof buf);
  ASSERT_EQ(n, 10);
  EXPECT_EQ(std::string(buf, 10), "child\ntwo\n");
}

TEST(RunLog, ALogThatCannotBeOpenedMakesWritesANoOp) {
  TempDir dir;
  RunLog log = open_run_log(dir / "missing-folder" / "setup.log");
  EXPECT_FALSE(log->file.valid());
  write_run_log_line(log, "nothing happens");
  // Neither the open nor the write creates the missing parent folder.
  EXPECT_FALSE(fs::exists(dir / "missing-folder"));
}

TEST(RecentLines, KeepsTheNewestTwelveAndJoinsWithLineFeeds) {
  RecentLines recent = make_recent_lines();
  EXPECT_EQ(join_recent_lines(recent), "");
  for (int i = 1; i <= 13; ++i) push_recent_line(recent, "line " + std::to_string(i));
  auto lines = copy_recent_lines(recent);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 13");
  const auto joined = join_recent_lines(recent);
  EXPECT_EQ(joined.substr(0, 7), "line 2\n");
  // No line feed follows the last line.
  EXPECT_EQ(joined.substr(joined.size() - 7), "line 13");
}

TEST(RunningChildSlot, AnEmptySlotHoldsNothingAndAJoblessChildKeepsItsPid) {
  RunningChildSlot slot = make_running_child_slot();
  {
    std::lock_guard lock(slot->mutex);
    EXPECT_EQ(slot->child, nullptr);
  }
  auto child = std::make_shared<RunningChild>();
  child->pid = 4242;
  {
    std::lock_guard lock(slot->mutex);
    slot->child = child;
  }
  SharedRunningChild copy;
  {
    std::lock_guard lock(slot->mutex);
    // The copy is taken under the lock; a RunningChild with no job assigned has an invalid job
    // handle yet keeps its pid.
    copy = slot->child;
  }
  EXPECT_FALSE(copy->job.valid());
  EXPECT_EQ(copy->pid, 4242u);
}
