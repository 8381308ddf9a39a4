// Jobs, process waits and identities, the same way on Windows and in the
// native stand-in (where a job is a process group). zkv-child plays the
// child and its grandchildren.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/child_programs.h"
#include "support/test_support.h"
#include "platform/text.h"
#include "platform/winapi.h"

namespace {

using namespace std::chrono_literals;

// The longest wait in these tests: how long AJobOfManyProcessesListsAtMostSixtyFour waits for the
// child to start all its grandchildren before it gives up.
constexpr auto PATIENCE = 60s;

// A plain linear search, because the tests check only whether list_job_pids holds an id and never
// where in the list it is.
bool contains(const std::vector<uint32_t>& pids, uint32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// A child in a job that starts its grandchildren only once the test lets it
// go: a process that exists before its parent joins the job stays outside.
struct JobFamily {
  // Holds the go file and the pid files. It is declared first, so it is destroyed last, after the
  // destructor body has already killed the job.
  TempDir dir;
  Process child;
  RunningChild running;

  // Whatever the test's assertions did, nothing of the family outlives it.
  ~JobFamily() { kill_job(running); }

  // Gives the full path of a name inside dir, so that a child can be told on its command line
  // where to write a process id.
  std::string file(const std::string& name) const { return path_text(dir / name); }

  // The child first waits for the go file and only then runs the after_go commands. It is put in a
  // job right after it starts, so every grandchild it makes after go() lands inside that job. Call
  // start before go.
  void start(bool kill_on_close, const std::vector<std::string>& after_go) {
    std::vector<std::string> args = {"wait-file", file("go"), "60000"};
    args.insert(args.end(), after_go.begin(), after_go.end());
    child = start_zkv_child(args);
    running = put_in_job(child, kill_on_close);
  }
  // The signal is only that the file exists, so its contents are empty.
  void go() { write_text(dir / "go", ""); }
  // Reads the id of the grandchild that a spawn command wrote to the named file in dir.
  uint32_t pid_in(const std::string& name) const { return pid_from_file(dir / name); }
};

}  // namespace

// The job should hold exactly two processes, the child and its grandchild. Neither this test
// program nor any other process belongs to it.
TEST(Jobs, ListsChildAndGrandchildAndKillEndsThemWithCodeOne) {
  JobFamily f;
  // In this child command line, spawn writes the grandchild's id to the file and gives the
  // grandchild the next 2 words ("sleep 600000"). The child then runs the last two words itself.
  f.start(false, {"spawn", f.file("grandchild"), "2", "sleep", "600000", "sleep", "600000"});
  ASSERT_TRUE(f.running.job.valid());
  EXPECT_EQ(f.running.pid, f.child.pid());
  f.go();
  const uint32_t grandchild = f.pid_in("grandchild");

  auto pids = list_job_pids(f.running.job);
  EXPECT_EQ(pids.size(), 2u);
  EXPECT_TRUE(contains(pids, f.child.pid()));
  EXPECT_TRUE(contains(pids, grandchild));

  // Killing the job ends the child with exit code 1, and the grandchild ends too. Once both have
  // ended, nothing is left for the job to list.
  kill_job(f.running);
  expect_process_ends(f.child.pid());
  auto code = f.child.wait();
  ASSERT_TRUE(code) << code.error;
  EXPECT_EQ(*code, 1u);
  expect_process_ends(grandchild);
  EXPECT_TRUE(list_job_pids(f.running.job).empty());
}

// spawn-away starts a grandchild outside the job, while spawn starts one inside it. A kill of the
// job must end only the inside one.
TEST(Jobs, BreakAwayGrandchildLeavesTheJobAndSurvivesItsKill) {
  JobFamily f;
  f.start(false, {"spawn-away", f.file("away"), "2", "sleep", "600000", "spawn", f.file("inside"), "2", "sleep",
                  "600000", "sleep", "600000"});
  ASSERT_TRUE(f.running.job.valid());
  f.go();
  const uint32_t away = f.pid_in("away");
  const uint32_t inside = f.pid_in("inside");

  auto pids = list_job_pids(f.running.job);
  EXPECT_TRUE(contains(pids, f.child.pid()));
  EXPECT_TRUE(contains(pids, inside));
  EXPECT_FALSE(contains(pids, away));
  // A process outside the job is not waited for.
  EXPECT_EQ(wait_job_member(f.running.job, away), std::nullopt);

  kill_job(f.running);
  expect_process_ends(f.child.pid());
  ASSERT_TRUE(f.child.wait());
  expect_process_ends(inside);
  // process_creation_time has a value only while a process runs (see
  // CreationTimeOnlyWhileRunning), so here it serves as a check that the process is still alive.
  EXPECT_TRUE(process_creation_time(away).has_value()) << "the break-away grandchild was ended with the job";

  // Without a job, kill_job ends the process by its id.
  kill_job(JobHandle(), away);
  expect_process_ends(away);
}

// The job is made with kill_on_close set to true. Resetting its handle closes the job, and that
// alone ends both the child and the grandchild.
TEST(Jobs, ClosingAKillOnCloseJobEndsEverythingInIt) {
  JobFamily f;
  f.start(true, {"spawn", f.file("grandchild"), "2", "sleep", "600000", "sleep", "600000"});
  ASSERT_TRUE(f.running.job.valid());
  f.go();
  const uint32_t grandchild = f.pid_in("grandchild");
  f.running.job.reset();
  EXPECT_FALSE(f.running.job.valid());
  expect_process_ends(f.child.pid());
  ASSERT_TRUE(f.child.wait());
  expect_process_ends(grandchild);
}

// With kill_on_close set to false, closing the handle leaves the child running. The child is then
// ended by its id, which gives exit code 1 as a job kill does.
TEST(Jobs, ClosingAnOrdinaryJobLeavesItsProcessesRunning) {
  JobFamily f;
  f.start(false, {"sleep", "60000"});
  ASSERT_TRUE(f.running.job.valid());
  const uint32_t pid = f.child.pid();
  f.running.job.reset();
  EXPECT_TRUE(process_creation_time(pid).has_value());
  kill_job(JobHandle(), pid);
  auto code = f.child.wait();
  ASSERT_TRUE(code) << code.error;
  EXPECT_EQ(*code, 1u);
}

TEST(Jobs, WaitJobMemberGivesTheMembersExitCode) {
  JobFamily f;
  // The member must still run when the wait begins: a process that has
  // ended counts as gone from its job.
  f.start(false, {"sleep", "3000", "exit", "5"});
  ASSERT_TRUE(f.running.job.valid());
  f.go();
  // The helper returns the member's exit code, and this program's own wait still reads the same 5
  // afterwards.
  EXPECT_EQ(wait_job_member(f.running.job, f.child.pid()), std::optional<uint32_t>(5u));
  auto code = f.child.wait();
  ASSERT_TRUE(code) << code.error;
  EXPECT_EQ(*code, 5u);
}

TEST(Jobs, WaitJobMemberGivesNoneForOutsidersAndWithoutAJob) {
  JobFamily f;
  f.start(false, {"sleep", "60000"});
  ASSERT_TRUE(f.running.job.valid());
  Process outsider = start_zkv_child({"sleep", "60000"});
  // Neither call may wait: both processes run on.
  EXPECT_EQ(wait_job_member(f.running.job, outsider.pid()), std::nullopt);
  EXPECT_EQ(wait_job_member(JobHandle(), f.child.pid()), std::nullopt);
  // A process id of 0 is never a member of the job.
  EXPECT_EQ(wait_job_member(f.running.job, 0), std::nullopt);
  kill_job(JobHandle(), outsider.pid());
  kill_job(f.running);
  EXPECT_TRUE(outsider.wait());
  EXPECT_TRUE(f.child.wait());
}

// A null job lists nothing. A job whose only member has exited lists nothing either.
TEST(Jobs, ANullJobListsNothingAndAnEmptyJobNeither) {
  EXPECT_TRUE(list_job_pids(JobHandle()).empty());
  JobFamily f;
  f.start(false, {"exit", "0"});
  ASSERT_TRUE(f.running.job.valid());
  f.go();
  ASSERT_TRUE(f.child.wait());
  EXPECT_TRUE(list_job_pids(f.running.job).empty());
}

TEST(Jobs, AJobOfManyProcessesListsAtMostSixtyFour) {
  JobFamily f;
  std::vector<std::string> after_go;
  // 69 grandchildren plus the child make 70 members in the job, which is more than the list can
  // hold.
  for (int i = 0; i < 69; ++i) after_go.insert(after_go.end(), {"spawn", "-", "2", "sleep", "600000"});
  // The child writes the ready file only after every spawn has run, so once that file exists, all
  // 70 members are in the job.
  after_go.insert(after_go.end(), {"write", f.file("ready"), "", "sleep", "60000"});
  f.start(false, after_go);
  ASSERT_TRUE(f.running.job.valid());
  f.go();
  // A grandchild that cannot be started ends the child at once (code 125):
  // that fails here and now instead of after the whole patience.
  std::optional<uint32_t> ended;
  ASSERT_TRUE(wait_until([&] {
    // try_wait succeeds and holds a code only once the child has ended. An early end is kept in
    // ended so that the wait stops at once.
    if (auto code = f.child.try_wait(); code && *code) ended = **code;
    return ended || fs::exists(f.dir / "ready");
  }, PATIENCE));
  ASSERT_FALSE(ended) << "the child ended with " << *ended << " before all its grandchildren had started";
  const auto pids = list_job_pids(f.running.job);
  EXPECT_EQ(pids.size(), 64u);
  EXPECT_EQ(MAX_JOB_PIDS, 64u);
  // Every slot in the list is a real process id; none is left at zero.
  EXPECT_TRUE(std::all_of(pids.begin(), pids.end(), [](uint32_t pid) { return pid != 0; }));
  kill_job(f.running);
  expect_process_ends(f.child.pid());
  ASSERT_TRUE(f.child.wait());
  for (const uint32_t pid : pids) expect_process_ends(pid);
}

// The child has already been reaped, so put_in_job makes no job but still keeps the id.
TEST(Jobs, AProcessThatHasEndedGetsNoJobButKeepsItsId) {
  Process child = start_zkv_child({"exit", "0"});
  ASSERT_TRUE(child.wait());
  RunningChild r = put_in_job(child, true);
  EXPECT_FALSE(r.job.valid());
  EXPECT_EQ(r.pid, child.pid());
  // Without a job the canceller ends the process by its id: nothing to end.
  kill_job(r);
}

// A default Process has pid 0 and gets no job.
TEST(Jobs, AnEmptyProcessGetsNoJob) {
  Process none;
  RunningChild r = put_in_job(none, true);
  EXPECT_FALSE(r.job.valid());
  EXPECT_EQ(r.pid, 0u);
}

// The id belongs to a process that has been waited for and whose Process object has been replaced.
// Killing it, or killing id 0, must return without any effect; reaching SUCCEED is the whole
// check.
TEST(Jobs, KillWithoutAJobOfAGoneProcessDoesNothing) {
  Process child = start_zkv_child({"exit", "0"});
  const uint32_t pid = child.pid();
  ASSERT_TRUE(child.wait());
  child = Process();
  kill_job(JobHandle(), pid);
  kill_job(JobHandle(), 0);
  SUCCEED();
}

// wait_for_pid reads the exit code without taking it away from this program's own wait.
TEST(ProcessIdentity, WaitForPidGivesTheExitCode) {
  Process child = start_zkv_child({"sleep", "100", "exit", "9"});
  EXPECT_EQ(wait_for_pid(child.pid()), std::optional<uint32_t>(9u));
  // The program's own wait still works afterwards.
  auto code = child.wait();
  ASSERT_TRUE(code) << code.error;
  EXPECT_EQ(*code, 9u);
}

// The time is nonzero and stays the same across calls while the process lives. Once the process
// has ended it is gone, both before and after the reap.
TEST(ProcessIdentity, CreationTimeOnlyWhileRunning) {
  Process child = start_zkv_child({"sleep", "60000"});
  const auto first = process_creation_time(child.pid());
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(*first, 0u);
  EXPECT_EQ(process_creation_time(child.pid()), first);
  kill_job(JobHandle(), child.pid());
  // Ended, but still held by this program: no time.
  EXPECT_EQ(wait_for_pid(child.pid()), std::optional<uint32_t>(1u));
  EXPECT_EQ(process_creation_time(child.pid()), std::nullopt);
  ASSERT_TRUE(child.wait());
  EXPECT_EQ(process_creation_time(child.pid()), std::nullopt);
}

// The 50 ms pause keeps the two creation times apart. Both kills come before the ASSERT, so a
// failed assertion does not leave the two processes running.
TEST(ProcessIdentity, ALaterProcessHasALaterCreationTime) {
  Process a = start_zkv_child({"sleep", "60000"});
  std::this_thread::sleep_for(50ms);
  Process b = start_zkv_child({"sleep", "60000"});
  const auto ta = process_creation_time(a.pid());
  const auto tb = process_creation_time(b.pid());
  kill_job(JobHandle(), a.pid());
  kill_job(JobHandle(), b.pid());
  ASSERT_TRUE(ta && tb);
  EXPECT_LT(*ta, *tb);
  EXPECT_TRUE(a.wait());
  EXPECT_TRUE(b.wait());
}

// Each case copies zkv-child under a different file name. Only the exact name conhost.exe, in any
// letter case, counts as a console host; a longer name with the same start or end does not.
TEST(ProcessIdentity, ConsoleHostIsKnownByItsFileNameInAnyCase) {
  TempDir dir;
  struct Case {
    std::string folder, name;
    bool expected;
  };
  const Case cases[] = {
      {"conhost-test", "CONHOST.EXE", true},
      {"conhost-lower", "conhost.exe", true},
      {"conhost-suffix", "myconhost.exe", false},
      {"conhost-prefix", "conhost.exe2", false},
  };
  for (const Case& c : cases) {
    const fs::path copy = dir / c.folder / c.name;
    fs::create_directories(copy.parent_path());
    fs::copy_file(built_program("zkv-child"), copy);
    ProcessLaunch launch;
    launch.program = path_text(copy);
    launch.args = {"sleep", "60000"};
    launch.std_out = {StdKind::Null, nullptr};
    launch.std_err = {StdKind::Null, nullptr};
    auto started = start_process(launch);
    ASSERT_TRUE(started) << started.error;
    // Ends the process after the test even if an ASSERT returns early.
    end_after_this_test(started->process.pid());
    EXPECT_EQ(is_conhost(started->process.pid()), c.expected) << c.name;
    kill_job(JobHandle(), started->process.pid());
    EXPECT_TRUE(started->process.wait());
  }
  // Id 0 is never a console host, and neither is a running process under its usual name.
  EXPECT_FALSE(is_conhost(0));
  Process self_named = start_zkv_child({"sleep", "60000"});
  EXPECT_FALSE(is_conhost(self_named.pid()));
  kill_job(JobHandle(), self_named.pid());
  EXPECT_TRUE(self_named.wait());
}

TEST(BlockedMessage, GoesToTheHandlerWhenOneIsSet) {
  std::vector<std::string> seen;
  set_blocked_message_handler([&](const std::string& text) { seen.push_back(text); });
  show_blocked_message("Smart App Control blocked the game.\nWhat to do: ...");
  // Setting an empty handler removes the handler, so later calls print to standard error again, as
  // BlockedMessagePosix shows.
  set_blocked_message_handler({});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Smart App Control blocked the game.\nWhat to do: ...");
  EXPECT_STREQ(BLOCKED_CAPTION, "Zendrovar Kelvast: Windows blocked the game");
}
