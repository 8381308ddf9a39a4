// What the stand-in programs need from the platform beyond the program's own
// headers.
#pragma once

#include <cstdint>

uint32_t own_pid();
