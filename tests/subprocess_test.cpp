// Starting programs through the process layer, with zkv-child as the child.
#include <gtest/gtest.h>

#include <random>

#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/child_programs.h"
#include "support/test_support.h"

namespace {


// Runs zkv-child with these arguments and collects its output and exit code. A start failure
// becomes a test failure showing the layer's error text, and the caller then gets a default
// CapturedRun, so later expectations fail instead of reading an empty result.
CapturedRun run_child(std::vector<std::string> args) {
  auto run = run_captured(zkv_child_launch(std::move(args)));
  EXPECT_TRUE(run) << run.error;
  return run ? *run : CapturedRun{};
}

// Each NUL ends one part, so "a\0\0b\0" gives "a", "" and "b". Text after the last NUL is not
// returned; the EXPECT flags it instead. Empty input gives no parts.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = s.find('\0'); at != std::string::npos; at = s.find('\0', start)) {
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  EXPECT_EQ(start, s.size()) << "output does not end with a NUL";
  return parts;
}

// The number is below one million and comes from std::random_device, so copies made by different
// runs are unlikely to share a name. Two calls can still give the same number.
std::string unique_name(const std::string& stem) {
  std::random_device rd;
  return stem + "-" + std::to_string(rd() % 1000000);
}

// A copy of zkv-child under another name in a folder of its own.
fs::path copy_child(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  const fs::path target = folder / (name + exe_suffix());
  // With overwrite_existing, a second copy under the same name replaces one left from an earlier
  // call instead of failing.
  fs::copy_file(built_program("zkv-child"), target, fs::copy_options::overwrite_existing);
  return target;
}

}  // namespace

// The strings are ones that command-line quoting would alter: empty ones (also as the last
// argument), blanks, quotes next to backslashes, trailing backslashes, shell and environment
// syntax, a newline, and non-ASCII text including a character outside the basic plane. Each must
// come back byte for byte.
TEST(Subprocess, HardArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "plain",
      "",
      "with blank",
      "two  blanks ",
      "tab\there",
      "\"quoted\"",
      "a\\\"b",
      "a\\\\\"b",
      "trailing\\",
      "trailing two\\\\",
      "C:\\Program Files\\",
      "\\\\server\\share",
      "\"",
      "\\",
      " ",
      "x\"y z\"",
      "new\nline",
      "Ünïcödé ✓",
      "beyond the plane: \xF0\x9F\x98\x80",
      "*.txt",
      "%PATH%",
      "a&b|c<d>e^f",
      "",
  };
  // "args0" goes before the test's strings, and the check then expects exactly the strings after
  // it back, in order.
  std::vector<std::string> cmd = {"args0"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  const CapturedRun run = run_child(cmd);
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_EQ(split_nul(run.out), args);
}

// The arguments carry escapes as literal backslash text ("\\r" is two characters in the source),
// which become raw bytes in the output. The checks show that CR LF, invalid UTF-8 bytes and output
// without a final newline pass through both pipes untranslated.
TEST(Subprocess, OutputBytesArriveExactly) {
  const CapturedRun run =
      run_child({"outx", "crlf\\r\\n", "outx", "bad \\xff\\xfe utf-8\\n", "errx", "no line end", "outx", "last"});
  EXPECT_EQ(run.out, "crlf\r\nbad \xff\xfe utf-8\nlast");
  EXPECT_EQ(run.err, "no line end");
}

// ScopedEnv sets three variables in this process. launch.env then removes one (nullopt), replaces
// one, adds a new one and adds an empty one, while KEPT shows that untouched variables are
// inherited.
TEST(Subprocess, EnvironmentChangesReachTheChild) {
  ScopedEnv removed("ZKV_SUBPROCESS_REMOVED", "present");
  ScopedEnv kept("ZKV_SUBPROCESS_KEPT", "kept value");
  ScopedEnv replaced("ZKV_SUBPROCESS_REPLACED", "old");
  ProcessLaunch launch = zkv_child_launch({"env", "ZKV_SUBPROCESS_REMOVED", "env", "ZKV_SUBPROCESS_KEPT", "env",
                                 "ZKV_SUBPROCESS_REPLACED", "env", "ZKV_SUBPROCESS_NEW", "env", "ZKV_SUBPROCESS_EMPTY"});
  launch.env = {{"ZKV_SUBPROCESS_REMOVED", std::nullopt},
              {"ZKV_SUBPROCESS_REPLACED", "new"},
              {"ZKV_SUBPROCESS_NEW", "Ünïcödé = ✓"},
              {"ZKV_SUBPROCESS_EMPTY", ""}};
  auto run = run_captured(launch);
  ASSERT_TRUE(run) << run.error;
  EXPECT_EQ(run->out,
            "ZKV_SUBPROCESS_REMOVED is not set\n"
            "ZKV_SUBPROCESS_KEPT=kept value\n"
            "ZKV_SUBPROCESS_REPLACED=new\n"
            "ZKV_SUBPROCESS_NEW=Ünïcödé = ✓\n"
            "ZKV_SUBPROCESS_EMPTY=\n");
  // The changes apply to the child only.
  EXPECT_EQ(get_env("ZKV_SUBPROCESS_REMOVED"), "present");
  EXPECT_EQ(get_env("ZKV_SUBPROCESS_NEW"), std::nullopt);
}

