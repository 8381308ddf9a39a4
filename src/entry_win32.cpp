#include <windows.h>

#include "main.h"
#include "platform/wide_win32.h"

// The command line is taken as UTF-16 so that no argument depends on the
// ANSI code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(from_wide(argv[i]));
  return zkv_main(args);
}
