// What the windowless start costs a player's shortcut: the program started
// with no arguments on a complete install (finding the install, reading the
// registry and the HD options, starting the game in a job and waiting for
// the job to empty) beside starting the same stand-in game directly. Both
// are waited for; the runs alternate.
//
//   windowless_start_bench [RUNS]     (default 20)
//
// The game is zkv-child (built beside the tests) that ends at once, so the
// figures are the program's own overhead around a game start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/constants.h"
#include "engine/paths.h"
#include "figures.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from the start to the end of the wait; negative on failure.
double timed_run(ProcessLaunch launch) {
  launch.std_in = {StdKind::Null, nullptr};
  launch.std_out = {StdKind::Null, nullptr};
  launch.std_err = {StdKind::Null, nullptr};
  const auto t0 = Clock::now();
  auto started = start_process(launch);
  if (!started) {
    std::fprintf(stderr, "could not start %s: %s\n", launch.program.c_str(), started.error.c_str());
    return -1;
  }
  auto code = started->process.wait();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!code || *code != 0) {
    std::fprintf(stderr, "%s did not end with 0\n", launch.program.c_str());
    return -1;
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const auto self = current_exe_path();
  if (!self) {
    std::fprintf(stderr, "cannot find this program's folder\n");
    return 1;
  }
  const fs::path bin = self->parent_path();
  const std::string suffix = exe_suffix();

  std::error_code ec;
  const fs::path root = fs::temp_directory_path(ec) / ("zkv-windowless-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  const fs::path install = root / "ZKV";
  const fs::path repo = find_repo_dir(install, DEFAULT_REPO_URL);
  const fs::path game = game_exe_path(repo);
  fs::create_directories(repo / ".git", ec);
  fs::create_directories(game.parent_path(), ec);
  (void)write_file_bytes(repo / "update.ps1", "exit 0\n");
  fs::copy_file(bin / ("zkv-setup" + suffix), setup_copy_path(install), ec);
  if (ec) {
    std::fprintf(stderr, "zkv-setup%s not found beside this benchmark\n", suffix.c_str());
    return 1;
  }
  fs::copy_file(bin / ("zkv-child" + suffix), game, ec);
  if (ec) {
    std::fprintf(stderr, "zkv-child%s not found beside this benchmark\n", suffix.c_str());
    return 1;
  }

  ProcessLaunch shortcut;
  shortcut.program = path_text(setup_copy_path(install));
  shortcut.env = {{"LOCALAPPDATA", path_text(root / "local")}, {"USERPROFILE", path_text(root / "home")}};
  ProcessLaunch direct;
  direct.program = path_text(game);
  direct.cwd = find_port_dir(repo);

  std::vector<double> via_program, game_alone;
  for (int i = 0; i < runs; ++i) {
    const double a = timed_run(shortcut);
    const double b = timed_run(direct);
    if (a < 0 || b < 0) return 1;
    via_program.push_back(a);
    game_alone.push_back(b);
  }
  std::printf("windowless start, %d runs each, alternating (a stand-in game that ends at once)\n", runs);
  print_row("zkv-setup, no arguments", via_program, 36);
  print_row("the game started directly", game_alone, 36);
  std::printf("%-36s median %8.1f ms\n", "the program's own share", median(via_program) - median(game_alone));
  fs::remove_all(root, ec);
  return 0;
}
