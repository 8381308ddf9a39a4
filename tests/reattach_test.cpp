// Following a run of an earlier instance: the log from shortly before its
// end, the wait for the followed process, and the finishing steps.
#include "engine/reattach.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/paths.h"
#include "platform/files.h"
#include "platform/winapi.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/fake_log.h"
#include "support/fake_programs.h"
#include "support/child_programs.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

// Takes events until Done, waiting at most a minute in all.
struct Collected {
  std::vector<JobEvent> events;
  std::optional<JobEvent> done;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.kind == JobEventKind::Line) out.push_back(e.text);
    }
    return out;
  }
};

// Receives until pred holds for the events so far, or Done, or a minute.
void receive_until(EventReceiver& rx, Collected& got, const std::function<bool(const Collected&)>& pred) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    JobEvent ev;
    const RecvStatus st = rx.try_recv(ev);
    if (st == RecvStatus::Value) {
      if (ev.kind == JobEventKind::Done) {
        got.done = ev;
        return;
      }
      got.events.push_back(ev);
      if (pred(got)) return;
    } else if (st == RecvStatus::Closed) {
      return;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  ADD_FAILURE() << "no event in time";
}

// Receives until Done (or a minute).
void receive_to_done(EventReceiver& rx, Collected& got) {
  receive_until(rx, got, [](const Collected&) { return false; });
}

// Whether the id of an ended process, whose last handle is closed, can no
// longer be opened; Wine takes a moment to let the process object go.
bool gone_for_good(uint32_t pid) {
  for (int i = 0; i < 3000; ++i) {
    if (!wait_for_pid(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool has_line(const Collected& got, const std::string& text) {
  for (const auto& l : got.lines()) {
    if (l == text) return true;
  }
  return false;
}

// A log of `count` lines of 100 bytes each ("line NNN" then dots, then "\n").
std::string numbered_lines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string l = "line " + std::to_string(1000 + i).substr(1);
    l.resize(99, '.');
    out += l + "\n";
  }
  return out;
}

class Reattach : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path install = dir / "ZKV";
  fs::path repo = install / "zendrovar";
  fs::path run_log = install / "setup.log";
  fs::path local = dir / "Local";
  fs::path fake_log = dir / "fake.log";
  FakePowerShell powershell{dir / "sysroot"};
  ScopedEnv log_env{"ZKV_FAKE_LOG", path_text(fake_log)};
  ScopedEnv lad_env{"LOCALAPPDATA", path_text(local)};
  ScopedEnv ps_script{"ZKV_FAKE_SCRIPT_POWERSHELL", std::nullopt};
  fs::path followed_exe;
  std::optional<Process> followed;
  EventReceiver rx;

  void SetUp() override {
    fs::create_directories(repo / "port");
    write_text(install / ".setup_unfinished", "");
    write_text(install / "setup-running.txt", "1\n0\n0\n0\n" + path_text(run_log) + "\n");
    followed_exe = install_fake_program(dir / "bin", "followed");
  }

  // Lets a followed fake that a failed test left waiting end by itself.
  void TearDown() override { write_text(dir / "go", ""); }

  // Starts the followed process: it waits for the file "go", then runs the
  // script's lines with its output appended to the run log.
  void start_followed(const std::string& script_after_go) {
    write_text(dir / "followed.txt", "wait-file \"" + path_text(dir / "go") + "\" 60000\n" + script_after_go);
    OsFile out = open_append_shared(run_log);
    ASSERT_TRUE(out.valid());
    ProcessLaunch launch;
    launch.program = path_text(followed_exe);
    launch.env = {{"ZKV_FAKE_SCRIPT_FOLLOWED", path_text(dir / "followed.txt")}};
    launch.std_out = {StdKind::File, &out};
    launch.std_err = {StdKind::File, &out};
    auto started = start_process(launch);
    ASSERT_TRUE(started) << started.error;
    end_after_this_test(started->process.pid());
    followed = std::move(started->process);
  }

  // Starts the follower of process pid on a detached thread, as the
  // start-up does; its events arrive at rx.
  void reattach_to(uint32_t pid, bool update) {
    auto [tx, receiver] = make_channel<JobEvent>();
    rx = std::move(receiver);
    std::thread(follow_running_setup_thread, followed_run(std::move(tx), pid, update)).detach();
  }

  FollowedRun followed_run(EventSender tx, uint32_t pid, bool update) {
    FollowedRun run;
    run.sender = std::move(tx);
    run.run_log_path = run_log;
    run.install_dir = install;
    run.repo_dir = repo;
    run.stage = update ? 1 : 0;
    run.pid = pid;
    run.update = update;
    return run;
  }

  std::vector<FakeRun> powershell_runs() const { return fake_runs_of(read_fake_log(fake_log), "powershell"); }
};

TEST(FollowStartOffset, BacklogBeforeTheEnd) {
  TempDir dir;
  EXPECT_EQ(follow_start_offset(dir / "missing.log"), 0u);
  write_text(dir / "a.log", std::string(10000, 'x'));
  EXPECT_EQ(follow_start_offset(dir / "a.log"), 5904u);
  write_text(dir / "b.log", std::string(3000, 'x'));
  EXPECT_EQ(follow_start_offset(dir / "b.log"), 0u);
  write_text(dir / "c.log", std::string(4096, 'x'));
  EXPECT_EQ(follow_start_offset(dir / "c.log"), 0u);
  write_text(dir / "d.log", std::string(4097, 'x'));
  EXPECT_EQ(follow_start_offset(dir / "d.log"), 1u);
}

TEST_F(Reattach, SetupThatEndsWithZeroIsFinishedHere) {
  // 3,000 bytes: shown from the start.
  write_text(run_log, numbered_lines(30));
  start_followed("print ==> Building the game\nprint all good\nexit 0\n");
  reattach_to(followed->pid(), false);

  Collected got;
  receive_until(rx, got, [](const Collected& c) { return c.lines().size() == 30; });
  ASSERT_EQ(got.lines().size(), 30u);
  EXPECT_EQ(got.lines().front(), numbered_lines(1).substr(0, 99));
  EXPECT_TRUE(fs::exists(install / "setup-running.txt"));  // still running
  write_text(dir / "go", "");
  receive_to_done(rx, got);

  ASSERT_TRUE(got.done.has_value());
  EXPECT_FALSE(got.done->error.has_value()) << *got.done->error;
  EXPECT_TRUE(has_line(got, "Building the game"));
  EXPECT_TRUE(has_line(got, "all good"));
  bool phase2 = false;
  for (const auto& e : got.events) phase2 = phase2 || (e.kind == JobEventKind::Phase && e.stage == 2);
  EXPECT_TRUE(phase2);

  EXPECT_FALSE(fs::exists(install / "setup-running.txt"));
  EXPECT_FALSE(fs::exists(install / ".setup_unfinished"));
  EXPECT_TRUE(fs::is_regular_file(setup_copy_path(install)));
  EXPECT_EQ(read_text(local / "ZendrovarKelvastSetup" / "install_folder.txt"), path_text(install));
  const auto ps = powershell_runs();
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].var("ZKV_DIR"), path_text(install));
  EXPECT_EQ(ps[1].var("ZKV_PLACE"), "Desktop");
  EXPECT_EQ(ps[2].var("ZKV_PLACE"), "Programs");
}

