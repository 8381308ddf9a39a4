// Starting the zkv-child stand-in from a test, and reading the process ids
// that it and its grandchildren leave in files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "subprocess.h"

namespace fs = std::filesystem;

// zkv-child with these arguments; the standard handles as ProcessLaunch has
// them by default.
ProcessLaunch zkv_child_launch(std::vector<std::string> args);

// zkv-child started with every standard handle on the null device, so that
// no grandchild holds a pipe of the test. An empty Process, and a test
// failure, when it cannot be started.
Process start_zkv_child(std::vector<std::string> args);

// The decimal process id that a process writes into the file, once it is
// there; waits up to a minute, then 0 and a test failure.
uint32_t pid_from_file(const fs::path& p);
