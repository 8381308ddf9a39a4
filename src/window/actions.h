// What the window's buttons and start-up call to start or stop engine work.
// Each returns at once; the threads it starts are detached and report back
// through the channels that the per-frame update drains.
#pragma once

#include <string>

#include "engine/job.h"
#include "platform/result.h"

struct SetupApp;

// Starts a setup or an update run (by app.is_update) on a new channel.
void start_setup_run(SetupApp& app);

// Ends the child process of the step that runs now, if any: its job with
// exit code 1, or the process itself when it has no job. The slot's lock is
// held only to copy the child, so the step's runner is never held up.
void cancel_running_step(const RunningChildSlot& slot);

// Whether the install folder holds the repository with its update script.
bool is_installed(const SetupApp& app);

// Starts the built game and watches its first minute on a detached thread.
void play_game(const std::string& repo_dir);

// Starts the repository status and update check on a new channel.
void start_update_check(SetupApp& app);

// Replaces hd_options.json (hd_options_path) whole with hd_options_text
// (replace_file_whole: a failed save leaves the old file as it was); the
// hd_textures folder is not made. On success hd_preset_saved becomes the
// preset; on failure "could not save the HD texture preset: " and the
// system's description, and nothing changes.
Result<bool> save_hd_options(SetupApp& app);

// The HD options file as it is written: LF line ends, four blanks of
// indentation, two blanks after each colon, no line end after the brace.
std::string hd_options_text(HdPreset preset, bool while_playing, bool gentle);
// hd_options.json in the hd_textures folder of the install's port folder.
fs::path hd_options_path(const std::string& install_dir, const std::string& repo_url);