TEST_F(Reattach, UpdateThatEndsWithZeroDoesNotRememberTheFolder) {
  run_log = install / "update-setup.log";
  write_text(run_log, "==> Pulling\n");
  fs::create_directories(local / "ZendrovarKelvastSetup");
  start_followed("print updated\nexit 0\n");
  write_text(dir / "go", "");
  reattach_to(followed->pid(), true);

  Collected got;
  receive_to_done(rx, got);
  ASSERT_TRUE(got.done.has_value());
  EXPECT_FALSE(got.done->error.has_value()) << *got.done->error;
  EXPECT_TRUE(has_line(got, "updated"));
  // An update's follow starts in stage 1, where "Pulling" belongs: no Phase.
  for (const auto& e : got.events) {
    EXPECT_NE(e.kind, JobEventKind::Phase);
    if (e.kind == JobEventKind::Line) {
      EXPECT_EQ(e.stage, 1u) << e.text;
    }
  }
  EXPECT_FALSE(fs::exists(install / "setup-running.txt"));
  EXPECT_FALSE(fs::exists(install / ".setup_unfinished"));
  EXPECT_TRUE(fs::is_regular_file(setup_copy_path(install)));
  EXPECT_FALSE(fs::exists(local / "ZendrovarKelvastSetup" / "install_folder.txt"));
  EXPECT_EQ(powershell_runs().size(), 3u);
  EXPECT_TRUE(fs::exists(local / "ZendrovarKelvastSetup" / "desktop_shortcut_made"));
}

