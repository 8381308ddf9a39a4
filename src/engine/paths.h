// Where every file and folder of an install lies, found from the install
// folder and the repository URL. None of these functions reports a failure:
// a path function always gives a path, a reader falls back to its default and
// a writer ignores file-system errors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct SetupJob;

namespace fs = std::filesystem;

enum class InstallLayout { Classic, TopLevel };

inline constexpr const char* DEFAULT_REPO_FOLDER_NAME = "zendrovar";

fs::path find_repo_dir(const fs::path& install_dir, const std::string& repo_url);
std::string repo_folder_name(const std::string& repo_url);
fs::path find_port_dir(const fs::path& repo_dir);
fs::path game_exe_path(const fs::path& repo_dir);
fs::path resolve_run_log_path(const SetupJob& job);
fs::path resolve_step_log_path(const SetupJob& job);
InstallLayout read_install_layout(const fs::path& folder);
std::optional<fs::path> install_folder_file();
void remember_install_folder(const fs::path& install_dir);
void install_setup_copy(const fs::path& install_dir);
void remove_setup_running_file(const fs::path& folder);

// <install>/zkv-setup.exe, where the shortcuts find the program's copy.
fs::path setup_copy_path(const fs::path& install_dir);
// <folder>/setup-running.txt, the record of the step child that runs now.
fs::path setup_running_path(const fs::path& folder);

// The `.setup_unfinished` marker: created empty at the start of every run,
// removed only after success.
fs::path setup_unfinished_path(const fs::path& install_dir);
void create_setup_unfinished(const fs::path& install_dir);
void remove_setup_unfinished(const fs::path& install_dir);
