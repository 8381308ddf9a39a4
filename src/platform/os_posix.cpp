/*
 * POSIX side of the environment and process facts. Environment values and paths are native bytes
 * taken as they stand; only path_text turns invalid UTF-8 into U+FFFD.
 */
#include "platform/os.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/text.h"

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

fs::path text_path(const std::string& utf8) { return fs::path(utf8); }

std::optional<fs::path> current_exe_path() {
  std::error_code ec;
  // Reads the link the kernel keeps under /proc; where that link cannot be read, the answer is
  // none.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

const char* exe_suffix() { return ""; }

std::string system_error_text(unsigned long code) { return std::strerror(static_cast<int>(code)); }

std::optional<double> process_cpu_seconds() {
  timespec ts{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return std::nullopt;
  // Seconds and nanoseconds are combined: 2 s and 500000000 ns give 2.5.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