TEST_F(Reattach, SetupThatEndsWithOneFailsWithTheRecentLines) {
  // 10,000 bytes: the follow starts at byte 5,904, 4 bytes into line 59.
  const std::string before = numbered_lines(100);
  ASSERT_EQ(before.size(), 10000u);
  write_text(run_log, before);
  start_followed("print ==> Building the game\nprint it broke\nexit 1\n");
  reattach_to(followed->pid(), false);

  Collected got;
  receive_until(rx, got, [](const Collected& c) { return c.lines().size() == 41; });
  ASSERT_EQ(got.lines().size(), 41u);
  EXPECT_EQ(got.lines().front(), before.substr(5905, 94));  // trimmed: " 059..." cut 4 bytes in
  EXPECT_EQ(got.lines()[1], before.substr(6000, 99));
  write_text(dir / "go", "");
  receive_to_done(rx, got);

  ASSERT_TRUE(got.done.has_value());
  ASSERT_TRUE(got.done->error.has_value());
  std::string want;
  for (int i = 90; i < 100; ++i) want += before.substr(static_cast<size_t>(i) * 100, 99) + "\n";
  want += "==> Building the game\nit broke\n\nThe full log: " + path_text(run_log);
  EXPECT_EQ(*got.done->error, want);

  EXPECT_FALSE(fs::exists(install / "setup-running.txt"));
  EXPECT_TRUE(fs::exists(install / ".setup_unfinished"));
  EXPECT_FALSE(fs::exists(setup_copy_path(install)));
  EXPECT_FALSE(fs::exists(local / "ZendrovarKelvastSetup" / "install_folder.txt"));
  EXPECT_TRUE(powershell_runs().empty());
}

// The waiter starts after the process has ended and is gone: the run counts
// as failed even though it ended with 0.
TEST_F(Reattach, ProcessThatCannotBeOpenedFails) {
  write_text(run_log, "==> Building the game\nlast words\n");
  start_followed("exit 0\n");
  write_text(dir / "go", "");
  auto code = followed->wait();
  ASSERT_TRUE(code) << code.error;
  const uint32_t gone_pid = followed->pid();
  followed.reset();  // closes the last handle
  ASSERT_TRUE(gone_for_good(gone_pid));

  reattach_to(gone_pid, false);
  Collected got;
  receive_to_done(rx, got);
  ASSERT_TRUE(got.done.has_value());
  ASSERT_TRUE(got.done->error.has_value());
  EXPECT_EQ(*got.done->error, "==> Building the game\nlast words\n\nThe full log: " + path_text(run_log));
  EXPECT_FALSE(fs::exists(install / "setup-running.txt"));
  EXPECT_TRUE(fs::exists(install / ".setup_unfinished"));
  EXPECT_TRUE(powershell_runs().empty());
}

TEST_F(Reattach, MissingLogGivesOnlyWhereTheLogIs) {
  start_followed("exit 0\n");
  write_text(dir / "go", "");
  ASSERT_TRUE(followed->wait());
  const uint32_t gone_pid = followed->pid();
  followed.reset();
  ASSERT_TRUE(gone_for_good(gone_pid));
  fs::remove(run_log);

  reattach_to(gone_pid, false);
  Collected got;
  receive_to_done(rx, got);
  ASSERT_TRUE(got.done.has_value());
  EXPECT_EQ(got.done->error, "\n\nThe full log: " + path_text(run_log));
  EXPECT_TRUE(got.events.empty());
}

TEST_F(Reattach, DoneIsSentOnceAndLast) {
  write_text(run_log, "a\n");
  start_followed("print b\nexit 2\n");
  write_text(dir / "go", "");
  reattach_to(followed->pid(), false);
  Collected got;
  receive_to_done(rx, got);
  ASSERT_TRUE(got.done.has_value());
  EXPECT_EQ(got.done->error, "a\nb\n\nThe full log: " + path_text(run_log));
  // Every sender is gone once the follower has ended: the channel closes.
  const auto until = std::chrono::steady_clock::now() + 60s;
  JobEvent ev;
  RecvStatus st = RecvStatus::Empty;
  while (std::chrono::steady_clock::now() < until && (st = rx.try_recv(ev)) == RecvStatus::Empty)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(st, RecvStatus::Closed);
}

}  // namespace