// When one name appears twice in launch.env, the later entry decides: "second" beats "first", and
// a removal after a set leaves the variable unset.
TEST(Subprocess, LaterChangesOfOneNameWin) {
  ProcessLaunch launch = zkv_child_launch({"env", "ZKV_SUBPROCESS_TWICE", "env", "ZKV_SUBPROCESS_GONE"});
  launch.env = {{"ZKV_SUBPROCESS_TWICE", "first"},
              {"ZKV_SUBPROCESS_TWICE", "second"},
              {"ZKV_SUBPROCESS_GONE", "set"},
              {"ZKV_SUBPROCESS_GONE", std::nullopt}};
  auto run = run_captured(launch);
  ASSERT_TRUE(run) << run.error;
  EXPECT_EQ(run->out, "ZKV_SUBPROCESS_TWICE=second\nZKV_SUBPROCESS_GONE is not set\n");
}

// The copy's folder is put only in the child's PATH through launch.env, never in this process's
// PATH. The lookup can reach it only when search_child_path makes find_program consult the child's
// environment.
TEST(Subprocess, BareNameFoundThroughTheChildsPathOnlyWhenAsked) {
  TempDir dir;
  const std::string name = unique_name("zkv-lookup");
  const fs::path copy = copy_child(dir / "only-in-child-path", name);

  ProcessLaunch launch;
  launch.program = name;
  launch.args = {"out", "found"};
  launch.env = {{"PATH", path_text(copy.parent_path())}};

  // Without search_child_path the folder is not looked at.
  EXPECT_EQ(find_program(launch), std::nullopt);
  // start_process uses the same lookup, so it fails as well.
  auto missing = start_process(launch);
  ASSERT_FALSE(missing);
  // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
  EXPECT_EQ(missing.error, system_error_text(2));

  // With the flag set, find_program and run_captured both resolve the bare name to the copy, which
  // runs with "out found".
  launch.search_child_path = true;
  auto found = find_program(launch);
  ASSERT_TRUE(found);
  EXPECT_TRUE(fs::equivalent(*found, copy));
  auto run = run_captured(launch);
  ASSERT_TRUE(run) << run.error;
  EXPECT_EQ(run->out, "found\n");
  EXPECT_EQ(run->exit_code, 0u);
}

// A copy named exactly zkv-child sits in the child's PATH. With search_child_path it wins over the
// built zkv-child beside this test program; without the flag the lookup falls back to the built
// one.
TEST(Subprocess, TheChildsPathComesBeforeThisProgramsFolder) {
  TempDir dir;
  const fs::path copy = copy_child(dir / "first", "zkv-child");
  ProcessLaunch launch;
  launch.program = "zkv-child";
  launch.env = {{"PATH", path_text(copy.parent_path())}};
  launch.search_child_path = true;
  auto found = find_program(launch);
  ASSERT_TRUE(found);
  EXPECT_TRUE(fs::equivalent(*found, copy));
  launch.search_child_path = false;
  found = find_program(launch);
  ASSERT_TRUE(found);
  EXPECT_TRUE(fs::equivalent(*found, built_program("zkv-child")));
}

