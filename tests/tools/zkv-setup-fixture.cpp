// The program's headless mode with the repository and commit of a test
// fixture in place of the built-in ones, so that tests can run --prepare
// and --launch end to end against a local repository, as a parent program
// would: through this program's standard output and exit code.
//
//   ZKV_FIXTURE_REPO_URL       the repository to prepare (required)
//   ZKV_FIXTURE_PINNED_COMMIT  the commit it must be at (required)
#include <string>
#include <vector>

#include "launcher.h"
#include "platform/os.h"

int zkv_main(const std::vector<std::string>& args) {
  const auto url = get_env("ZKV_FIXTURE_REPO_URL");
  const auto commit = get_env("ZKV_FIXTURE_PINNED_COMMIT");
  if (!url || !commit) {
    write_standard_error("zkv-setup-fixture: set ZKV_FIXTURE_REPO_URL and ZKV_FIXTURE_PINNED_COMMIT\n");
    return 100;
  }
  return run_launcher(args, standard_launcher_io(), LauncherConfig{*url, *commit});
}
