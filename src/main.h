#pragma once

#include <string>
#include <vector>

// args: the command line after the program's own name, as UTF-8.
int zkv_main(const std::vector<std::string>& args);
