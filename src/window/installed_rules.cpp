/*
 * Works out, without drawing, what the installed-game page shows and what its Apply and Update
 * buttons do, all from the shared SetupApp state. The stopping line is found in three steps:
 * newest_step_log picks a log by write time, read_file_bytes loads it, and last_text_line takes
 * its last non-blank line. The offer rules read repo_status and check_result, so a running check
 * hides the update offer and the check's outcome. Apply saves the HD options before it starts the
 * texture script in a detached console. Update saves a changed preset and then starts the update
 * run.
 */
#include "window/installed_rules.h"

#include <cstdio>
#include <system_error>

#include "engine/child_step.h"
#include "engine/git.h"
#include "engine/paths.h"
#include "platform/detached_start.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/text.h"
#include "window/actions.h"
#include "window/app.h"
#include "window/version_labels.h"

bool setup_unfinished(const std::string& install_dir) {
  std::error_code ec;
  // The error_code overload does not throw, so a folder that cannot be read counts as no marker.
  return fs::exists(setup_unfinished_path(text_path(install_dir)), ec);
}

std::array<fs::path, 4> step_log_candidates(const fs::path& install_dir) {
  const fs::path logs = install_dir / "logs";
  return {install_dir / "setup_steps.log", install_dir / "update_steps.log", logs / "setup_steps.log",
          logs / "update_steps.log"};
}

std::optional<fs::path> newest_step_log(const fs::path& install_dir) {
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (const fs::path& candidate : step_log_candidates(install_dir)) {
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(candidate, ec);
    if (ec) continue;
    // The first readable candidate is taken whatever its time. The strict comparison keeps the
    // earlier candidate when two times are equal. A missing file sets ec and is skipped above.
    if (!newest || written > newest_time) {
      newest = candidate;
      newest_time = written;
    }
  }
  return newest;
}

std::optional<std::string> last_text_line(std::string_view text) {
  // If the lossy conversion changed the text, the text held bytes that are not valid UTF-8, so no
  // line is returned.
  if (lossy_utf8(text) != text) return std::nullopt;
  // From the last line up; `end` is one past the line's last character.
  size_t end = text.size();
  for (;;) {
    // The end == 0 check keeps end - 1 from wrapping around. For "a\nb\n": end=4 finds the newline
    // at 3, which gives an empty line, so end becomes 3. The newline at 1 then gives "b", which is
    // returned.
    const size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const size_t from = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = text.substr(from, end - from);
    // This drops the carriage return of a CRLF ending before the line is trimmed.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = trim_unicode(line);
    if (!trimmed.empty()) return std::string(first_chars(trimmed, STOPPED_AT_MAX_CHARS));
    // The text's first line was blank too, so no line has any content.
    if (newline == std::string_view::npos) return std::nullopt;
    end = newline;
  }
}

std::optional<std::string> stopping_line(const fs::path& install_dir) {
  const std::optional<fs::path> log = newest_step_log(install_dir);
  if (!log) return std::nullopt;
  const std::optional<std::string> text = read_file_bytes(*log);
  // A log that cannot be read gives no stopping line, the same as having no log.
  if (!text) return std::nullopt;
  return last_text_line(*text);
}

std::string changes_text(uint64_t count) {
  // Any other count is plural, so 0 gives "0 changes".
  if (count == 1) return "1 change";
  return std::to_string(count) + " changes";
}

std::string new_version_text(const RepoStatus& status, const std::string& changes) {
  return "A new version is available: " + remote_version_label(status) + " (" + changes + ")";
}

std::string update_keeps_text(bool mods) {
  return std::string("Updating rebuilds the game on this PC (a few minutes). ") +
         (mods ? "Your mods, their on / off choices, your settings and saves are kept."
               : "Your settings and saves are kept.");
}

bool check_running(const SetupApp& app) { return app.check_result.has_value(); }

