// The scriptable stand-in that other tests start in place of PowerShell,
// winget, git and the game: its record of each start and its directives.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/fake_log.h"
#include "support/test_support.h"

namespace {

// The platform is judged by the executable suffix that the program's own code reports.
bool on_windows() { return std::string(exe_suffix()) == ".exe"; }

// The fake under another name in its own folder.
fs::path install_fake(const fs::path& folder, const std::string& stem) {
  // Overwriting lets a test install the same stem twice into one folder.
  fs::create_directories(folder);
  const fs::path target = folder / (stem + exe_suffix());
  fs::copy_file(built_program("zkv-fake"), target, fs::copy_options::overwrite_existing);
  return target;
}

// Each EnvChange sets a variable for the child only, and a nullopt value removes it. The parent's
// environment is left as it was.
CapturedRun run_fake(const fs::path& exe, std::vector<std::string> args, const fs::path& cwd,
                     std::vector<EnvChange> env = {}) {
  ProcessLaunch launch;
  launch.program = path_text(exe);
  launch.args = std::move(args);
  launch.cwd = cwd;
  launch.env = std::move(env);
  auto run = run_captured(launch);
  EXPECT_TRUE(run) << run.error;
  return run ? *run : CapturedRun{};
}

// Members are set up in declaration order: `log` needs `dir`, and `log_env` needs `log`. Every
// fake started in a test therefore appends to this one log.
class ZkvFake : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path log = dir / "fake.log";
  ScopedEnv log_env{"ZKV_FAKE_LOG", path_text(log)};
};

// PSModulePath is set in the parent but removed by the launch, and ZKV_PLACE is absent in the
// parent. Both come out as unset, while ZKV_ICON set to "" counts as set. Arguments with newlines,
// percent signs, quotes, backslashes and an empty string must come back unchanged.
TEST_F(ZkvFake, RecordsNameArgumentsFolderAndWatchedVariables) {
  const fs::path exe = install_fake(dir / "bin", "powershell");
  const fs::path work = dir / "work here";
  fs::create_directories(work);
  ScopedEnv module_path("PSModulePath", "C:\\mods%x");
  ScopedEnv place("ZKV_PLACE", std::nullopt);
  const auto run = run_fake(exe, {"-NoProfile", "two\nlines", "100%", "", "a \"quoted\" \\ arg"}, work,
                            {{"ZKV_DIR", "C:\\Games\\ZKV"}, {"PSModulePath", std::nullopt}, {"ZKV_ICON", ""}});
  EXPECT_EQ(run.exit_code, 0u);

  const auto runs = read_fake_log(log);
  ASSERT_EQ(runs.size(), 1u);
  const FakeRun& r = runs[0];
  EXPECT_EQ(r.exe, "powershell");
  EXPECT_EQ(r.args, (std::vector<std::string>{"-NoProfile", "two\nlines", "100%", "", "a \"quoted\" \\ arg"}));
  // `fs::equivalent` compares the folders themselves, since the recorded text may differ in form
  // from `work`.
  EXPECT_EQ(fs::equivalent(text_path(r.cwd), work), true) << r.cwd;
  EXPECT_EQ(r.var("ZKV_DIR"), "C:\\Games\\ZKV");
  EXPECT_EQ(r.var("ZKV_ICON"), "");
  EXPECT_FALSE(r.unset("ZKV_ICON"));
  EXPECT_TRUE(r.unset("PSModulePath"));
  EXPECT_TRUE(r.unset("ZKV_PLACE"));
  EXPECT_TRUE(r.var("PATH").has_value());
  // The record lists a fixed number of variables, so this count changes whenever the set the fake
  // watches changes.
  EXPECT_EQ(r.env.size(), 18u);
}

// A variable given to one start does not carry over to the next. `fake_runs_of` matches "GIT" to
// the recorded "git", so the stem lookup ignores case.
TEST_F(ZkvFake, EveryStartAppendsItsOwnRecord) {
  const fs::path git = install_fake(dir / "bin", "git");
  const fs::path winget = install_fake(dir / "bin", "winget");
  run_fake(git, {"status"}, dir.path(), {{"GIT_TERMINAL_PROMPT", "0"}});
  run_fake(winget, {"install"}, dir.path());
  const auto runs = read_fake_log(log);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].exe, "git");
  EXPECT_EQ(runs[0].var("GIT_TERMINAL_PROMPT"), "0");
  EXPECT_EQ(runs[1].exe, "winget");
  EXPECT_TRUE(runs[1].unset("GIT_TERMINAL_PROMPT"));
  EXPECT_EQ(fake_runs_of(runs, "GIT").size(), 1u);
}

