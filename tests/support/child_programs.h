// Starting the zkv-child stand-in from a test, and reading the process ids
// that it and its grandchildren leave in files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/subprocess.h"

namespace fs = std::filesystem;

// Ends the process when the running test ends, unless it has ended by then:
// a test whose assertion returns early leaves nothing running that would
// hold ctest's pipes or the machine. start_zkv_child and pid_from_file do
// this for every process they name.
void end_after_this_test(uint32_t pid);

// zkv-child with these arguments; the standard handles as ProcessLaunch has
// them by default.
ProcessLaunch zkv_child_launch(std::vector<std::string> args);

// zkv-child started with every standard handle on the null device, so that
// no grandchild holds a pipe of the test. An empty Process, and a test
// failure, when it cannot be started.
Process start_zkv_child(std::vector<std::string> args);

// Whether the process has ended (or is gone) within a minute; it counts as
// ended once process_creation_time no longer knows it.
bool process_ends(uint32_t pid);
// A test failure unless the process ends within a minute; one that does not
// is ended here, so that nothing is left running.
void expect_process_ends(uint32_t pid);

// The decimal process id that a process writes into the file, once it is
// there; waits up to a minute, then 0 and a test failure.
uint32_t pid_from_file(const fs::path& p);
