/*
 * Sets PATH to a fresh temporary folder alone, copies zkv-child there as git; script() rewrites
 * git.zkv-script beside it.
 */
#include "support/stand_in_git.h"

#include "platform/os.h"

StandInGit::StandInGit() : path_env_("PATH", path_text(dir_.path())) {
  fs::copy_file(built_program("zkv-child"), dir_ / (std::string("git") + exe_suffix()),
                fs::copy_options::overwrite_existing);
}

void StandInGit::script(const std::string& lines) { write_text(dir_ / "git.zkv-script", lines); }