// Traced: comments and blank lines are skipped, and `printraw` adds no line end. `print ` alone
// writes just "\n", which is why "no end" ends with one. `write` keeps inner spaces and accepts a
// quoted path with a blank. `append` adds a line end each time, and `touch` creates missing
// folders. `copy-self` copies the fake itself, and `exit 7` stops before "print never".
TEST_F(ZkvFake, FileScriptDirectives) {
  const fs::path exe = install_fake(dir / "bin", "powershell");
  write_text(dir / "setup.ps1",
             "# a comment\n"
             "\n"
             "print first line\r\n"
             "eprint to stderr\n"
             "printraw no end\n"
             "print \n"
             "write out/a.txt hello  world\n"
             "write \"with blank/b.txt\" x\n"
             "append out/log.txt one\n"
             "append out/log.txt two\n"
             "touch deep/er/t.txt\n"
             "copy-self port/out/build/zendrovar/RelWithDebInfo/ZendrovarRecomp" +
                 std::string(exe_suffix()) +
                 "\n"
                 "sleep 5\n"
                 "exit 7\n"
                 "print never\n");
  // The script path after `-File` is resolved against the working folder, and the arguments after
  // it do not stop the run.
  const auto run = run_fake(exe, {"-NoProfile", "-File", "setup.ps1", "-Iso", "x.iso"}, dir.path());
  EXPECT_EQ(run.exit_code, 7u);
  const std::string nl = "\n";
  EXPECT_EQ(run.out, "first line" + nl + "no end" + nl);
  EXPECT_EQ(run.err, "to stderr" + nl);
  EXPECT_EQ(read_text(dir / "out" / "a.txt"), "hello  world");
  EXPECT_EQ(read_text(dir / "with blank" / "b.txt"), "x");
  EXPECT_EQ(read_text(dir / "out" / "log.txt"), "one\ntwo\n");
  EXPECT_TRUE(fs::is_regular_file(dir / "deep" / "er" / "t.txt"));
  const fs::path game =
      dir / "port" / "out" / "build" / "zendrovar" / "RelWithDebInfo" / ("ZendrovarRecomp" + std::string(exe_suffix()));
  ASSERT_TRUE(fs::is_regular_file(game));
  // Equal size confirms that `copy-self` copied the running fake's own file.
  EXPECT_EQ(fs::file_size(game), fs::file_size(exe));
}

// The first run creates the marker, including its `marks` folder, then exits 3. The second run
// finds the marker, skips the line and prints "second".
TEST_F(ZkvFake, ExitOnceExitsOnlyTheFirstTime) {
  const fs::path exe = install_fake(dir / "bin", "git");
  write_text(dir / "s.txt", "exit-once marks/first 3\nprint second\n");
  ScopedEnv script("ZKV_FAKE_SCRIPT_GIT", path_text(dir / "s.txt"));
  auto first = run_fake(exe, {}, dir.path());
  EXPECT_EQ(first.exit_code, 3u);
  EXPECT_EQ(first.out, "");
  EXPECT_TRUE(fs::exists(dir / "marks" / "first"));
  auto second = run_fake(exe, {}, dir.path());
  EXPECT_EQ(second.exit_code, 0u);
  EXPECT_NE(second.out.find("second"), std::string::npos);
}

// The variable is ZKV_FAKE_SCRIPT_ followed by the stem in upper case, so a script meant for git
// never reaches winget.
TEST_F(ZkvFake, ScriptFromTheVariableOfItsOwnName) {
  const fs::path winget = install_fake(dir / "bin", "winget");
  write_text(dir / "w.txt", "print from winget script\nexit 5\n");
  {
    // Another stem's variable does not apply.
    ScopedEnv other("ZKV_FAKE_SCRIPT_GIT", path_text(dir / "w.txt"));
    EXPECT_EQ(run_fake(winget, {"install"}, dir.path()).exit_code, 0u);
  }
  ScopedEnv mine("ZKV_FAKE_SCRIPT_WINGET", path_text(dir / "w.txt"));
  const auto run = run_fake(winget, {"install"}, dir.path());
  EXPECT_EQ(run.exit_code, 5u);
  EXPECT_NE(run.out.find("from winget script"), std::string::npos);
}

// `-file` is accepted in lower case, and an explicit file beats the variable. Without `-File`, the
// variable's script applies again.
TEST_F(ZkvFake, FileArgumentWinsOverTheVariable) {
  const fs::path ps = install_fake(dir / "bin", "powershell");
  write_text(dir / "env.txt", "exit 4\n");
  write_text(dir / "file.ps1", "exit 6\n");
  ScopedEnv env("ZKV_FAKE_SCRIPT_POWERSHELL", path_text(dir / "env.txt"));
  EXPECT_EQ(run_fake(ps, {"-file", path_text(dir / "file.ps1")}, dir.path()).exit_code, 6u);
  EXPECT_EQ(run_fake(ps, {"-Command", "x"}, dir.path()).exit_code, 4u);
}

// A missing script still leaves its record in the log before the fake exits 1 with the name on
// stderr.
TEST_F(ZkvFake, MissingFileScriptFailsLikePowerShell) {
  const fs::path ps = install_fake(dir / "bin", "powershell");
  const auto run = run_fake(ps, {"-File", "nothing.ps1"}, dir.path());
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_NE(run.err.find("nothing.ps1"), std::string::npos);
  EXPECT_EQ(read_fake_log(log).size(), 1u);
}