// With no PATH change, a bare "zkv-child" resolves to the built program beside this test
// executable.
TEST(Subprocess, BareNameFoundBesideThisProgramButNeverInTheCurrentFolder) {
  ProcessLaunch beside;
  beside.program = "zkv-child";
  auto found = find_program(beside);
  ASSERT_TRUE(found);
  EXPECT_TRUE(fs::equivalent(*found, built_program("zkv-child")));

  TempDir dir;
  const std::string name = unique_name("zkv-in-cwd");
  copy_child(dir.path(), name);
  // The current folder is changed here, so every result is kept in locals and checked only after
  // current_path(before) restores it. An ASSERT in between could return early and leave the
  // process in the temporary folder.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  ProcessLaunch here;
  here.program = name;
  here.search_child_path = true;
  const auto result = find_program(here);
  auto started = start_process(here);
  // Relative entries of a PATH would name folders under the current one.
  copy_child(dir / "sub", name);
  // An empty executable suffix is taken to mean PATH entries are separated by colons; otherwise
  // semicolons are used. For example, with ".exe" the value becomes ".;sub;..;".
  const std::string sep = std::string(exe_suffix()).empty() ? ":" : ";";
  ProcessLaunch relative = here;
  // "." holds one copy, "sub" holds another and ".." is its parent; none of these relative entries
  // may lead to a match.
  relative.env = {{"PATH", "." + sep + "sub" + sep + ".." + sep}};
  const auto relative_result = find_program(relative);
  fs::current_path(before);
  EXPECT_EQ(result, std::nullopt);
  EXPECT_FALSE(started);
  EXPECT_EQ(relative_result, std::nullopt);
}

// The log already holds "before\n". The child's stdout and stderr share one append handle, so its
// lines follow it in the order written, and this process then appends "after\n" through the same
// handle. No pipes are made for File streams, so both pipe handles stay invalid.
TEST(Subprocess, StandardStreamsAppendToAFile) {
  TempDir dir;
  const fs::path log = dir / "run.log";
  write_text(log, "before\n");
  OsFile file = open_append_shared(log);
  ASSERT_TRUE(file.valid());
  ProcessLaunch launch = zkv_child_launch({"out", "one", "err", "two", "out", "three"});
  launch.std_out = {StdKind::File, &file};
  launch.std_err = {StdKind::File, &file};
  auto started = start_process(launch);
  ASSERT_TRUE(started) << started.error;
  EXPECT_FALSE(started->out_pipe.valid());
  EXPECT_FALSE(started->err_pipe.valid());
  auto code = started->process.wait();
  ASSERT_TRUE(code) << code.error;
  EXPECT_EQ(*code, 0u);
  ASSERT_TRUE(write_all(file, "after\n"));
  EXPECT_EQ(read_text(log), "before\none\ntwo\nthree\nafter\n");
}

// With all three standard handles on the null device nothing is captured. The test checks only
// that the start gives a nonzero pid and that wait reports 7.
TEST(Subprocess, NullStreamsSwallowOutput) {
  ProcessLaunch launch = zkv_child_launch({"out", "lost", "err", "lost too", "exit", "7"});
  launch.std_in = {StdKind::Null, nullptr};
  launch.std_out = {StdKind::Null, nullptr};
  launch.std_err = {StdKind::Null, nullptr};
  auto started = start_process(launch);
  ASSERT_TRUE(started) << started.error;
  EXPECT_NE(started->process.pid(), 0u);
  auto code = started->process.wait();
  ASSERT_TRUE(code) << code.error;
  EXPECT_EQ(*code, 7u);
  // A second wait gives the same code.
  auto again = started->process.wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 7u);
}

// Moving leaves the source invalid and carries the pid across. Both move construction and move
// assignment are exercised before wait gives 4.
TEST(Subprocess, AStartedProcessCanBeMovedAndWaitedForLater) {
  auto started = start_process(zkv_child_launch({"exit", "4"}));
  ASSERT_TRUE(started) << started.error;
  const uint32_t pid = started->process.pid();
  Process moved = std::move(started->process);
  EXPECT_FALSE(started->process.valid());
  EXPECT_EQ(moved.pid(), pid);
  Process assigned;
  assigned = std::move(moved);
  auto code = assigned.wait();
  ASSERT_TRUE(code) << code.error;
  EXPECT_EQ(*code, 4u);
}

// 100000 lines of 64 bytes come to 6,400,000 bytes per pipe, far more than a pipe buffer holds, so
// both pipes must be drained while the child runs. The checks cover the first stdout line, the
// last stderr line (number 99999) and that no stderr text reached stdout.
TEST(Subprocess, CapturesSeveralMegabytesOnBothPipesAtOnce) {
  constexpr size_t lines = 100000;  // 6.4 MB on each pipe
  const CapturedRun run = run_child({"flood", std::to_string(lines)});
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.out.size(), lines * 64);
  ASSERT_EQ(run.err.size(), lines * 64);
  EXPECT_EQ(run.out.substr(0, 14), "out 000000000 ");
  EXPECT_EQ(run.err.substr(run.err.size() - 64, 14), "err 000099999 ");
  EXPECT_EQ(run.out.find("err "), std::string::npos);
}

