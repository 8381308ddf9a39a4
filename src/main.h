#pragma once

#include <string>
#include <vector>

// args: the command line after the program's own name, as UTF-8.
int zkv_main(const std::vector<std::string>& args);

// The command line's first word, the program as it was started (argv[0]), as
// UTF-8; kept by the platform's entry before zkv_main runs. Only the search
// for --offscreen looks at it.
const std::string& program_path_argument();
