// The program's entry: the command line arrives here as UTF-8 texts.
#include "main.h"

#include "launcher.h"

int zkv_main(const std::vector<std::string>& args) {
  // A parent program that asks for the headless mode gets nothing else: no
  // window, no registry, no file read before the launcher.
  for (const std::string& arg : args) {
    if (arg == "--launch" || arg == "--prepare") return run_launcher(args, standard_launcher_io());
  }
  return 0;
}
