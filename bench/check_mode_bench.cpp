// What --check costs beside the git commands it is made of: the program's
// --check on an install three commits behind its origin, and a shell script
// that runs the same git commands one after another in the same clone. The
// runs alternate. Native only (the script is a POSIX shell script and the
// fixture is made with the real git).
//
//   check_mode_bench [RUNS]     (default 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "figures.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

// git's own configuration only: nothing of this machine's user or system.
std::vector<EnvChange> git_env(const fs::path& root) {
  return {{"GIT_CONFIG_GLOBAL", path_text(root / "gitconfig")},
          {"GIT_CONFIG_NOSYSTEM", std::string("1")},
          {"LOCALAPPDATA", path_text(root / "local")},
          {"USERPROFILE", path_text(root / "home")}};
}

bool git(const fs::path& root, const std::vector<std::string>& args) {
  ProcessLaunch launch;
  launch.program = "git";
  launch.args = {"-c", "user.name=Bench", "-c", "user.email=bench@bench.invalid"};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.env = git_env(root);
  auto run = run_captured(launch);
  if (!run || run->exit_code != 0) {
    std::fprintf(stderr, "git %s failed: %s\n", args.empty() ? "" : args[0].c_str(),
                 run ? run->err.c_str() : run.error.c_str());
    return false;
  }
  return true;
}

// Milliseconds from start to end; negative when it did not end with want.
double timed(const ProcessLaunch& launch, uint32_t want) {
  const auto t0 = Clock::now();
  auto run = run_captured(launch);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!run || run->exit_code != want) {
    std::fprintf(stderr, "%s: unexpected end (%s)\n", launch.program.c_str(),
                 run ? (std::to_string(run->exit_code) + " " + run->out + run->err).c_str() : run.error.c_str());
    return -1;
  }
  return ms;
}

// The commands of the status check, in its order, for the clone in $1.
constexpr const char* SCRIPT = R"(set -e
cd "$1"
local=$(git rev-parse HEAD)
git show "$local:port/VERSION" >/dev/null
git log -1 --format=%cs "$local" >/dev/null
branch=$(git rev-parse --abbrev-ref HEAD)
git fetch --quiet --no-tags origin "$branch"
remote=$(git rev-parse --verify "origin/$branch")
git show "$remote:port/VERSION" >/dev/null
if git merge-base --is-ancestor "$remote" "$local"; then exit 0; fi
git rev-list --count "$local..$remote" >/dev/null
git log --no-merges -n 40 --format=%h%x09%s "$local..$remote" >/dev/null
)";

}  // namespace

int main(int argc, char** argv) {
  if (std::string(exe_suffix()) == ".exe") {
    std::printf("check_mode_bench runs natively only (a POSIX shell and the real git)\n");
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const auto self = current_exe_path();
  if (!self) return 1;
  std::error_code ec;
  const fs::path root =
      fs::temp_directory_path(ec) / ("zkv-check-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(root, ec);
  (void)write_file_bytes(root / "gitconfig", "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
  (void)write_file_bytes(root / "status.sh", SCRIPT);
  const fs::path origin = root / "origin.git", publisher = root / "publisher", install = root / "install";
  const fs::path repo = install / "zendrovar";
  bool ok = git(root, {"init", "-q", "--bare", path_text(origin)}) &&
            git(root, {"clone", "-q", path_text(origin), path_text(publisher)});
  fs::create_directories(publisher / "port", ec);
  (void)write_file_bytes(publisher / "port" / "VERSION", "1.0.0\n");
  ok = ok && git(root, {"-C", path_text(publisher), "add", "-A"}) &&
       git(root, {"-C", path_text(publisher), "commit", "-q", "-m", "first"}) &&
       git(root, {"-C", path_text(publisher), "push", "-q", "origin", "main"}) &&
       git(root, {"clone", "-q", path_text(origin), path_text(repo)});
  for (int i = 1; ok && i <= 3; ++i) {
    (void)write_file_bytes(publisher / "port" / "VERSION", "1.0." + std::to_string(i) + "\n");
    ok = git(root, {"-C", path_text(publisher), "commit", "-q", "-am", "change " + std::to_string(i)}) &&
         git(root, {"-C", path_text(publisher), "push", "-q", "origin", "main"});
  }
  if (!ok) return 1;

  ProcessLaunch check;
  check.program = path_text(self->parent_path() / "zkv-setup");
  check.args = {"--check", "--folder", path_text(install)};
  check.env = git_env(root);
  ProcessLaunch script;
  script.program = "sh";
  script.args = {path_text(root / "status.sh"), path_text(repo)};
  script.env = git_env(root);

  std::vector<double> program, shell;
  for (int i = 0; i < runs; ++i) {
    const double a = timed(check, 10);
    const double b = timed(script, 0);
    if (a < 0 || b < 0) return 1;
    program.push_back(a);
    shell.push_back(b);
  }
  std::printf("--check on an install three commits behind, %d runs each, alternating\n", runs);
  print_row("zkv-setup --check", program, 40);
  print_row("the same git commands from sh", shell, 40);
  std::printf("%-40s median %8.1f ms\n", "the program's own share", median(program) - median(shell));
  fs::remove_all(root, ec);
  return 0;
}
