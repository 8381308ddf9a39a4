#include "platform/pickers.h"

#include <string_view>
#include <vector>

#include "platform/subprocess.h"
#include "platform/text.h"

namespace {

// zenity prints the chosen path and a line feed and exits with 0; a
// cancelled or closed dialog exits with 1 and prints nothing.
std::optional<std::string> run_zenity(std::vector<std::string> args) {
  ProcessLaunch launch;
  launch.program = "zenity";
  launch.args = std::move(args);
  if (!find_program(launch)) return std::nullopt;
  const Result<CapturedRun> run = run_captured(std::move(launch));
  if (!run || run->exit_code != 0) return std::nullopt;
  std::string_view out = run->out;
  if (!out.empty() && out.back() == '\n') out.remove_suffix(1);
  if (out.empty()) return std::nullopt;
  return lossy_utf8(out);
}

}  // namespace

std::optional<std::string> pick_disc_image_file(const std::string& title) {
  return run_zenity({"--file-selection", "--title=" + title, "--file-filter=Disc image | *.iso"});
}

std::optional<std::string> pick_folder(const std::string& title) {
  return run_zenity({"--file-selection", "--directory", "--title=" + title});
}
