// The test child's own language: what other tests rely on when they copy it
// under another name with a script beside it.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/test_support.h"

namespace {

// A copy of zkv-child named like a real program, with a script beside it.
struct ScriptedCopy {
  // The copy, its script and every relative path a script uses all live under this folder, because
  // each run starts in it; `$3/.git` in a clone block therefore lands beside `bin`.
  TempDir dir;
  fs::path program;

  // The script goes beside the copy under the copy's stem plus `.zkv-script`, which is how each
  // test below gets its behaviour without passing the script as an argument.
  ScriptedCopy(const std::string& name, const std::string& script) {
    program = dir / "bin" / (name + exe_suffix());
    fs::create_directories(program.parent_path());
    fs::copy_file(built_program("zkv-child"), program);
    write_text(dir / "bin" / (name + ".zkv-script"), script);
  }

  // If the launch fails, a failure is recorded and an empty CapturedRun comes back, so later
  // expectations fail on their values instead of reading an empty optional.
  CapturedRun run(std::vector<std::string> args) const {
    ProcessLaunch launch;
    launch.program = path_text(program);
    launch.args = std::move(args);
    launch.cwd = dir.path();
    auto r = run_captured(launch);
    EXPECT_TRUE(r) << r.error;
    return r ? *r : CapturedRun{};
  }
};

}  // namespace

// Lines before the first `when` run on every call, and `\r\n` is cut like `\n`. A block runs when
// the call's arguments match its listed words. `$2` becomes the second argument and `$$2` a
// literal `$2`. `exit` ends the call, so "never printed" never appears.
TEST(ZkvChild, ScriptBlocksChosenByTheArguments) {
  ScriptedCopy git("git",
                   "out\tgit stand-in\r\n"
                   "\n"
                   "when\tclone\n"
                   "mkdir\t$3/.git\n"
                   "out\tcloning $2, $$2 stays\n"
                   "out\t$2\n"
                   "when\trev-parse\tHEAD\n"
                   "out\t0123abcd\n"
                   "when\tpush\n"
                   "err\tfatal: no remote\n"
                   "exit\t128\n"
                   "out\tnever printed\n"
                   "when\n"
                   "args-file\tcalls.txt\n");
  const CapturedRun clone = git.run({"clone", "https://example.invalid/z.git", "target dir"});
  EXPECT_EQ(clone.exit_code, 0u);
  EXPECT_EQ(clone.out, "git stand-in\ncloning https://example.invalid/z.git, $2 stays\nhttps://example.invalid/z.git\n");
  EXPECT_TRUE(fs::is_directory(git.dir / "target dir" / ".git"));

  const CapturedRun head = git.run({"rev-parse", "HEAD"});
  EXPECT_EQ(head.out, "git stand-in\n0123abcd\n");
  // Matching goes by position: `rev-parse --short HEAD` does not fit `rev-parse HEAD`, so only the
  // common line is printed.
  const CapturedRun other = git.run({"rev-parse", "--short", "HEAD"});
  EXPECT_EQ(other.out, "git stand-in\n");

  // `push` ends at `exit 128`, which is why calls.txt below holds no push line.
  const CapturedRun push = git.run({"push"});
  EXPECT_EQ(push.exit_code, 128u);
  EXPECT_EQ(push.err, "fatal: no remote\n");
  EXPECT_EQ(push.out, "git stand-in\n");

  // The last block matches every call that went on to it.
  EXPECT_EQ(read_text(git.dir / "calls.txt"),
            "clone\thttps://example.invalid/z.git\ttarget dir\n"
            "rev-parse\tHEAD\n"
            "rev-parse\t--short\tHEAD\n");
}

// `args0` writes each argument followed by a NUL, including the empty last one. `sizeof - 1` drops
// the array's own terminator, leaving exactly four NUL-ended arguments.
TEST(ZkvChild, ScriptModeArgsPrintTheProgramsArguments) {
  ScriptedCopy shell("powershell", "args0\n");
  const CapturedRun run = shell.run({"-NoProfile", "-File", "C:\\x y\\setup.ps1", ""});
  const char expected[] = "-NoProfile\0-File\0C:\\x y\\setup.ps1\0\0";
  EXPECT_EQ(run.out, std::string(expected, sizeof expected - 1));
}

// With `--commands` first, the arguments are the commands, so the script's `exit 9` never runs.
TEST(ZkvChild, CommandsFirstIgnoresTheScript) {
  ScriptedCopy game("game", "exit\t9\n");
  const CapturedRun run = game.run({"--commands", "out", "from the arguments"});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.out, "from the arguments\n");
}

// Unknown or malformed commands end with 126 and a `wait-file` timeout (50 ms here) with 124. In a
// command list, the first `exit` ends the run, so 4 is never reached.
TEST(ZkvChild, ErrorsHaveTheirOwnExitCodes) {
  ProcessLaunch launch;
  launch.program = path_text(built_program("zkv-child"));
  struct Case {
    std::vector<std::string> args;
    uint32_t code;
  };
  TempDir dir;
  const Case cases[] = {
      {{"no-such-command"}, 126},
      {{"exit"}, 126},
      {{"exit", "not a number"}, 126},
      {{"spawn", "-", "3", "sleep"}, 126},
      {{"wait-file", path_text(dir / "never"), "50"}, 124},
      {{"out", "done", "exit", "3", "exit", "4"}, 3},
  };
  for (const Case& c : cases) {
    launch.args = c.args;
    auto run = run_captured(launch);
    ASSERT_TRUE(run) << run.error;
    EXPECT_EQ(run->exit_code, c.code) << c.args[0];
  }
}

// The file already exists, so `wait-file` goes on at once instead of waiting up to 60000 ms.
// `append` adds no line end, giving "ab".
TEST(ZkvChild, WaitFileGoesOnOnceTheFileExists) {
  TempDir dir;
  write_text(dir / "here", "");
  ProcessLaunch launch;
  launch.program = path_text(built_program("zkv-child"));
  launch.args = {"wait-file", path_text(dir / "here"), "60000", "pid", "append", path_text(dir / "out"), "a",
               "append", path_text(dir / "out"), "b"};
  auto run = run_captured(launch);
  ASSERT_TRUE(run) << run.error;
  EXPECT_EQ(run->exit_code, 0u);
  EXPECT_EQ(run->out.rfind("pid ", 0), 0u);
  EXPECT_EQ(read_text(dir / "out"), "ab");
}
