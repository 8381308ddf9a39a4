#include "engine/shortcuts.h"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/child_step.h"
#include "engine/paths.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"

namespace {

// Runs one inline script to its end, without a job or the run log. True only
// when PowerShell could be started and ended with 0.
bool run_inline_powershell(std::string_view script, std::vector<EnvChange> vars) {
  auto started = start_process(inline_powershell_spec(script, std::move(vars)));
  if (!started) return false;
  auto code = started->process.wait();
  return code && *code == 0;
}

bool anything_at(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

}  // namespace

ProcessLaunch inline_powershell_spec(std::string_view script, std::vector<EnvChange> vars) {
  ProcessLaunch launch;
  launch.program = path_text(resolve_program("powershell"));
  launch.args = {"-NoProfile", "-NonInteractive", "-Command", std::string(script)};
  launch.env = std::move(vars);
  launch.env.push_back({"PSModulePath", std::nullopt});
  launch.std_in = {StdKind::Null, nullptr};
  launch.std_out = {StdKind::Null, nullptr};
  launch.std_err = {StdKind::Null, nullptr};
  launch.flags = PROCESS_NO_WINDOW;
  return launch;
}

void make_shortcut(const fs::path& install_dir, const fs::path& repo_dir, const std::string& place,
                   const std::string& marker_name) {
  const auto folder_file = install_folder_file();
  if (!folder_file) return;
  const fs::path marker = folder_file->parent_path() / text_path(marker_name);
  if (anything_at(marker)) return;

  const bool made = run_inline_powershell(SHORTCUT_SCRIPT, {
                                                               {"ZKV_PLACE", place},
                                                               {"ZKV_TARGET", path_text(install_dir / "zkv-setup.exe")},
                                                               {"ZKV_DIR", path_text(install_dir)},
                                                               {"ZKV_ICON", path_text(game_exe_path(repo_dir))},
                                                           });
  // The marker's folder is not made here: a setup run has remembered the
  // install folder in it already. Without a marker the next run tries again.
  if (made) (void)write_file_bytes(marker, "");
}

void grant_rights_and_make_shortcuts(const fs::path& install_dir, const fs::path& repo_dir) {
  // Whether the rights could be granted changes nothing for the run.
  (void)run_inline_powershell(FOLDER_RIGHTS_SCRIPT, {{"ZKV_DIR", path_text(install_dir)}});
  make_shortcut(install_dir, repo_dir, std::string(DESKTOP_PLACE), std::string(DESKTOP_SHORTCUT_MARKER));
  make_shortcut(install_dir, repo_dir, std::string(PROGRAMS_PLACE), std::string(START_MENU_SHORTCUT_MARKER));
}
