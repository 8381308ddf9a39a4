// A stand-in git for both builds: zkv-child copied as "git" into a folder of
// its own, which is this program's whole PATH for the object's life. Every
// start runs the script last given (zkv-child's script mode: TAB-separated
// words, "when" blocks chosen by the arguments).
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace fs = std::filesystem;

class StandInGit {
 public:
  StandInGit();
  StandInGit(const StandInGit&) = delete;
  StandInGit& operator=(const StandInGit&) = delete;

  // Replaces the script that every later start runs.
  void script(const std::string& lines);
  const fs::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv path_env_;
};
