/*
 * Keeps argv[0] for program_path_argument and passes the remaining arguments, in order, to
 * zkv_main.
 */
#include "main.h"
#include "platform/sanitizer_defaults.h"

namespace {
std::string program_path;
}

const std::string& program_path_argument() { return program_path; }

int main(int argc, char** argv) {
  if (argc > 0) program_path = argv[0];
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return zkv_main(args);
}
