// Facts about the running program and its environment, with UTF-8 inside and
// the platform's own encoding only at the system call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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
