// Helpers shared by the tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fs = std::filesystem;

// A new empty folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A program built beside the test programs (a stand-in from tests/tools/ or
// zkv-setup itself), with the platform's executable suffix.
fs::path built_program(const std::string& name);

// Writes text to a file, creating missing folders.
void write_text(const fs::path& p, const std::string& text);
std::string read_text(const fs::path& p);

// Looks every 10 ms until ready() holds; false when it still does not after
// the patience. Stand-ins write their files whole (renamed into place), so
// a file that exists can be read at once; a file that the program itself
// writes bit by bit is waited for by its content instead.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds patience = std::chrono::seconds(60));
bool wait_for_file(const fs::path& p, std::chrono::milliseconds patience = std::chrono::seconds(60));

// Sets an environment variable for the life of the object, then puts the
// earlier value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};
