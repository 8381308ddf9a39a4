// Facts about the running program and its environment, with UTF-8 inside and
// the platform's own encoding only at the system call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

// An environment variable of this process; none when it is not set or (on
// Windows) not valid Unicode.
std::optional<std::string> get_env(const std::string& name);
// Sets or, with none, removes a variable of this process (tests and start-up).
void set_env(const std::string& name, const std::optional<std::string>& value);

// A path as UTF-8 text; what cannot be represented becomes U+FFFD.
std::string path_text(const fs::path& p);
// UTF-8 text as a path.
fs::path text_path(const std::string& utf8);

// The running program's own file, when the system can tell.
std::optional<fs::path> current_exe_path();

// ".exe" on Windows, empty elsewhere.
const char* exe_suffix();

// The system's text for an error code of the platform (GetLastError / errno).
std::string system_error_text(unsigned long code);

// Writes the bytes to this program's standard output or error as they are:
// no line-end translation and no buffering, so a parent that reads a pipe
// sees each write at once. Without such a handle (a program without a
// console, not redirected) or when the reader is gone, nothing happens.
void write_standard_output(std::string_view bytes);
void write_standard_error(std::string_view bytes);

// CPU time this process has used so far (user and kernel), in seconds; none
// when the system cannot tell. For benchmarks.
std::optional<double> process_cpu_seconds();
