#include <windows.h>

#include "main.h"
#include "platform/wide_win32.h"

namespace {
std::string program_path;
}

const std::string& program_path_argument() { return program_path; }

// The command line is taken as UTF-16 so that no argument depends on the
// ANSI code page.
int wmain(int argc, wchar_t** argv) {
  if (argc > 0) program_path = from_wide(argv[0]);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(from_wide(argv[i]));
  return zkv_main(args);
}
