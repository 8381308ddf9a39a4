// What the tests of the headless launcher share: a pinned commit and
// repository of their own, the launcher's output caught line by line, and
// an install as a finished setup leaves it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "launcher.h"

namespace fs = std::filesystem;

inline const std::string TEST_PIN = "5d41f0c2a8e94b1c7f3e6a0d9b2c8e4f1a7d3b60";
inline const LauncherConfig TEST_CONFIG{"https://example.invalid/port/zendrovar.git", TEST_PIN};

// What run_launcher wrote: each call as it came, and the whole text.
struct LauncherCapture {
  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
  std::string out;
  std::string err;
  LauncherIo io();
};

// The built game (a zkv-fake copy at game_exe_path) and .setup.json naming
// set_up_at, in the repository folder repo.
void lay_out_built_game(const fs::path& repo, const std::string& set_up_at);
