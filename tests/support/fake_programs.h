// Putting the zkv-fake stand-in where the program looks for the programs it
// starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace fs = std::filesystem;

// A copy of zkv-fake as <folder>/<stem> with the platform's executable
// suffix; folders are made. The copy's path.
fs::path install_fake_program(const fs::path& folder, const std::string& stem);

// Makes resolve_program("powershell") lead to a zkv-fake for the object's
// life: SystemRoot points at a folder that holds
// System32\WindowsPowerShell\v1.0\powershell.exe (what Windows uses); where
// that does not resolve (outside Windows) a folder with a "powershell" fake is
// put in front of PATH instead.
class FakePowerShell {
 public:
  explicit FakePowerShell(const fs::path& folder);
  FakePowerShell(const FakePowerShell&) = delete;
  FakePowerShell& operator=(const FakePowerShell&) = delete;

 private:
  std::optional<ScopedEnv> system_root_;
  std::optional<ScopedEnv> path_;
};
