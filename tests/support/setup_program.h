// The real program as a player's shortcut or a script starts it: a copy of
// zkv-setup in a fixture install, a stand-in game there, and a run of the
// program that a test can watch and that never outlives the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

// An install as a finished setup leaves it, in a folder of its own: the
// repository folder (named for the repository URL) with .git and
// update.ps1, and the program's copy (zkv-setup, with the platform's suffix)
// beside it. No game unless add_game is called.
class FixtureInstall {
 public:
  explicit FixtureInstall(const std::string& repo_url);
  FixtureInstall(const FixtureInstall&) = delete;
  FixtureInstall& operator=(const FixtureInstall&) = delete;

  const fs::path& root() const { return dir_.path(); }
  const fs::path& install() const { return install_; }
  const fs::path& repo() const { return repo_; }
  const fs::path& program() const { return program_; }

  // zkv-child as the built game, running the commands (one per entry, each
  // a list of words) in script mode.
  void add_game(const std::vector<std::vector<std::string>>& commands);

 private:
  TempDir dir_;
  fs::path install_, repo_, program_;
};

struct ProgramRun {
  bool ended = false;  // false: still running after the patience, then ended
  uint32_t exit_code = 0;
  std::string out;
  std::string err;
};

// A started program whose standard output and error go to files. Ended
// when the test ends if it still runs then.
class RunningProgram {
 public:
  RunningProgram(const fs::path& program, const std::vector<std::string>& args, std::vector<EnvChange> env);
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return process_.valid(); }
  uint32_t pid() const { return process_.pid(); }
  // Still running now.
  bool running();
  // Waits up to the patience; a program still running then is ended and the
  // run reported as not ended.
  ProgramRun finish(std::chrono::milliseconds patience = std::chrono::minutes(2));

 private:
  TempDir streams_;
  Process process_;
  std::optional<uint32_t> code_;
};

// The environment that keeps a run of the program away from this user's
// own install: LOCALAPPDATA and USERPROFILE in the folder.
std::vector<EnvChange> sandbox_environment(const fs::path& folder);
