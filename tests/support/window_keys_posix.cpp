#include "support/window_keys.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/subprocess.h"

namespace fs = std::filesystem;

namespace {

// Looked up in the system's folders: a test's stand-ins may be all of PATH.
std::optional<fs::path> system_tool(const char* name) {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const fs::path p = fs::path(folder) / name;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

const char* key_name(WindowKey key) {
  switch (key) {
    case WindowKey::Tab:
      return "Tab";
    case WindowKey::Space:
      return "space";
    case WindowKey::Enter:
      return "Return";
  }
  return "";
}

// xdotool, bounded by timeout so that a stuck X server cannot hold the test.
Result<CapturedRun> xdotool(const fs::path& timeout, const fs::path& tool, std::vector<std::string> args) {
  ProcessLaunch launch;
  launch.program = timeout.string();
  launch.args = {"-k", "5", "30", tool.string()};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  return run_captured(launch);
}

}  // namespace

std::string send_window_keys(const std::string& title, uint32_t pid, const std::vector<WindowKey>& keys,
                             std::chrono::milliseconds patience) {
  const std::optional<fs::path> tool = system_tool("xdotool");
  const std::optional<fs::path> timeout = system_tool("timeout");
  if (!tool || !timeout) return "no xdotool (or no timeout) in the system's folders";
  // The window's title as a regular expression that matches it exactly.
  std::string pattern = "^";
  for (const char c : title) {
    if (std::string_view(".[]{}()\\*+?|^$").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  pattern += "$";
  std::string window;
  const auto until = std::chrono::steady_clock::now() + patience;
  while (window.empty()) {
    // --all: xdotool matches any one of the conditions by default, which
    // would take the window of the same title of another test's program.
    const Result<CapturedRun> found =
        xdotool(*timeout, *tool, {"search", "--all", "--pid", std::to_string(pid), "--name", pattern});
    if (found && found->exit_code == 0) window = found->out.substr(0, found->out.find('\n'));
    if (!window.empty()) break;
    if (std::chrono::steady_clock::now() >= until) return "no window \"" + title + "\" of that process appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Sent to the window itself, whichever window has the keyboard focus.
  std::vector<std::string> args = {"key", "--window", window, "--delay", "20"};
  for (const WindowKey key : keys) args.push_back(key_name(key));
  const Result<CapturedRun> sent = xdotool(*timeout, *tool, args);
  if (!sent) return "xdotool could not be started: " + sent.error;
  if (sent->exit_code != 0) return "xdotool failed: " + sent->err;
  return {};
}
