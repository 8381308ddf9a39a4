// What the stand-in programs need from the platform beyond the program's own
// headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <string>
#include <vector>

uint32_t own_pid();

// The names of this program's environment variables, in the order in which
// its environment block holds them.
std::vector<std::string> own_environment_names();

// Writes the whole file under a temporary name in the same folder, then
// renames it into place, replacing what was there: a test that waits for the
// file never reads it half-written. False on any error (nothing is left
// under the temporary name then).
bool write_file_atomically(const std::filesystem::path& p, std::string_view data);
