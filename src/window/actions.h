// What the window's buttons and start-up call to start or stop engine work.
#pragma once

#include "engine/job.h"

// Ends the child process of the step that runs now, if any: its job with
// exit code 1, or the process itself when it has no job. The slot's lock is
// held only to copy the child, so the step's runner is never held up.
void cancel_running_step(const RunningChildSlot& slot);
