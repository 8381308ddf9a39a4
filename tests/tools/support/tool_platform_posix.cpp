#include "support/tool_platform.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/files.h"

extern char** environ;

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }

std::vector<std::string> own_environment_names() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // An entry without '=' counts whole as its name.
    names.emplace_back(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
  }
  return names;
}

bool write_file_atomically(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::path temp = p;
  temp += ".part-" + std::to_string(own_pid());
  if (!write_file_bytes(temp, data)) {
    ::unlink(temp.c_str());
    return false;
  }
  // rename replaces an existing p in one step, so readers see old or new content whole.
  if (::rename(temp.c_str(), p.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}
