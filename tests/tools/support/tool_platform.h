// What the stand-in programs need from the platform beyond the program's own
// headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

uint32_t own_pid();

// The names of this program's environment variables, in the order in which
// its environment block holds them.
std::vector<std::string> own_environment_names();
