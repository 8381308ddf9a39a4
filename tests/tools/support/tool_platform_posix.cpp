#include "support/tool_platform.h"

#include <unistd.h>

#include <cstring>

extern char** environ;

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }

std::vector<std::string> own_environment_names() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    names.emplace_back(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
  }
  return names;
}
