// The headless launcher mode for a parent program: `--prepare` sets up or
// brings up to date an install at the pinned commit and reports progress as
// text lines on standard output; `--launch` does the same (skipped when the
// install is already complete at that commit), then starts the game and
// waits until the game and what it left in its job have ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/constants.h"
#include "engine/job.h"
#include "platform/result.h"

namespace fs = std::filesystem;

enum class LauncherMode { Prepare, Launch };

struct LauncherOptions {
  LauncherMode mode = LauncherMode::Prepare;
  fs::path iso_path;     // absolute
  fs::path install_dir;  // absolute
  std::vector<std::string> game_args;
};

// Where the launcher writes. Each call receives one whole line with its
// "\n"; the program's entry writes it to the standard handle at once.
struct LauncherIo {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// The process's own standard output and error, each line written at once.
LauncherIo standard_launcher_io();

// What the launcher prepares: the built-in repository and commit unless a
// caller (a test) names others.
struct LauncherConfig {
  std::string repo_url = DEFAULT_REPO_URL;
  std::string pinned_commit = PINNED_COMMIT;
};

// The pause of the game wait when the chosen process cannot be waited on.
constexpr uint32_t JOB_RETRY_SLEEP_MS = 200;

inline constexpr const char* PREPARE_SUCCESS_LINE = "progress 1 Ready to play\n";
inline constexpr const char* PREPARE_FAILURE_LINE =
    "progress 0 Setup failed. See setup.log in the installation folder.\n";

// args: the command line without the program path. The result is the exit
// code: 2 usage, 1 failure, 0 a finished preparation, or the game's own code
// (passed through unchanged, e.g. 0xC0000428).
int run_launcher(const std::vector<std::string>& args, const LauncherIo& io, const LauncherConfig& config = {});

// The command line; on failure the message for standard error (exit code 2).
Result<LauncherOptions> parse_launcher_args(const std::vector<std::string>& args);

// The SetUpAt value of a .setup.json text: the first "SetUpAt" key, its
// colon and the quoted text after it (no escapes). None when malformed.
std::optional<std::string> setup_json_commit(std::string_view text);

// Whether --launch may start the game without preparing: no unfinished
// marker, the built game present and .setup.json naming the pinned commit.
bool install_is_at_commit(const fs::path& install_dir, const fs::path& repo_dir, const std::string& pinned_commit);

// One stdout line for a worker's Line event at progress fraction F.
std::string progress_line(float fraction, std::string_view text);

// The progress fraction of one preparation: it never decreases.
struct PrepareProgress {
  float fraction = 0.0f;
  void take(float value);
};

// Reads the worker's events until Done or the channel closes, writing a
// progress line per Line event and "progress 1 Ready to play" on success.
// The result is none on success, else the reason the preparation failed.
std::optional<std::string> read_preparation_events(EventReceiver& events, const fs::path& repo_dir,
                                                   const LauncherIo& io);
