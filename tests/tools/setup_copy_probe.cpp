// Stand-in that installs its own copy: calls install_setup_copy on the folder
// named by ZKV_PROBE_INSTALL_DIR, so that a test can run it from the target
// itself. Exit codes: 0 done, 2 no folder given.
#include "engine/paths.h"
#include "platform/os.h"

namespace {
int run() {
  const auto folder = get_env("ZKV_PROBE_INSTALL_DIR");
  if (!folder) return 2;
  install_setup_copy(text_path(*folder));
  return 0;
}
}  // namespace

// The folder comes through the environment, so one entry serves the
// Unicode (wmain) and the plain build alike.
int main() { return run(); }
extern "C" int wmain(int, wchar_t**) { return run(); }
