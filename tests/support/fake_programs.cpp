/*
 * Copies zkv-fake under chosen names. FakePowerShell also changes the environment so that
 * resolve_program("powershell") finds such a copy. Its ScopedEnv members keep SystemRoot and, when
 * needed, PATH changed for the object's life.
 */
#include "support/fake_programs.h"

#include "engine/child_step.h"
#include "platform/os.h"

fs::path install_fake_program(const fs::path& folder, const std::string& stem) {
  fs::create_directories(folder);
  const fs::path target = folder / (stem + exe_suffix());
  fs::copy_file(built_program("zkv-fake"), target, fs::copy_options::overwrite_existing);
  return target;
}

FakePowerShell::FakePowerShell(const fs::path& folder) {
  install_fake_program(folder / "System32" / "WindowsPowerShell" / "v1.0", "powershell");
  system_root_.emplace("SystemRoot", path_text(folder));
  // A bare name returned unchanged is taken to mean the SystemRoot location did not resolve. A bin
  // folder with a fake is then put in front of the old PATH, joined with ':' or ';' by platform.
  if (resolve_program("powershell") == fs::path("powershell")) {
    const fs::path bin = folder / "bin";
    install_fake_program(bin, "powershell");
    const char sep = std::string(exe_suffix()).empty() ? ':' : ';';
    const auto old = get_env("PATH");
    path_.emplace("PATH", path_text(bin) + (old ? sep + *old : std::string()));
  }
}
