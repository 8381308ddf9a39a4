#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "platform/files.h"
#include "platform/os.h"

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    path_ = fs::temp_directory_path() /
            ("zkv-test-" + std::to_string(rd()) + "-" + std::to_string(stamp % 100000) + "-" +
             std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(path_, ec)) break;
  }
  // Canonical, so that tests comparing paths see what the program sees.
  std::error_code ec;
  auto canon = fs::canonical(path_, ec);
  if (!ec) path_ = canon;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path built_program(const std::string& name) {
  auto self = current_exe_path();
  return self->parent_path() / (name + exe_suffix());
}

void write_text(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Opened with every kind of sharing, as the program opens its files: a file
// that a stand-in has just renamed into place may still be held, for a
// moment, by the handle that renamed it (with delete access), and a reader
// that does not share deletion is refused until that handle is closed.
std::string read_text(const fs::path& p) { return read_file_bytes(p).value_or(std::string()); }

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool wait_for_file(const fs::path& p, std::chrono::milliseconds patience) {
  return wait_until(
      [&] {
        std::error_code ec;
        return fs::exists(p, ec);
      },
      patience);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(get_env(name_)) {
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, old_); }
