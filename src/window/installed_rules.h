// What the installed-game page decides without drawing: the stopping line of
// an unfinished setup, the update check's row, the HD preset line, when
// Apply and Update are offered, and what Apply and Update do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/subprocess.h"

struct SetupApp;
struct RepoStatus;

namespace fs = std::filesystem;

// The most characters of the "It stopped at" line.
inline constexpr size_t STOPPED_AT_MAX_CHARS = 140;
// The change list scrolls beyond this height (points).
inline constexpr float CHANGE_LIST_MAX_HEIGHT = 220.0f;

inline constexpr const char* HD_WINDOW_STARTED_NOTE =
    "Being made in a small window of its own. You can play meanwhile; restart the game once it is done.";

// Whether the marker of an unfinished setup is in the install folder.
bool setup_unfinished(const std::string& install_dir);

// setup_steps.log and update_steps.log in the install folder, then the same
// two in its logs folder: whatever the layout, the step log is one of them.
std::array<fs::path, 4> step_log_candidates(const fs::path& install_dir);
// The candidate written last; on equal times the earlier one in the order
// above. None when no candidate's metadata can be read.
std::optional<fs::path> newest_step_log(const fs::path& install_dir);
// The text's last line that is not blank, trimmed and cut to
// STOPPED_AT_MAX_CHARS characters; none without one or for text that is not
// valid UTF-8.
std::optional<std::string> last_text_line(std::string_view text);
// Where an unfinished setup stopped: the last line of the newest step log.
std::optional<std::string> stopping_line(const fs::path& install_dir);

// "1 change", else "<n> changes".
std::string changes_text(uint64_t count);
// "A new version is available: <remote version> (<changes text>)".
std::string new_version_text(const RepoStatus& status, const std::string& changes);
// "Updating rebuilds the game on this PC (a few minutes). " and what is kept.
std::string update_keeps_text(bool mods);

// The update check's row: the first case that applies.
enum class UpdateCheckView : uint8_t { Checking, Failed, UpdateAvailable, UpToDate, Nothing };
UpdateCheckView update_check_view(const SetupApp& app);

bool check_running(const SetupApp& app);
// The preset chosen is not the one saved (no saved preset differs from
// every preset).
bool hd_preset_changed(const SetupApp& app);
// Apply: a changed preset while no update is available (the update applies
// it instead).
bool apply_offered(const SetupApp& app);
// Update: an update is available and no check is running.
bool update_offered(const SetupApp& app);
// The line under the HD preset row; none without a measured HD set.
std::optional<std::string> hd_set_line(const SetupApp& app);

// <port>/tools/make_hd_textures.ps1
fs::path hd_script_path(const fs::path& port_dir);
// Windows PowerShell running the script with -Resume in the port folder, in
// a console window of its own, with this program's environment and
// standard handles.
ProcessLaunch hd_script_launch(const fs::path& script, const fs::path& port_dir);

// Apply: saves the HD options and starts the HD texture script in a window
// of its own; what came of it goes into hd_note.
void apply_hd_preset(SetupApp& app);
// Update: saves a changed preset first (a failed save goes into hd_note and
// the update goes on), then starts the update run.
void update_from_installed_page(SetupApp& app);
