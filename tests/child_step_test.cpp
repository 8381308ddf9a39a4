// The child-step runner: PATH completion, PowerShell's path, the record of
// the running step, the step children's environment, and whole steps run
// with the stand-in child program.
#include "engine/child_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/paths.h"
#include "platform/os.h"
#include "support/child_programs.h"
#include "support/step_fixture.h"
#include "support/test_support.h"
#include "platform/winapi.h"

namespace {

// The four folders complete_path appends under the root C:\Windows, in the order it appends them.
const std::string FOUR_FOLDERS =
    "C:\\Windows\\System32;C:\\Windows;C:\\Windows\\System32\\Wbem;C:\\Windows\\System32\\WindowsPowerShell\\v1.0";

}  // namespace

// ---------------------------------------------------------------------------
// complete_path

TEST(CompletePath, CaseTable) {
  struct Case {
    const char* name;
    std::string path_value;
    std::string root;
    std::string want;
  };
  // A folder already present, matched regardless of case, padding and trailing backslashes, is not
  // added and stays as written; each missing one is appended in fixed order, after trailing
  // separators are dropped, so "C:\Tools;;;" becomes "C:\Tools;" plus the four, while empty pieces
  // inside stay.
  const std::vector<Case> cases = {
      {"a System32 entry written another way stays as written", "C:\\Tools;c:\\windows\\SYSTEM32\\;", "C:\\Windows",
       "C:\\Tools;c:\\windows\\SYSTEM32\\;C:\\Windows;C:\\Windows\\System32\\Wbem;"
       "C:\\Windows\\System32\\WindowsPowerShell\\v1.0"},
      {"empty value", "", "C:\\Windows", FOUR_FOLDERS},
      {"only separators", ";;", "C:\\Windows", FOUR_FOLDERS},
      {"three trailing semicolons all go", "C:\\Tools;;;", "C:\\Windows", "C:\\Tools;" + FOUR_FOLDERS},
      {"padded entry with two backslashes counts", "D:\\x; C:\\WINDOWS\\system32\\\\ ", "C:\\Windows",
       "D:\\x; C:\\WINDOWS\\system32\\\\ ;C:\\Windows;C:\\Windows\\System32\\Wbem;"
       "C:\\Windows\\System32\\WindowsPowerShell\\v1.0"},
      {"all four present already (Wine's PATH)",
       "C:\\windows\\system32;C:\\windows;C:\\windows\\system32\\wbem;C:\\windows\\system32\\WindowsPowershell\\v1.0",
       "C:\\windows",
       "C:\\windows\\system32;C:\\windows;C:\\windows\\system32\\wbem;C:\\windows\\system32\\WindowsPowershell\\v1.0"},
      {"empty pieces inside are kept", "A;;B", "C:\\Windows", "A;;B;" + FOUR_FOLDERS},
      {"a longer folder is not the folder", "C:\\Windows\\System32x;C:\\Windows\\System3", "C:\\Windows",
       "C:\\Windows\\System32x;C:\\Windows\\System3;" + FOUR_FOLDERS},
      {"another system root", "C:\\Windows\\System32", "D:\\WinNT",
       "C:\\Windows\\System32;D:\\WinNT\\System32;D:\\WinNT;D:\\WinNT\\System32\\Wbem;"
       "D:\\WinNT\\System32\\WindowsPowerShell\\v1.0"},
      {"the root with a trailing backslash counts", "C:\\Windows\\;X", "C:\\Windows",
       "C:\\Windows\\;X;C:\\Windows\\System32;C:\\Windows\\System32\\Wbem;"
       "C:\\Windows\\System32\\WindowsPowerShell\\v1.0"},
      {"a semicolon before a blank is no trailing one", "A; ", "C:\\Windows", "A; ;" + FOUR_FOLDERS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(complete_path(c.path_value, c.root), c.want);
  }
}

// Without SystemRoot the root is C:\Windows; once it is set, its value is used as given.
TEST(CompletePath, SystemRootUnsetMeansCWindows) {
  ScopedEnv unset("SystemRoot", std::nullopt);
  EXPECT_EQ(system_root(), "C:\\Windows");
  EXPECT_EQ(complete_path("", system_root()), FOUR_FOLDERS);
  ScopedEnv set("SystemRoot", "E:\\Win");
  EXPECT_EQ(system_root(), "E:\\Win");
}

TEST(CompletePath, OtherSeparator) {
  // Any separator can be passed: with ':' the trailing "::" is dropped, and the appended folders
  // still join the root with backslashes.
  EXPECT_EQ(complete_path("/usr/bin:/bin::", "R", ':'), "/usr/bin:/bin:R\\System32:R:R\\System32\\Wbem:"
                                                         "R\\System32\\WindowsPowerShell\\v1.0");
}

// ---------------------------------------------------------------------------
// resolve_program

TEST(ResolveProgram, PowerShellUnderTheSystemRoot) {
  TempDir dir;
  const std::string root = path_text(dir / "root");
  const fs::path powershell = text_path(root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  ScopedEnv env("SystemRoot", root);

  // Before the file exists the name comes back as given.
  EXPECT_EQ(resolve_program("PowerShell"), text_path("PowerShell")) << "no file there yet";
  write_text(powershell, "stand-in");
  struct Case {
    const char* program;
    fs::path want;
  };
  // Only the bare name powershell, in any case, becomes the full path; with .exe, a letter missing
  // or added, a blank in front or any other program, the name is returned as given, and empty
  // stays empty.
  const std::vector<Case> cases = {
      {"PowerShell", powershell},
      {"powershell", powershell},
      {"POWERSHELL", powershell},
      {"powershell.exe", "powershell.exe"},
      {"powershel", "powershel"},
      {"powershell1", "powershell1"},
      {" powershell", " powershell"},
      {"git", "git"},
      {"winget", "winget"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(resolve_program(c.program), c.want);
  }
}

TEST(ResolveProgram, AFolderThereIsNoProgram) {
  TempDir dir;
  const std::string root = path_text(dir / "root");
  // A folder with the program's name is not taken for the program.
  fs::create_directories(text_path(root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
  ScopedEnv env("SystemRoot", root);
  EXPECT_EQ(resolve_program("powershell"), text_path("powershell"));
}

TEST(ResolveProgram, DefaultRootWhenSystemRootIsUnset) {
  ScopedEnv unset("SystemRoot", std::nullopt);
  const fs::path under_default = text_path("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  std::error_code ec;
  // The answer depends on the machine, so the expectation follows whether the file is there.
  const fs::path want = fs::is_regular_file(under_default, ec) ? under_default : text_path("powershell");
  EXPECT_EQ(resolve_program("powershell"), want);
}

// ---------------------------------------------------------------------------
// setup-running.txt

TEST(SetupRunningRecord, FormatIsFiveLinesEachEndedByALineFeed) {
  // One line each for pid, creation time, update flag, play-after flag and run log path, with the
  // flags as 1 or 0.
  SetupRunningRecord r{4242, 0, true, false, "C:\\Games\\ZKV\\update-setup.log"};
  EXPECT_EQ(format_setup_running_record(r), "4242\n0\n1\n0\nC:\\Games\\ZKV\\update-setup.log\n");

  // The largest 32-bit pid and 64-bit time print in full; valid UTF-8 in the path is kept as it
  // is.
  r = {4294967295u, 18446744073709551615ull, false, true, "D:\\Sp\xC3\xA9l\\setup.log"};
  EXPECT_EQ(format_setup_running_record(r),
            "4294967295\n18446744073709551615\n0\n1\nD:\\Sp\xC3\xA9l\\setup.log\n");

  // A byte that is not valid UTF-8 is written as EF BF BD, the UTF-8 form of U+FFFD.
  r = {7, 133000000000000000ull, false, false, "bad \xFF byte"};
  EXPECT_EQ(format_setup_running_record(r), "7\n133000000000000000\n0\n0\nbad \xEF\xBF\xBD byte\n");
}

TEST(SetupRunningRecord, WrittenAndReadBackFromTheInstallFolder) {
  TempDir dir;
  const SetupRunningRecord r{31337, 133444555666777888ull, false, true, path_text(dir / "setup.log")};
  ASSERT_TRUE(write_setup_running_record(dir.path(), r));
  // The record lives in setup-running.txt in the install folder and holds exactly the formatted
  // text.
  EXPECT_EQ(read_text(dir / "setup-running.txt"), format_setup_running_record(r));
  const auto back = read_setup_running_record(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pid, r.pid);
  EXPECT_EQ(back->creation_time, r.creation_time);
  EXPECT_EQ(back->update, r.update);
  EXPECT_EQ(back->play_after, r.play_after);
  EXPECT_EQ(back->run_log_path, r.run_log_path);

  fs::remove(dir / "setup-running.txt");
  // Once the file is gone there is no record to read.
  EXPECT_FALSE(read_setup_running_record(dir.path()));
  // Writing fails when the install folder does not exist.
  EXPECT_FALSE(write_setup_running_record(dir / "missing-folder", r));
}

TEST(SetupRunningRecord, ParseCaseTable) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<SetupRunningRecord> want;
  };
  // Parsing trims blanks and carriage returns, needs at least five lines, takes a flag as true
  // only when it reads 1, accepts a leading plus, and rejects a pid above 4294967295, a time above
  // the 64-bit range, a minus sign, letters, an empty number or a fraction.
  const std::vector<Case> cases = {
      {"as written", "12\n34\n1\n0\nC:\\x\\setup.log\n", SetupRunningRecord{12, 34, true, false, "C:\\x\\setup.log"}},
      {"no line feed after the path", "12\n34\n0\n1\nC:\\x", SetupRunningRecord{12, 34, false, true, "C:\\x"}},
      {"carriage returns and blanks", " 12 \r\n34\r\n 1\r\n1 \r\n  C:\\a b\\log.txt \r\n",
       SetupRunningRecord{12, 34, true, true, "C:\\a b\\log.txt"}},
      {"lines after the fifth are ignored", "1\n0\n0\n0\np\nmore\n", SetupRunningRecord{1, 0, false, false, "p"}},
      {"a plus sign is allowed", "+5\n+0\n0\n0\np\n", SetupRunningRecord{5, 0, false, false, "p"}},
      {"a flag is true only as 1", "5\n0\nyes\n2\np\n", SetupRunningRecord{5, 0, false, false, "p"}},
      {"largest numbers", "4294967295\n18446744073709551615\n0\n0\np\n",
       SetupRunningRecord{4294967295u, 18446744073709551615ull, false, false, "p"}},
      {"an empty path is a path", "1\n0\n0\n0\n\n", SetupRunningRecord{1, 0, false, false, ""}},
      {"four lines", "1\n0\n0\n0\n", std::nullopt},
      {"nothing", "", std::nullopt},
      {"pid too large", "4294967296\n0\n0\n0\np\n", std::nullopt},
      {"creation time too large", "1\n18446744073709551616\n0\n0\np\n", std::nullopt},
      {"negative pid", "-1\n0\n0\n0\np\n", std::nullopt},
      {"pid with letters", "12a\n0\n0\n0\np\n", std::nullopt},
      {"empty pid", "\n0\n0\n0\np\n", std::nullopt},
      {"time with a fraction", "1\n0.5\n0\n0\np\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_setup_running_record(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->pid, c.want->pid);
    EXPECT_EQ(got->creation_time, c.want->creation_time);
    EXPECT_EQ(got->update, c.want->update);
    EXPECT_EQ(got->play_after, c.want->play_after);
    EXPECT_EQ(got->run_log_path, c.want->run_log_path);
  }
}

// ---------------------------------------------------------------------------
// The step environment

TEST(StepEnvironment, FixedChangesInOrder) {
  const fs::path step_log = text_path("C:\\Games\\ZKV\\setup_steps.log");
  auto names = [](const std::vector<EnvChange>& env) {
    std::vector<std::string> out;
    for (const auto& c : env) out.push_back(c.name + "=" + (c.value ? *c.value : "<removed>"));
    return out;
  };
  // The changes common to both calls, in the order they are made; prepare adds VEVORUZOVARUVU=1
  // after them, and both end by setting PATH and removing PSModulePath.
  const std::vector<std::string> common = {
      "GIT_CONFIG_COUNT=2",          "GIT_CONFIG_KEY_0=core.longpaths", "GIT_CONFIG_VALUE_0=true",
      "GIT_CONFIG_KEY_1=safe.directory", "GIT_CONFIG_VALUE_1=*",         "ZKV_UPDATE_NO_PAUSE=1",
      "ZK_STEP_LOG=" + path_text(step_log),
  };
  std::vector<std::string> want = common;
  want.push_back("PATH=P");
  want.push_back("PSModulePath=<removed>");
  EXPECT_EQ(names(step_environment(step_log, false, "P")), want);

  want = common;
  want.push_back("VEVORUZOVARUVU=1");
  want.push_back("PATH=P");
  want.push_back("PSModulePath=<removed>");
  EXPECT_EQ(names(step_environment(step_log, true, "P")), want);
}

// ---------------------------------------------------------------------------
// run_child_step: failures before anything is started

TEST(RunChildStep, ARunLogWithoutAFileStartsNothing) {
  StepFixture f;
  const std::string want = "the log " + path_text(f.dir / "setup.log") + " could not be written";
  // The program exists, so only the missing log can stop it.
  const std::string program = path_text(built_program("zkv-setup"));
  auto no_file = std::make_shared<RunLogState>();
  // A shared RunLogState without a file and an empty RunLog fail the same way, before any record
  // or event.
  EXPECT_EQ(run_child_step(f.job, program, {"--check"}, std::nullopt, "", f.tx, 0, no_file), want);
  EXPECT_EQ(run_child_step(f.job, program, {"--check"}, std::nullopt, "", f.tx, 0, RunLog{}), want);
  EXPECT_FALSE(fs::exists(f.dir / "setup-running.txt"));
  // The slot keeps what it held before the call.
  EXPECT_EQ(f.job.running_child->child, f.before);
  EXPECT_EQ(f.pending_events(), 0u);
}

TEST(RunChildStep, AProgramThatCannotBeStartedIsNamedAsPassed) {
  StepFixture f;
  f.job.update = true;
  RunLog log = open_run_log(f.dir / "update-setup.log");
  write_run_log_line(log, "update started");
  // The name is reported as it was passed, even for an update with an open log.
  const auto got =
      run_child_step(f.job, "zkv-no-such-program", {"a"}, std::nullopt, path_text(f.dir.path()), f.tx, 1, log);
  ASSERT_TRUE(got);
  const std::string prefix = "zkv-no-such-program could not be started: ";
  ASSERT_GT(got->size(), prefix.size()) << *got;
  EXPECT_EQ(got->substr(0, prefix.size()), prefix);
  EXPECT_FALSE(fs::exists(f.dir / "setup-running.txt"));
  EXPECT_EQ(f.job.running_child->child, f.before);
  EXPECT_EQ(f.pending_events(), 0u);
  // A start failure writes nothing more to the run log.
  EXPECT_EQ(read_text(f.dir / "update-setup.log"), "update started\n");
}

// ---------------------------------------------------------------------------
// run_child_step with the stand-in child

namespace {

// The list separator of PATH on this platform: ';' where paths use backslashes, ':' elsewhere.
constexpr char LIST_SEPARATOR = fs::path::preferred_separator == '\\' ? ';' : ':';

}  // namespace

TEST(RunChildStep, SuccessDeliversEveryEventBeforeReturning) {
  ChildStepFixture f;
  // Lines before the step belong to earlier steps: not followed again.
  write_run_log_line(f.log, "==> Installing Git");
  std::vector<std::string> args = {"out", "==> Pulling the latest version", "err", "Already up to date."};
  // Five hundred more lines make sure a large output is still all delivered before run_child_step
  // returns.
  for (int i = 0; i < 500; ++i) args.insert(args.end(), {"out", "line " + std::to_string(i)});
  // outx writes a last line with no line feed; it still arrives as a line.
  args.insert(args.end(), {"outx", "no line feed at the end"});
  EXPECT_EQ(f.run(args, 1), std::nullopt);

  const Collected c = f.collect_now();
  ASSERT_GE(c.events.size(), 3u);
  EXPECT_EQ(c.events[0].kind, JobEventKind::Progress);
  // The "==> Pulling..." line first raises progress to 0.08 and then arrives as a Line without its
  // "==> " prefix, tagged with the step's stage 1.
  EXPECT_EQ(c.events[0].fraction, 0.08f);
  EXPECT_EQ(c.events[1].kind, JobEventKind::Line);
  EXPECT_EQ(c.events[1].text, "Pulling the latest version");
  EXPECT_EQ(c.events[1].stage, 1u);
  std::vector<std::string> want = {"Pulling the latest version", "Already up to date."};
  for (int i = 0; i < 500; ++i) want.push_back("line " + std::to_string(i));
  want.push_back("no line feed at the end");
  EXPECT_EQ(c.lines(), want);
  // This line starts no new stage, so no Phase event is sent.
  for (const auto& e : c.events) EXPECT_NE(e.kind, JobEventKind::Phase);
  // The run log gets every line as the child wrote it, after what was there before.
  EXPECT_TRUE(f.child_output().starts_with("==> Installing Git\n==> Pulling the latest version\n")) << f.child_output();
  // The slot is cleared and the record removed once the step has ended.
  EXPECT_EQ(f.job.running_child->child, nullptr);
  EXPECT_FALSE(fs::exists(f.dir / "setup-running.txt"));
}

TEST(RunChildStep, ExitCodesDecideAndTheRecentLinesAreTheText) {
  ChildStepFixture f;
  // The exit code decides: a nonzero exit with no output fails with empty text, and exit 0
  // succeeds despite error and fatal lines.
  EXPECT_EQ(f.run({"exit", "3"}), std::optional<std::string>(""));
  EXPECT_EQ(f.run({"err", "error: something looked wrong", "err", "fatal: but it was not", "exit", "0"}),
            std::nullopt);

  std::vector<std::string> args;
  for (int i = 1; i <= 14; ++i) args.insert(args.end(), {"out", "  step output " + std::to_string(i) + "\r"});
  args.insert(args.end(), {"out", "", "err", "-- a note that is not shown", "exit", "2"});
  std::string want;
  for (int i = 4; i <= 14; ++i) want += "step output " + std::to_string(i) + "\n";
  want += "-- a note that is not shown";
  EXPECT_EQ(f.run(args), want);
  (void)f.collect_now();
}

TEST(RunChildStep, EachStepStartsInItsOwnStage) {
  ChildStepFixture f;
  // "==> Building the game" starts stage 2 though the step began at 0, and "1 of about 2" gives a
  // progress of 0.5; five events in all.
  EXPECT_EQ(f.run({"out", "==> Building the game", "out", "compiling the game: 1 of about 2"}, 0), std::nullopt);
  Collected c = f.collect_now();
  ASSERT_EQ(c.events.size(), 5u);
  EXPECT_EQ(c.events[0].kind, JobEventKind::Phase);
  EXPECT_EQ(c.events[0].stage, 2u);
  EXPECT_EQ(c.events[3].kind, JobEventKind::Progress);
  EXPECT_FLOAT_EQ(c.events[3].fraction, 0.5f);

  // The next step starts where its caller says, not where the last one ended.
  EXPECT_EQ(f.run({"out", "compiling the game: 1 of about 2"}, 1), std::nullopt);
  c = f.collect_now();
  // Without a ==> line the only event is the Line, in stage 1.
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].kind, JobEventKind::Line);
  EXPECT_EQ(c.events[0].stage, 1u);
}

TEST(RunChildStep, BareGitFoundThroughTheHandedInPathWithTheStepEnvironment) {
  ChildStepFixture f;
  const fs::path bin = f.dir / "git-bin";
  fs::create_directories(bin);
  // The child program is copied into bin under the name git, so a bare "git" can only be found
  // through the handed-in PATH.
  fs::copy_file(built_program("zkv-child"), bin / (std::string("git") + exe_suffix()));
  const fs::path work = f.dir / "work folder";
  fs::create_directories(work);
  ScopedEnv root("SystemRoot", "C:\\Windows");
  ScopedEnv module_path("PSModulePath", "C:\\Modules");
  // The marker starts unset, so its value in the child can only come from the step environment.
  ScopedEnv marker("VEVORUZOVARUVU", std::nullopt);

  const std::string path_value = path_text(bin) + LIST_SEPARATOR;  // a trailing separator goes
  const std::string want_path = path_text(bin) + LIST_SEPARATOR + "C:\\Windows\\System32" + LIST_SEPARATOR +
                                "C:\\Windows" + LIST_SEPARATOR + "C:\\Windows\\System32\\Wbem" + LIST_SEPARATOR +
                                "C:\\Windows\\System32\\WindowsPowerShell\\v1.0";
  const std::vector<std::string> args = {
      "env", "PSModulePath", "env", "GIT_CONFIG_COUNT", "env", "GIT_CONFIG_KEY_0", "env", "GIT_CONFIG_VALUE_0",
      "env", "GIT_CONFIG_KEY_1", "env", "GIT_CONFIG_VALUE_1", "env", "ZKV_UPDATE_NO_PAUSE", "env", "ZK_STEP_LOG",
      "env", "VEVORUZOVARUVU", "env", "PATH", "cwd", "args", "two words", "quote \"inside\"", "back\\slash\\", ""};
  for (bool prepare : {false, true}) {
    SCOPED_TRACE(prepare);
    f.job.prepare = prepare;
    // Only what this run adds to the log is compared.
    const size_t before = read_text(f.log_path).size();
    EXPECT_EQ(run_child_step(f.job, "git", args, work, path_value, f.tx, 1, f.log), std::nullopt);
    const std::string out = read_text(f.log_path).substr(before);
    // PSModulePath is removed although set here, PATH is the handed-in value completed with the
    // four folders, and the marker appears only when prepare is set.
    const std::string want = "PSModulePath is not set\n"
                             "GIT_CONFIG_COUNT=2\n"
                             "GIT_CONFIG_KEY_0=core.longpaths\n"
                             "GIT_CONFIG_VALUE_0=true\n"
                             "GIT_CONFIG_KEY_1=safe.directory\n"
                             "GIT_CONFIG_VALUE_1=*\n"
                             "ZKV_UPDATE_NO_PAUSE=1\n"
                             "ZK_STEP_LOG=" +
                             path_text(f.dir / "setup_steps.log") + "\n" +
                             (prepare ? "VEVORUZOVARUVU=1\n" : "VEVORUZOVARUVU is not set\n") + "PATH=" + want_path +
                             "\n" + path_text(work) + "\n" + "two words\nquote \"inside\"\nback\\slash\\\n\n";
    EXPECT_EQ(out, want);
    (void)f.collect_now();
  }
}

TEST(RunChildStep, RecordAndSlotWhileTheStepRunsGoneAfterIt) {
  for (bool update : {false, true}) {
    for (bool keep_before : {true, false}) {
      SCOPED_TRACE(std::string(update ? "update" : "setup") + (keep_before ? ", slot held" : ", slot empty"));
      ChildStepFixture f;
      f.job.update = update;
      if (update) {
        f.log_path = f.dir / "update-setup.log";
        f.log = open_run_log(f.log_path);
      }
      // Both a slot holding an earlier entry and an empty one must be empty after the step.
      if (!keep_before) f.job.running_child->child.reset();
      const fs::path go = f.dir / "go";
      const fs::path record_path = f.dir / "setup-running.txt";

      // Looks at the record and the slot the way a second instance and the
      // window would, then lets the child end.
      std::string seen_record;
      uint32_t slot_pid = 0;
      std::optional<uint64_t> creation_time;
      std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
          SharedRunningChild held;
          {
            std::lock_guard lock(f.job.running_child->mutex);
            held = f.job.running_child->child;
          }
          // The record may be caught between its creation and its one write.
          const std::string text = fs::exists(record_path) ? read_text(record_path) : "";
          // Five line feeds mean the record has been fully written; an entry other than the one
          // held before is the step's child.
          if (held && held != f.before && std::count(text.begin(), text.end(), '\n') == 5) {
            slot_pid = held->pid;
            creation_time = process_creation_time(held->pid);
            seen_record = text;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        write_text(go, "");
      });
      // The child waits for go, which the watcher writes once it has seen both the slot and the
      // record; an update exits 4, a setup 0.
      const auto result = f.run({"out", "waiting", "wait-file", path_text(go), "30000", "exit", update ? "4" : "0"});
      watcher.join();

      // A failed step's text is its output; the setup succeeds.
      EXPECT_EQ(result, update ? std::optional<std::string>("waiting") : std::nullopt);
      ASSERT_NE(slot_pid, 0u);
      // The record holds the child's pid, its creation time, the update flag, 0 for play-after and
      // the run log's path.
      EXPECT_EQ(seen_record, std::to_string(slot_pid) + "\n" + std::to_string(creation_time.value_or(0)) + "\n" +
                                 (update ? "1" : "0") + "\n0\n" + path_text(f.log_path) + "\n");
      EXPECT_FALSE(fs::exists(record_path));
      EXPECT_EQ(f.job.running_child->child, nullptr);
      (void)f.collect_now();
    }
  }
}

TEST(RunChildStep, WhatTheChildLeftInItsJobEndsWithTheStepUnlessPlayAfter) {
  for (bool play_after : {false, true}) {
    SCOPED_TRACE(play_after ? "play after" : "no play after");
    ChildStepFixture f;
    f.job.play_after = play_after;
    const fs::path go = f.dir / "go";
    const fs::path pid_file = f.dir / "grandchild.pid";
    bool in_job = false;
    std::thread releaser([&] { in_job = f.release_once_in_job(go); });
    // The grandchild sleeps far longer than any wait here: only a kill ends it in time.
    const auto result = f.run({"wait-file", path_text(go), "60000", "spawn", path_text(pid_file), "2", "sleep",
                               "600000", "exit", "0"});
    releaser.join();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(in_job);
    const uint32_t grandchild = pid_from_file(pid_file);
    ASSERT_NE(grandchild, 0u);
    // Only with play_after does the grandchild survive the step; it is then ended by hand so it
    // does not outlive the test.
    if (play_after) {
      // The game that update.ps1 restarts must keep running.
      EXPECT_TRUE(process_creation_time(grandchild).has_value()) << "the grandchild must outlive the step";
      kill_job(JobHandle(), grandchild);
    }
    // Without play_after the grandchild ends along with the step.
    expect_process_ends(grandchild);
    (void)f.collect_now();
  }
}

TEST(RunChildStep, CancelThroughTheSlotEndsTheChildAndWhatItStarted) {
  ChildStepFixture f;
  // A play-after step leaves its job alone when it ends: whatever ends here
  // was ended by the cancel.
  f.job.play_after = true;
  const fs::path go = f.dir / "go";
  const fs::path pid_file = f.dir / "grandchild.pid";
  std::thread canceller([&] {
    f.release_once_in_job(go);
    // Without a grandchild pid there is nothing to cancel.
    if (pid_from_file(pid_file) == 0) return;
    // What the window's Cancel does: a copy of the entry under the lock, the
    // kill after the lock is released.
    const SharedRunningChild running = f.slot_child();
    // The entry held before the step is not the step's child, so only a new one is killed.
    if (running && running != f.before) kill_job(*running);
  });
  const auto result = f.run({"out", "working on it", "wait-file", path_text(go), "60000", "spawn",
                             path_text(pid_file), "2", "sleep", "600000", "sleep", "60000", "exit", "0"});
  canceller.join();
  // Ended with code 1: a failure whose text is the output so far.
  EXPECT_EQ(result, std::optional<std::string>("working on it"));
  const uint32_t grandchild = pid_from_file(pid_file);
  ASSERT_NE(grandchild, 0u);
  // The cancel also ended the grandchild, though play_after keeps it running on a normal end.
  expect_process_ends(grandchild);
  EXPECT_FALSE(fs::exists(f.dir / "setup-running.txt"));
  // After the cancel the slot is empty and the record removed.
  EXPECT_EQ(f.slot_child(), nullptr);
  (void)f.collect_now();
}
