#include "window/actions.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "engine/game.h"
#include "engine/git.h"
#include "engine/paths.h"
#include "engine/worker.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/threads.h"
#include "platform/winapi.h"
#include "window/app.h"

namespace {

constexpr const char* HD_SKIPPED_NOTE = "skipped: the game shows its original textures";
constexpr const char* NO_PROTOTYPE_NOTE = "without the prototype disc: no jet bike";
constexpr const char* HD_SAVE_FAILED = "could not save the HD texture preset: ";

fs::path repo_dir_of(const SetupApp& app) { return find_repo_dir(text_path(app.install_dir), app.repo_url); }

bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The system's description of a failed file operation, in the C library's
// words wherever the failure has an equivalent there.
std::string io_error_text(const std::error_code& failure) { return failure.default_error_condition().message(); }

// Creates or replaces the file with exactly these bytes; the folder is not
// made. None on success, else the system's description of the failure.
std::optional<std::string> write_whole_file(const fs::path& file, std::string_view bytes) {
  const std::error_code failure = replace_file_whole(file, bytes);
  if (!failure) return std::nullopt;
  return io_error_text(failure);
}

SetupJob job_from(const SetupApp& app) {
  SetupJob job;
  job.repo_url = app.repo_url;
  job.iso_path = app.iso_path;
  job.prototype_path = app.prototype_path;
  job.install_dir = text_path(app.install_dir);
  job.revision = std::nullopt;
  job.running_child = app.running_child;
  job.wait_pid = app.wait_pid;
  job.mods = app.mods;
  job.hd_while_playing = app.hd_while_playing;
  job.play_after = app.play_after;
  job.hd_preset = app.hd_preset;
  job.hd_textures = app.make_hd;
  job.gentle = app.hd_gentle;
  job.update = app.is_update;
  job.prepare = false;
  return job;
}

}  // namespace

void start_setup_run(SetupApp& app) {
  // The old receiving end goes with any events still in it, so the page
  // only ever shows the newest run.
  auto [sender, receiver] = make_channel<JobEvent>();
  app.job_events = std::move(receiver);

  app.page = SetupPage::Running;
  app.kept_branch.clear();
  app.progress = 0.0f;
  app.hd_started = false;

  if (!app.is_update && !app.make_hd && app.stages.size() > STAGE_HD) {
    app.stages[STAGE_HD].state = StageState::Skipped;
    app.stages[STAGE_HD].note = HD_SKIPPED_NOTE;
  }
  if (!app.is_update && app.mods && app.prototype_path.empty() && app.stages.size() > STAGE_MODS) {
    app.stages[STAGE_MODS].note = NO_PROTOTYPE_NOTE;
  }

  start_detached_thread_or_end(shared_work([sender = std::move(sender), job = job_from(app)]() mutable {
    run_setup_job_thread(std::move(sender), std::move(job));
  }));
}

void cancel_running_step(const RunningChildSlot& slot) {
  if (!slot) return;
  SharedRunningChild child;
  {
    std::lock_guard lock(slot->mutex);
    child = slot->child;
  }
  // The slot keeps its own reference until the step's runner empties it, so
  // a second cancel before then sends the same kill again.
  if (child) kill_job(*child);
}

bool is_installed(const SetupApp& app) {
  const fs::path repo = repo_dir_of(app);
  if (!something_at(repo / ".git")) return false;
  return something_at(repo / "update.ps1");
}

void play_game(const std::string& repo_dir) {
  std::optional<Process> game = start_game(text_path(repo_dir));
  // What the player is told about a game that did not start is start_game's.
  if (!game) return;
  start_detached_thread_or_end(
      shared_work([game = std::move(*game)]() mutable { watch_game_start_thread(std::move(game), GameWatch{}); }));
}

void start_update_check(SetupApp& app) {
  // A check still under way keeps running, but its result goes nowhere.
  auto [sender, receiver] = make_channel<RepoStatus>();
  app.check_result = std::move(receiver);
  app.repo_status = RepoStatus{};
  start_detached_thread_or_end(shared_work([sender = std::move(sender), repo = repo_dir_of(app)]() mutable {
    check_repo_status_thread(std::move(sender), std::move(repo));
  }));
}

std::string hd_options_text(HdPreset preset, bool while_playing, bool gentle) {
  const auto word = [](bool on) { return on ? "true" : "false"; };
  return std::string("{\n    \"quality\":  \"") + hd_preset_key(preset) + "\",\n    \"while_playing\":  " +
         word(while_playing) + ",\n    \"gentle\":  " + word(gentle) + "\n}";
}

fs::path hd_options_path(const std::string& install_dir, const std::string& repo_url) {
  return find_port_dir(find_repo_dir(text_path(install_dir), repo_url)) / "hd_textures" / "hd_options.json";
}

Result<bool> save_hd_options(SetupApp& app) {
  const fs::path file = hd_options_path(app.install_dir, app.repo_url);
  // The hd_textures folder belongs to the install: when it is missing the
  // save fails rather than making it.
  if (auto failure = write_whole_file(file, hd_options_text(app.hd_preset, app.hd_while_playing, app.hd_gentle))) {
    return Result<bool>::fail(HD_SAVE_FAILED + *failure);
  }
  app.hd_preset_saved = static_cast<uint8_t>(app.hd_preset);
  return Result<bool>::ok(true);
}
