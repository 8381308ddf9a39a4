// Starting a program that this program never looks at again: not waited
// for, not watched, not put into a job.
#pragma once

#include <cstdint>

#include "platform/result.h"
#include "platform/subprocess.h"

// Starts the program and lets go of it at once: its process handle is
// closed on Windows; elsewhere a detached thread reaps it when it ends, so
// that no zombie stays behind. The child's pid, or the system's error text.
Result<uint32_t> start_detached(const ProcessLaunch& launch);