UpdateCheckView update_check_view(const SetupApp& app) {
  // The order decides the result. A running check hides an earlier error, an earlier update notice
  // and an up-to-date result.
  if (check_running(app)) return UpdateCheckView::Checking;
  if (!app.repo_status.error.empty()) return UpdateCheckView::Failed;
  if (app.repo_status.update_available) return UpdateCheckView::UpdateAvailable;
  if (app.repo_status.checked) return UpdateCheckView::UpToDate;
  return UpdateCheckView::Nothing;
}

// The chosen preset is compared as its underlying byte with the saved byte.
bool hd_preset_changed(const SetupApp& app) { return static_cast<uint8_t>(app.hd_preset) != app.hd_preset_saved; }

// When an update is available, Apply is not offered, because the update run applies the preset.
bool apply_offered(const SetupApp& app) { return hd_preset_changed(app) && !app.repo_status.update_available; }

bool update_offered(const SetupApp& app) { return app.repo_status.update_available && !check_running(app); }

std::optional<std::string> hd_set_line(const SetupApp& app) {
  if (!app.hd_set_gib) return std::nullopt;
  char size[64];
  // The size has one decimal, so 12.34 becomes "Your HD set now: 12.3 GB.". The text fits well
  // within the 64-byte buffer.
  std::snprintf(size, sizeof size, "Your HD set now: %.1f GB.", static_cast<double>(*app.hd_set_gib));
  // A pending update with a changed preset takes precedence over any hd_note. Otherwise a note
  // replaces the size line.
  if (hd_preset_changed(app) && app.repo_status.update_available) {
    return std::string(size) + " The new preset is applied with the update.";
  }
  if (!app.hd_note.empty()) return app.hd_note;
  return std::string(size);
}

fs::path hd_script_path(const fs::path& port_dir) { return port_dir / "tools" / "make_hd_textures.ps1"; }

ProcessLaunch hd_script_launch(const fs::path& script, const fs::path& port_dir) {
  ProcessLaunch launch;
  launch.program = path_text(resolve_program("powershell"));
  // -ExecutionPolicy on the command line applies only to this PowerShell session. -Resume is
  // passed on every launch.
  launch.args = {"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File", path_text(script), "-Resume"};
  launch.cwd = port_dir;
  // The script talks to the player in its own console: nothing of this
  // program's standard handles is swapped for it.
  launch.std_in = {StdKind::Inherit, nullptr};
  launch.std_out = {StdKind::Inherit, nullptr};
  launch.std_err = {StdKind::Inherit, nullptr};
  launch.flags = PROCESS_NEW_CONSOLE;
  return launch;
}

void apply_hd_preset(SetupApp& app) {
  // When the save fails, the function returns before the script starts, so the script never runs
  // on options that were not saved.
  const Result<bool> saved = save_hd_options(app);
  if (!saved) {
    app.hd_note = saved.error;
    return;
  }
  // The port folder is looked up from the repository folder inside the install folder.
  const fs::path port = find_port_dir(find_repo_dir(text_path(app.install_dir), app.repo_url));
  const fs::path script = hd_script_path(port);
  std::error_code ec;
  // If the file cannot be checked, it is treated as missing, and the note names the full script
  // path.
  if (!fs::is_regular_file(script, ec)) {
    app.hd_note = path_text(script) + " is missing";
    return;
  }
  const Result<uint32_t> started = start_detached(hd_script_launch(script, port));
  // Either way hd_note is replaced, so a note left from an earlier Apply never survives this one.
  app.hd_note = started ? std::string(HD_WINDOW_STARTED_NOTE)
                        : "could not start the HD textures window: " + started.error;
}

void update_from_installed_page(SetupApp& app) {
  // Only a measured HD set with a changed preset is saved. A failed save is noted, and the update
  // still goes on.
  if (app.hd_set_gib && hd_preset_changed(app)) {
    const Result<bool> saved = save_hd_options(app);
    if (!saved) app.hd_note = saved.error;
  }
  app.is_update = true;
  reset_stages_for_update(app.stages);
  start_setup_run(app);
}
