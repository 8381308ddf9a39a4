// The local date and time now. std::localtime hands out one buffer for the
// whole process; every caller here copies it out under the same lock.
#pragma once

#include <ctime>

std::tm current_local_time();
