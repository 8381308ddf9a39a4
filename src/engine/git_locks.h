// Lock files that a git command left behind when it was interrupted: git
// stops at one for good and never removes it, and its own last error line
// ("remove the file manually to continue.") does not say which file. This
// turns git's error output into a text that names the file and says what to
// do, the same wherever a git failure reaches the player.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

// The first lock file that git's output names: a quoted path ending in
// ".lock" inside a ".git" folder, as in "fatal: Unable to create
// '/copy/.git/index.lock': File exists." The quotes are all that is looked
// for, so git's messages in any language are understood. None when there is
// no such path.
std::optional<std::string> git_lock_file(std::string_view git_output);

// The explanation for a lock file at that path.
std::string git_lock_text(const std::string& lock_path);

// The failure text with the explanation after the separator (an empty line
// unless told otherwise) when git's output names a lock file that is still
// there (a relative path is taken from the folder git worked in). A lock
// that git could not create for any other reason than an earlier one in the
// way is no leftover: the text then stays as it is.
std::string with_git_lock_explanation(std::string failure, std::string_view git_output, const fs::path& folder,
                                      std::string_view separator = "\n\n");
