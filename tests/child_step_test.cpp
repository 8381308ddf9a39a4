// The child-step runner: PATH completion, PowerShell's path, the record of
// the running step, the step children's environment, and whole steps run
// with the stand-in child program.
#include "engine/child_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/paths.h"
#include "os.h"
#include "support/test_support.h"

namespace {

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

TEST(CompletePath, SystemRootUnsetMeansCWindows) {
  ScopedEnv unset("SystemRoot", std::nullopt);
  EXPECT_EQ(system_root(), "C:\\Windows");
  EXPECT_EQ(complete_path("", system_root()), FOUR_FOLDERS);
  ScopedEnv set("SystemRoot", "E:\\Win");
  EXPECT_EQ(system_root(), "E:\\Win");
}

TEST(CompletePath, OtherSeparator) {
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

  EXPECT_EQ(resolve_program("PowerShell"), text_path("PowerShell")) << "no file there yet";
  write_text(powershell, "stand-in");
  struct Case {
    const char* program;
    fs::path want;
  };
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
  fs::create_directories(text_path(root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
  ScopedEnv env("SystemRoot", root);
  EXPECT_EQ(resolve_program("powershell"), text_path("powershell"));
}

TEST(ResolveProgram, DefaultRootWhenSystemRootIsUnset) {
  ScopedEnv unset("SystemRoot", std::nullopt);
  const fs::path under_default = text_path("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  std::error_code ec;
  const fs::path want = fs::is_regular_file(under_default, ec) ? under_default : text_path("powershell");
  EXPECT_EQ(resolve_program("powershell"), want);
}

// ---------------------------------------------------------------------------
// setup-running.txt

TEST(SetupRunningRecord, FormatIsFiveLinesEachEndedByALineFeed) {
  SetupRunningRecord r{4242, 0, true, false, "C:\\Games\\ZKV\\update-setup.log"};
  EXPECT_EQ(format_setup_running_record(r), "4242\n0\n1\n0\nC:\\Games\\ZKV\\update-setup.log\n");

  r = {4294967295u, 18446744073709551615ull, false, true, "D:\\Sp\xC3\xA9l\\setup.log"};
  EXPECT_EQ(format_setup_running_record(r),
            "4294967295\n18446744073709551615\n0\n1\nD:\\Sp\xC3\xA9l\\setup.log\n");

  r = {7, 133000000000000000ull, false, false, "bad \xFF byte"};
  EXPECT_EQ(format_setup_running_record(r), "7\n133000000000000000\n0\n0\nbad \xEF\xBF\xBD byte\n");
}

TEST(SetupRunningRecord, WrittenAndReadBackFromTheInstallFolder) {
  TempDir dir;
  const SetupRunningRecord r{31337, 133444555666777888ull, false, true, path_text(dir / "setup.log")};
  ASSERT_TRUE(write_setup_running_record(dir.path(), r));
  EXPECT_EQ(read_text(dir / "setup-running.txt"), format_setup_running_record(r));
  const auto back = read_setup_running_record(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pid, r.pid);
  EXPECT_EQ(back->creation_time, r.creation_time);
  EXPECT_EQ(back->update, r.update);
  EXPECT_EQ(back->play_after, r.play_after);
  EXPECT_EQ(back->run_log_path, r.run_log_path);

  fs::remove(dir / "setup-running.txt");
  EXPECT_FALSE(read_setup_running_record(dir.path()));
  EXPECT_FALSE(write_setup_running_record(dir / "missing-folder", r));
}

TEST(SetupRunningRecord, ParseCaseTable) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<SetupRunningRecord> want;
  };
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

namespace {

struct StepFixture {
  TempDir dir;
  SetupJob job;
  EventSender tx;
  EventReceiver rx;
  SharedRunningChild before = std::make_shared<const RunningChild>(RunningChild{JobHandle(), 777});

  StepFixture() {
    job.install_dir = dir.path();
    auto [s, r] = make_channel<JobEvent>();
    tx = std::move(s);
    rx = std::move(r);
    job.running_child->child = before;
  }
  size_t pending_events() {
    size_t n = 0;
    JobEvent e;
    while (rx.try_recv(e) == RecvStatus::Value) ++n;
    return n;
  }
};

}  // namespace

TEST(RunChildStep, ARunLogWithoutAFileStartsNothing) {
  StepFixture f;
  const std::string want = "the log " + path_text(f.dir / "setup.log") + " could not be written";
  // The program exists, so only the missing log can stop it.
  const std::string program = path_text(built_program("zkv-setup"));
  auto no_file = std::make_shared<RunLogState>();
  EXPECT_EQ(run_child_step(f.job, program, {"--check"}, std::nullopt, "", f.tx, 0, no_file), want);
  EXPECT_EQ(run_child_step(f.job, program, {"--check"}, std::nullopt, "", f.tx, 0, RunLog{}), want);
  EXPECT_FALSE(fs::exists(f.dir / "setup-running.txt"));
  EXPECT_EQ(f.job.running_child->child, f.before);
  EXPECT_EQ(f.pending_events(), 0u);
}

TEST(RunChildStep, AProgramThatCannotBeStartedIsNamedAsPassed) {
  StepFixture f;
  f.job.update = true;
  RunLog log = open_run_log(f.dir / "update-setup.log");
  write_run_log_line(log, "update started");
  const auto got =
      run_child_step(f.job, "zkv-no-such-program", {"a"}, std::nullopt, path_text(f.dir.path()), f.tx, 1, log);
  ASSERT_TRUE(got);
  const std::string prefix = "zkv-no-such-program could not be started: ";
  ASSERT_GT(got->size(), prefix.size()) << *got;
  EXPECT_EQ(got->substr(0, prefix.size()), prefix);
  EXPECT_FALSE(fs::exists(f.dir / "setup-running.txt"));
  EXPECT_EQ(f.job.running_child->child, f.before);
  EXPECT_EQ(f.pending_events(), 0u);
  EXPECT_EQ(read_text(f.dir / "update-setup.log"), "update started\n");
}
