// The program's entry: the command line arrives here as UTF-8 texts.
#include "main.h"

int zkv_main(const std::vector<std::string>& args) {
  (void)args;
  return 0;
}
