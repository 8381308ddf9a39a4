// For tests of the game's start: the zkv-fake stand-in put where the program
// starts the built game, and the warning boxes caught instead of shown.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// zkv-fake as the built game of the repository folder, at exactly the path
// that the program starts (folders are made).
void install_fake_game(const fs::path& repo_dir);

// Catches every warning box for its life (from any thread), in order; the
// real box is back when it goes.
class CapturedBoxes {
 public:
  CapturedBoxes();
  ~CapturedBoxes();
  CapturedBoxes(const CapturedBoxes&) = delete;
  CapturedBoxes& operator=(const CapturedBoxes&) = delete;
  std::vector<std::string> texts();

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};
