// The program's entry: the command line arrives here as UTF-8 texts and
// decides the run mode before any window exists: the headless launcher, the
// windowless start of an installed game, the one-shot update check, or the
// setup window.
#include "main.h"

#include <chrono>
#include <thread>

#include "command_line.h"
#include "engine/game.h"
#include "engine/git.h"
#include "engine/paths.h"
#include "launcher.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/process_end.h"
#include "platform/shell.h"
#include "platform/subprocess.h"
#include "platform/winapi.h"
#include "window/actions.h"
#include "window/startup.h"
#include "window/version_labels.h"

namespace {

constexpr int CHECK_UP_TO_DATE = 0;
constexpr int CHECK_UPDATE_AVAILABLE = 10;
constexpr int CHECK_FAILED = 1;

bool something_at(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// What a player's shortcut asks for: the game itself, when it is there and
// finished, unless Shift asks for the window.
bool windowless_start_wanted(const std::vector<std::string>& args, const SetupApp& app) {
  if (!args.empty() || !is_installed(app)) return false;
  const fs::path install_dir = text_path(app.install_dir);
  if (!something_at(game_exe_path(find_repo_dir(install_dir, app.repo_url)))) return false;
  if (something_at(setup_unfinished_path(install_dir))) return false;
  return !shift_held();
}

// Starts the game without a window and waits for it and for what it left
// running in its job; the program then ends with 0 whatever happened.
void windowless_start(const SetupApp& app) {
  std::optional<Process> game = start_game(find_repo_dir(text_path(app.install_dir), app.repo_url));
  if (!game) return;  // start_game has explained what it could
  // No kill-on-close: ending this program must not end the game.
  RunningChild job = put_in_job(*game, false);

  if (const std::optional<uint32_t> code = wait_for_pid(game->pid())) {
    if (auto advice = explain_start_failure(*code)) show_blocked_message(*advice);
  }

  // The game may hand over to processes of its own (a restarted copy, a
  // helper). Console hosts end with their clients and are not waited for.
  for (;;) {
    std::vector<uint32_t> pids = list_job_pids(job.job);
    std::erase_if(pids, [](uint32_t pid) { return is_conhost(pid); });
    if (pids.empty()) break;
    bool waited = false;
    for (uint32_t pid : pids) waited = wait_job_member(job.job, pid).has_value() || waited;
    // A process that could not be waited on is still listed: look again a
    // little later rather than spin.
    if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(JOB_RETRY_SLEEP_MS));
  }
}

std::string check_text(const RepoStatus& status, int& exit_code) {
  std::string text = "version " + local_version_label(status) + " [" + status.local_hash + "]\n";
  if (!status.error.empty()) {
    text += "could not check: " + status.error + "\n";
    exit_code = CHECK_FAILED;
  } else if (status.update_available) {
    text += "update available: " + remote_version_label(status) + " (" + std::to_string(status.new_commit_count) +
            " commits) [" + status.remote_hash + "]\n";
    for (const std::string& line : status.new_commits) text += "  " + line + "\n";
    exit_code = CHECK_UPDATE_AVAILABLE;
  } else {
    text += "up to date\n";
    exit_code = CHECK_UP_TO_DATE;
  }
  return text;
}

int check_mode(const SetupApp& app, const std::optional<std::string>& out_path) {
  const RepoStatus status = check_repo_status(find_repo_dir(text_path(app.install_dir), app.repo_url));
  int exit_code = CHECK_FAILED;
  const std::string text = check_text(status, exit_code);
  if (out_path) {
    // A file that cannot be written changes nothing: the code tells the
    // result either way.
    (void)write_file_bytes(text_path(*out_path), text);
  } else {
    write_standard_output(text);
  }
  return exit_code;
}

void apply_second_option_pass(SetupApp& app, const CommandLine& cl) {
  if (cl.iso_path) app.iso_path = *cl.iso_path;
  if (cl.prototype_path) app.prototype_path = *cl.prototype_path;
  if (cl.install_dir) app.install_dir = *cl.install_dir;
  if (cl.no_hd) app.make_hd = false;
  if (cl.play) app.play_after = true;
  app.shot_path = cl.shot_path;
  app.wait_pid = cl.wait_pid;
}

// The run mode's work; the result is the exit code.
int run_program(const std::vector<std::string>& args) {
  // Reading the command line touches nothing else.
  const CommandLine cl = parse_command_line(program_path_argument(), args);
  // A parent program that asks for the headless mode gets nothing else: no
  // window, no registry, no file read before the launcher.
  if (cl.launcher) return run_launcher(args, standard_launcher_io());

  const WindowOptions options = setup_window_options(cl.offscreen);
  SetupApp app = default_setup_app();
  apply_first_option_pass(app, cl.repo_url, cl.mods);
  scan_graphics_card(app);
  discover_install_folder(app);
  // From the discovered folder: --folder does not change what these read.
  read_hd_options(app);
  measure_hd_set(app);

  if (windowless_start_wanted(args, app)) {
    windowless_start(app);
    return 0;
  }

  apply_second_option_pass(app, cl);
  if (cl.check) return check_mode(app, cl.out_path);

  if (!reattach_running_setup(app)) decide_start(app, cl.update, cl.start);
  const Result<bool> shown = run_setup_window(options, std::move(app));
  if (!shown) {
    write_standard_error("Error: " + shown.error + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int zkv_main(const std::vector<std::string>& args) {
  // Threads may still be at work here (a run's worker after the window has
  // closed, an update check waiting for git, the game watcher, a launcher's
  // worker sending its last event): the process ends with them rather than
  // waiting for them or destroying what they use.
  end_process(run_program(args));
}
