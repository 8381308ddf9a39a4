/*
 * Runs zkv-window-probe with its standard output and error sent to files in a temporary folder. It
 * polls the probe every 10 ms for up to two minutes and kills it if it runs past that. Both files
 * are then read back into the ProbeRun. read_ppm loads a binary P6 image into an RgbImage.
 */
#include "support/window_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/os.h"
#include "platform/winapi.h"
#include "support/test_support.h"

ProbeRun run_window_probe(const std::vector<std::string>& args, const fs::path& cwd, std::vector<EnvChange> env) {
  ProbeRun run;
  TempDir streams;
  OsFile out = create_truncate_shared(streams / "out.txt");
  OsFile err = create_truncate_shared(streams / "err.txt");
  ProcessLaunch launch;
  launch.program = path_text(built_program("zkv-window-probe"));
  launch.args = args;
  launch.cwd = cwd;
  launch.env = std::move(env);
  launch.std_out = {StdKind::File, &out};
  launch.std_err = {StdKind::File, &err};
  auto started = start_process(launch);
  if (!started) {
    ADD_FAILURE() << "zkv-window-probe could not be started: " << started.error;
    return run;
  }
  // The test lets go of its own handles to the two files as soon as the probe has started.
  out.reset();
  err.reset();
  Process& probe = started->process;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    auto state = probe.try_wait();
    if (!state) {
      ADD_FAILURE() << "zkv-window-probe could not be waited for: " << state.error;
      break;
    }
    if (*state) {
      run.ended = true;
      run.exit_code = **state;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!run.ended) {
    // Ends the probe by its process id, with no job, then waits for it so that no probe outlives
    // the test.
    kill_job(JobHandle(), probe.pid());
    (void)probe.wait();
  }
  // The files are read even after a kill, so a failure report shows what the probe wrote before it
  // stopped.
  run.out = read_text(streams / "out.txt");
  run.err = read_text(streams / "err.txt");
  return run;
}

std::optional<RgbImage> read_ppm(const fs::path& p) {
  auto bytes = read_file_bytes(p);
  if (!bytes) return std::nullopt;
  std::istringstream in(*bytes);
  std::string magic;
  uint32_t width = 0, height = 0, max = 0;
  if (!(in >> magic >> width >> height >> max) || magic != "P6" || max != 255) return std::nullopt;
  in.get();  // the one white-space byte before the pixels
  // A 4 by 2 image needs 4 × 2 × 3 = 24 bytes after the header; any other count, more or fewer, is
  // rejected.
  const size_t size = static_cast<size_t>(width) * height * 3;
  const size_t start = static_cast<size_t>(in.tellg());
  if (bytes->size() - start != size) return std::nullopt;
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.assign(bytes->begin() + static_cast<std::ptrdiff_t>(start), bytes->end());
  return image;
}