// These codes fit the 0 to 255 range of a POSIX exit status; larger codes are tested only for
// Windows.
TEST(Subprocess, ExitCodesPassThrough) {
  for (const uint32_t code : {0u, 1u, 3u, 255u}) {
    const CapturedRun run = run_child({"exit", std::to_string(code)});
    EXPECT_EQ(run.exit_code, code);
  }
}

// Three start failures are checked. A missing file gives the system text for error 2. A text file,
// even one marked executable, must fail with some text. A launch with no program set must also
// fail with a message.
TEST(Subprocess, AProgramThatCannotBeStartedGivesTheSystemsText) {
  TempDir dir;
  ProcessLaunch missing;
  missing.program = path_text(dir / ("no-such-program" + std::string(exe_suffix())));
  auto a = run_captured(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error, system_error_text(2));

  // A file that is no program at all.
  const fs::path not_a_program = dir / ("text" + std::string(exe_suffix()));
  write_text(not_a_program, "just text\n");
  // Adding the owner bits makes the file executable on POSIX, so the failure comes from its
  // content, not from missing permission.
  fs::permissions(not_a_program, fs::perms::owner_all, fs::perm_options::add);
  ProcessLaunch text;
  text.program = path_text(not_a_program);
  auto b = start_process(text);
  ASSERT_FALSE(b);
  EXPECT_FALSE(b.error.empty());

  ProcessLaunch empty;
  auto c = start_process(empty);
  ASSERT_FALSE(c);
  EXPECT_FALSE(c.error.empty());
}

// The folder name holds a blank and a non-ASCII letter, so the cwd must survive path conversion.
// The child prints its working folder and writes a file under a relative name, which must appear
// inside that folder. A folder that does not exist must make the run fail.
TEST(Subprocess, RunsInTheGivenWorkingFolder) {
  TempDir dir;
  const fs::path work = dir / "wörk folder";
  fs::create_directories(work);
  ProcessLaunch launch = zkv_child_launch({"cwd", "write", "made-here.txt", "x"});
  launch.cwd = work;
  auto run = run_captured(launch);
  ASSERT_TRUE(run) << run.error;
  EXPECT_EQ(run->out, path_text(work) + "\n");
  EXPECT_EQ(read_text(work / "made-here.txt"), "x");

  launch.cwd = dir / "missing";
  EXPECT_FALSE(run_captured(launch));
}

TEST(Subprocess, AGrandchildWritesThroughTheInheritedHandles) {
  TempDir dir;
  const fs::path pid_file = dir / "grandchild.pid";
  // run_captured returns only once the grandchild, which holds the pipes
  // too, has ended.
  const CapturedRun run =
      run_child({"spawn", path_text(pid_file), "4", "sleep", "200", "out", "from the grandchild", "out", "parent done"});
  EXPECT_EQ(run.exit_code, 0u);
  // "parent done" comes first and the grandchild's line after it. A non-empty pid file shows the
  // grandchild wrote its id.
  EXPECT_EQ(run.out, "parent done\nfrom the grandchild\n");
  EXPECT_FALSE(read_text(pid_file).empty());
}

// "tools/relative-child" is resolved against this process's current folder (dir), while the child
// is given "elsewhere" as its cwd. The run succeeds only if the path is resolved before the
// child's folder applies. The folder is restored before the ASSERT, so an early return cannot
// leave it changed.
TEST(Subprocess, ARelativeProgramPathMeansThisProgramsFolderNotTheChilds) {
  TempDir dir;
  copy_child(dir / "tools", "relative-child");
  fs::create_directories(dir / "elsewhere");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  ProcessLaunch launch;
  launch.program = path_text(fs::path("tools") / ("relative-child" + std::string(exe_suffix())));
  launch.args = {"out", "found"};
  launch.cwd = dir / "elsewhere";
  auto run = run_captured(launch);
  fs::current_path(old_cwd);
  ASSERT_TRUE(run) << run.error;
  EXPECT_EQ(run->out, "found\n");
}
