// Reading the records that the zkv-fake stand-in appends to the file named
// by ZKV_FAKE_LOG: one record per start of a fake, oldest first.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct FakeRun {
  std::string exe;                // own file name without extension
  std::vector<std::string> args;  // in order
  std::string cwd;
  // Every watched variable, with its value or none when it was not set.
  std::map<std::string, std::optional<std::string>> env;

  // The variable's value; none when unset or not watched.
  std::optional<std::string> var(const std::string& name) const;
  // True when the variable was watched and not set.
  bool unset(const std::string& name) const;
};

// Every complete record of the log; an absent log gives none.
std::vector<FakeRun> read_fake_log(const fs::path& log);
// The records whose exe is the given stem (compared without ASCII case).
std::vector<FakeRun> fake_runs_of(const std::vector<FakeRun>& runs, const std::string& exe);
