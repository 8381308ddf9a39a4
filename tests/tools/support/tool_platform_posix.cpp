#include "support/tool_platform.h"

#include <unistd.h>

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }
