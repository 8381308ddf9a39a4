#include "engine/git_locks.h"

#include <system_error>
#include <utility>

#include "platform/os.h"
#include "platform/text.h"

namespace {

constexpr std::string_view LOCK_END = ".lock'";

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Git names its lock files by their absolute paths: "/...", "\\..." or a
// drive letter.
bool starts_absolute(std::string_view s) {
  if (s.empty()) return false;
  if (s[0] == '/' || s[0] == '\\') return true;
  return s.size() >= 2 && ascii_letter(s[0]) && s[1] == ':';
}

// The quoted lock path whose closing quote follows `dot` (the position of
// ".lock"). A folder's name may hold a quote of its own ("O'Brien"), so the
// opening quote is the first one before it that starts an absolute path;
// without one, the last quote before it.
std::optional<std::string> quoted_lock_path(std::string_view line, size_t dot) {
  std::optional<size_t> last_quote;
  for (size_t i = 0; i < dot; ++i) {
    if (line[i] != '\'') continue;
    if (starts_absolute(line.substr(i + 1, dot - i - 1))) {
      last_quote = i;
      break;
    }
    last_quote = i;
  }
  if (!last_quote) return std::nullopt;
  const size_t start = *last_quote + 1;
  const std::string_view path = line.substr(start, dot + 5 - start);
  if (path.size() <= 5) return std::nullopt;  // ".lock" alone names no file
  return std::string(path);
}

// Git's locks lie in its own folder. The same failure text may hold other
// programs' words (a build script's, a package manager's) about a ".lock"
// file of theirs, which is no git leftover and may well be in use.
bool in_git_folder(std::string_view path) {
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == ".git") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> git_lock_file(std::string_view git_output) {
  for (std::string_view line : split_on(git_output, '\n')) {
    for (size_t at = line.find(LOCK_END); at != std::string_view::npos; at = line.find(LOCK_END, at + 1)) {
      std::optional<std::string> path = quoted_lock_path(line, at);
      if (path && in_git_folder(*path)) return path;
    }
  }
  return std::nullopt;
}

std::string git_lock_text(const std::string& lock_path) {
  return "The file " + lock_path +
         " is left over from a git command that was interrupted, and git cannot go on while it is there. When no "
         "other git program is working in that folder, delete the file, then try again.";
}

std::string with_git_lock_explanation(std::string failure, std::string_view git_output, const fs::path& folder,
                                      std::string_view separator) {
  const std::optional<std::string> lock = git_lock_file(git_output);
  if (!lock) return failure;
  std::error_code ec;
  if (!fs::exists(folder / text_path(*lock), ec)) return failure;
  failure += separator;
  return failure + git_lock_text(*lock);
}
