#include "support/tool_platform.h"

#include <windows.h>

uint32_t own_pid() { return GetCurrentProcessId(); }