TEST_F(ZkvFake, NoScriptExitsWithZero) {
  const fs::path game = install_fake(dir / "bin", "ZendrovarRecomp");
  const auto run = run_fake(game, {}, dir.path());
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.out, "");
}

// On systems other than Windows, only the low 8 bits of an exit status reach the parent, hence the
// mask.
TEST_F(ZkvFake, LargeExitCodes) {
  const fs::path game = install_fake(dir / "bin", "ZendrovarRecomp");
  write_text(dir / "g.txt", "exit 3221226536\n");
  ScopedEnv script("ZKV_FAKE_SCRIPT_ZENDROVARRECOMP", path_text(dir / "g.txt"));
  const uint32_t code = 3221226536u;
  EXPECT_EQ(run_fake(game, {}, dir.path()).exit_code, on_windows() ? code : (code & 0xFFu));
}

// An unknown directive ends the run with 2 before the `exit 0` line is reached.
TEST_F(ZkvFake, UnknownDirectiveEndsWithTwo) {
  const fs::path ps = install_fake(dir / "bin", "powershell");
  write_text(dir / "bad.ps1", "frobnicate now\nexit 0\n");
  const auto run = run_fake(ps, {"-File", "bad.ps1"}, dir.path());
  EXPECT_EQ(run.exit_code, 2u);
  EXPECT_NE(run.err.find("frobnicate"), std::string::npos);
}

// The three cases cover HEAD holding a hash directly, HEAD naming a loose ref file, and HEAD
// naming a ref found only in packed-refs. In packed-refs, the comment line, the other branch and
// the `^` peeled line are passed over. A folder without `.git` makes the directive fail.
TEST_F(ZkvFake, WriteSetupJsonFromHead) {
  const fs::path ps = install_fake(dir / "bin", "powershell");
  write_text(dir / "s.ps1", "write-setup-json\n");
  const std::string a = "1111111111111111111111111111111111111111";
  const std::string b = "2222222222222222222222222222222222222222";
  const std::string c = "3333333333333333333333333333333333333333";
  struct Case {
    std::string head;
    std::string ref_file;
    std::string packed;
    std::string want;
  } cases[] = {
      {a + "\n", "", "", a},
      {"ref: refs/heads/main\n", b + "\n", "", b},
      {"ref: refs/heads/main\n", "", "# pack-refs with: peeled\n" + a + " refs/heads/other\n" + c +
                                         " refs/heads/main\n^" + a + "\n",
       c},
  };
  for (const auto& k : cases) {
    TempDir repo;
    write_text(repo / ".git" / "HEAD", k.head);
    if (!k.ref_file.empty()) write_text(repo / ".git" / "refs" / "heads" / "main", k.ref_file);
    if (!k.packed.empty()) write_text(repo / ".git" / "packed-refs", k.packed);
    const auto run = run_fake(ps, {"-File", path_text(dir / "s.ps1")}, repo.path());
    EXPECT_EQ(run.exit_code, 0u) << k.head;
    EXPECT_EQ(read_text(repo / ".setup.json"), "{\"SetUpAt\": \"" + k.want + "\"}\n") << k.head;
  }
  TempDir empty;
  EXPECT_NE(run_fake(ps, {"-File", path_text(dir / "s.ps1")}, empty.path()).exit_code, 0u);
}

// The spawned copy is recorded with no arguments, yet it runs child.txt. The parent finishes while
// the child still waits for `go`, which proves the parent does not wait.
TEST_F(ZkvFake, SpawnStartsItselfWithTheScriptAndDoesNotWait) {
  const fs::path ps = install_fake(dir / "bin", "powershell");
  write_text(dir / "child.txt", "wait-file go 60000\nwrite child-done yes\n");
  write_text(dir / "parent.ps1", "spawn child.txt\nprint parent done\n");
  const auto run = run_fake(ps, {"-File", "parent.ps1"}, dir.path());
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_FALSE(fs::exists(dir / "child-done"));
  write_text(dir / "go", "");
  ASSERT_TRUE(wait_for_file(dir / "child-done"));
  // The child's record is complete once it has written its file.
  const auto runs = read_fake_log(log);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].exe, "powershell");
  EXPECT_TRUE(runs[1].args.empty());
  EXPECT_EQ(read_text(dir / "child-done"), "yes");
  // Give the child a moment to end before the folder goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Unlike zkv-child's 124, the fake only reports "timed out" after 50 ms and goes on to the next
// line.
TEST_F(ZkvFake, WaitFileGoesOnAfterItsTimeLimit) {
  const fs::path ps = install_fake(dir / "bin", "powershell");
  write_text(dir / "w.ps1", "wait-file never 50\nexit 9\n");
  const auto run = run_fake(ps, {"-File", "w.ps1"}, dir.path());
  EXPECT_EQ(run.exit_code, 9u);
  EXPECT_NE(run.err.find("timed out"), std::string::npos);
}

}  // namespace
