/*
 * Runs one setup or update job from start to end and reports the outcome as a single Done event
 * with the failure text, or none on success. run_setup_job creates the install folder and opens
 * the run log with a first line. It then lays down the unfinished marker and an empty step log,
 * and branches on job.update. An update waits for the game, keeps the player's own changes and
 * runs update.ps1. A setup makes sure Git is present, clones, prepares or pulls the repository,
 * and then runs setup.ps1. The steps share a RunContext whose PATH grows as Git or other tools are
 * found. Each step's failure text ends the run, and the finishing steps run only after the script
 * has succeeded.
 */
#include "engine/worker.h"

#include <cstdio>
#include <mutex>
#include <system_error>

#include "engine/child_step.h"
#include "engine/git_locks.h"
#include "engine/keep_changes.h"
#include "engine/paths.h"
#include "engine/shortcuts.h"
#include "platform/local_time.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/winapi.h"

// This hint is appended to each of the Git installation failure messages built below.
const std::string GIT_BY_HAND_HINT = std::string("Or install Git by hand: ") + GIT_DOWNLOAD_PAGE +
                                     " (keep the default choices), then run the setup again.";

// Chosen by git_install_failure when winget's output shows a cancel or one of the exit codes that
// line_ends_with_permission_code looks for.
const std::string GIT_PERMISSION_MESSAGE =
    "Windows asked for permission to install Git and nobody answered (or No was chosen). The question may "
    "show only as a flashing shield button in the taskbar, and it closes by itself after about 2 minutes. "
    "Run the setup again and click Yes.\n" +
    GIT_BY_HAND_HINT;

const std::string WINGET_MISSING_MESSAGE =
    std::string(
        "winget (Windows' package manager) is not on this PC, so the setup cannot install the tools for you. "
        "Install or update 'App Installer' from the Microsoft Store (") +
    APP_INSTALLER_STORE_PAGE + ") and run the setup again.\n" + GIT_BY_HAND_HINT;

namespace {

// PATH lists folders with ';' on Windows and ':' elsewhere; the folder
// separator tells the two apart without platform code here.
constexpr char PATH_LIST_SEPARATOR = fs::path::preferred_separator == '\\' ? ';' : ':';

// This value is written into the first line of every run log.
const char* const RUN_LOG_PROGRAM_VERSION = "0.1.0";

std::string git_program_file() { return std::string("git") + exe_suffix(); }

bool exists_no_throw(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Failures of the script stages get the log's location appended, so the user can open the full
// output.
std::string full_log_text(const std::string& failure, const fs::path& run_log) {
  return failure + "\n\nThe full log: " + path_text(run_log);
}

void create_empty_file(const fs::path& p) {
  // The file is opened only to create it or to empty one left by an earlier run.
  OsFile f = create_truncate_shared(p);
  (void)f;
}

// A failed send is ignored, so the run goes on even when nobody receives its events.
void send(const EventSender& sender, JobEvent event) { (void)sender.send(std::move(event)); }

// Everything the steps of one run share.
struct RunContext {
  // job and sender are references, so a RunContext must not outlive the caller's job and sender;
  // run_setup_job keeps all three in one scope.
  const SetupJob& job;
  const EventSender& sender;
  RunLog run_log;
  fs::path run_log_path;
  std::string path;  // the PATH handed to every child step; it may grow
};

// A step's failure text is its last output lines; when git's among them
// stopped at a lock file that an interrupted git command left, the text
// also names the file and says what to do.
std::optional<std::string> step(RunContext& run, const std::string& program, const std::vector<std::string>& args,
                                const std::optional<fs::path>& cwd, uint64_t stage) {
  std::optional<std::string> failure = run_child_step(run.job, program, args, cwd, run.path, run.sender, stage, run.run_log);
  if (!failure) return failure;
  // The text is copied before being moved into the call, because with_git_lock_explanation both
  // consumes the failure and scans the output for git's lock message.
  const std::string output = *failure;
  // A step without a working folder passes an empty path for the lock lookup.
  return with_git_lock_explanation(std::move(*failure), output, cwd.value_or(fs::path()));
}

void wait_for_game_to_close(RunContext& run) {
  send(run.sender, JobEvent::line("waiting for the game to close", 1));
  // Whether the game ended, the time ran out or it was already gone, the
  // update goes on.
  (void)wait_for_pid_timeout(run.job.wait_pid, GAME_CLOSE_WAIT_MS);
}

std::optional<std::string> run_update(RunContext& run) {
  const SetupJob& job = run.job;
  const fs::path repo_dir = find_repo_dir(job.install_dir, job.repo_url);
  send(run.sender, JobEvent::phase(1));
  // A wait_pid of 0 means there is no game process to wait for.
  if (job.wait_pid != 0) wait_for_game_to_close(run);

  // The keep comes after the wait and before update.ps1. A failed keep stops the update before
  // anything has been pulled.
  auto kept = keep_own_changes(repo_dir, run.sender, run.run_log);
  if (!kept) return full_log_text(kept.error, run.run_log_path);

  // An update neither looks for Git nor installs it.
  if (auto e = step(run, "powershell", update_script_args(job, repo_dir), repo_dir, 1)) {
    return full_log_text(*e, run.run_log_path);
  }

  // These finishing steps run only after the update script has ended successfully. An update does
  // not call remember_install_folder.
  install_setup_copy(job.install_dir);
  remove_setup_unfinished(job.install_dir);
  grant_rights_and_make_shortcuts(job.install_dir, repo_dir);
  return std::nullopt;
}

// Finds Git, installing it through winget when it is nowhere. Nothing when
// Git is on the run's PATH afterwards.
std::optional<std::string> ensure_git(RunContext& run) {
  // Well-known Git install folders are tried before winget. They are added to the PATH only when
  // git is not already on it.
  if (!git_on_path(run.path)) run.path = path_with_git_cmd(run.path);
  if (git_on_path(run.path)) return std::nullopt;

  send(run.sender, JobEvent::line("installing Git (winget)", 0));
  const std::optional<std::string> winget_failure =
      step(run, "winget",
           {"install", "--id", "Git.Git", "-e", "--source", "winget", "--accept-package-agreements",
            "--accept-source-agreements", "--disable-interactivity"},
           std::nullopt, 0);
  // The registry's PATH goes in front, so a Git that winget has just installed can be found
  // without restarting.
  run.path = path_with_git_cmd(refreshed_path(run.path));
  // What counts is that Git is found now, not winget's exit code.
  if (git_on_path(run.path)) return std::nullopt;
  // git_install_failure turns winget's output, or the lack of any output, into advice for the
  // user.
  return git_install_failure(winget_failure);
}

std::optional<std::string> prepare_repository(RunContext& run, const fs::path& repo_dir) {
  const std::string repo = path_text(repo_dir);
  const std::string& url = run.job.repo_url;
  // A fresh folder gets an empty repository with origin set. An existing .git keeps its remotes
  // untouched.
  if (!exists_no_throw(repo_dir / ".git")) {
    std::error_code ec;
    fs::create_directories(repo_dir, ec);
    if (ec) return ec.message();
    if (auto e = step(run, "git", {"init", repo}, std::nullopt, 1)) return e;
    if (auto e = step(run, "git", {"-C", repo, "remote", "add", "origin", url}, std::nullopt, 1)) return e;
  }
  // The fetch is shallow and goes straight to the URL, not origin. The checkout is detached at
  // FETCH_HEAD, so no local branch moves.
  const std::string revision = run.job.revision.value_or("HEAD");
  if (auto e = step(run, "git", {"-C", repo, "fetch", "--depth", "1", url, revision}, std::nullopt, 1)) return e;
  if (auto e = step(run, "git", {"-C", repo, "checkout", "--detach", "FETCH_HEAD"}, std::nullopt, 1)) return e;
  return step(run, "git", {"-C", repo, "submodule", "update", "--init", "--recursive"}, std::nullopt, 1);
}

std::optional<std::string> fetch_repository(RunContext& run, const fs::path& repo_dir) {
  // Preparation jobs always take the shallow, pinned path. Every other job clones or pulls.
  if (run.job.prepare) return prepare_repository(run, repo_dir);

  const std::string repo = path_text(repo_dir);
  if (!exists_no_throw(repo_dir / ".git")) {
    // A clone happens only when there is no .git yet. Its failure gets a hint about the network
    // and the address.
    if (auto e = step(run, "git", {"clone", "--recursive", run.job.repo_url, repo}, std::nullopt, 1)) {
      return *e + "\n\nThe repository could not be downloaded from " + run.job.repo_url +
             " (no network? the address right?).";
    }
    return std::nullopt;
  }

  send(run.sender, JobEvent::line("already there: the newest changes pulled", 1));
  // The keep puts the branch back on the point where it parts from the remote branch, which lets
  // pull --ff-only fast-forward without losing the player's work.
  auto kept = keep_own_changes(repo_dir, run.sender, run.run_log);
  if (!kept) return kept.error;
  if (auto e = step(run, "git", {"-C", repo, "pull", "--ff-only"}, std::nullopt, 1)) return e;
  return step(run, "git", {"-C", repo, "submodule", "update", "--init", "--recursive"}, std::nullopt, 1);
}

std::optional<std::string> run_setup(RunContext& run) {
  const SetupJob& job = run.job;
  send(run.sender, JobEvent::phase(0));
  if (auto e = ensure_git(run)) return e;
  send(run.sender, JobEvent::progress(PROGRESS_GIT_READY));
  send(run.sender, JobEvent::phase(1));

  const fs::path repo_dir = find_repo_dir(job.install_dir, job.repo_url);
  // Failures up to this point are returned without the log location. Only the script stage appends
  // it.
  if (auto e = fetch_repository(run, repo_dir)) return e;
  send(run.sender, JobEvent::progress(PROGRESS_REPO_READY));

  const std::vector<std::string> args = setup_script_args(job, repo_dir);
  // The script's first step lines belong to the tools stage.
  send(run.sender, JobEvent::phase(0));
  std::optional<std::string> failure = step(run, "powershell", args, repo_dir, 0);
  // Only a failure whose output contains "prerequisites installed" gets a second try, and there is
  // at most one retry.
  if (failure && failure->find("prerequisites installed") != std::string::npos) {
    // The script installed tools that the PATH of this run does not list
    // yet; one more attempt with the PATH that the registry now holds.
    run.path = refreshed_path(run.path);
    send(run.sender, JobEvent::line("tools installed: carrying on", 0));
    failure = step(run, "powershell", args, repo_dir, 0);
  }
  if (failure) return full_log_text(*failure, run.run_log_path);

  install_setup_copy(job.install_dir);
  // A preparation belongs to the parent program: the install is not
  // remembered and gets no shortcuts.
  if (!job.prepare) remember_install_folder(job.install_dir);
  remove_setup_unfinished(job.install_dir);
  if (!job.prepare) grant_rights_and_make_shortcuts(job.install_dir, repo_dir);
  return std::nullopt;
}

bool line_ends_with_permission_code(const std::string& low) {
  // The input has already been lowered. A lossy repair first gives split_on and trim_unicode valid
  // UTF-8 to work on.
  const std::string text = lossy_utf8(low);
  for (std::string_view line : split_on(text, '\n')) {
    // Only the end matters, so trimming both ends is the same as trimming
    // the trailing white space.
    line = trim_unicode(line);
    for (std::string_view code : {"exit code: 2", "exit code: 1223", "exit code: 1602"}) {
      // A line matches when it ends with one of the codes after trimming. For example, "...exit
      // code: 1223  " trims to a line ending in "exit code: 1223", which gives true.
      if (line.size() >= code.size() && line.substr(line.size() - code.size()) == code) return true;
    }
  }
  return false;
}

}  // namespace

std::string run_log_first_line(bool update, const std::tm& t) {
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return std::string(update ? "update" : "setup") + " started " + stamp + " (setup program " +
         RUN_LOG_PROGRAM_VERSION + ")\n";
}

std::vector<std::string> setup_script_args(const SetupJob& job, const fs::path& repo_dir) {
  std::vector<std::string> args = {"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File",
                                   path_text(repo_dir / "setup.ps1"),
                                   "-Iso", job.iso_path, "-InstallPrerequisites"};
  // The prototype image is passed only when mods are on and a path was given.
  if (job.mods && !job.prototype_path.empty()) {
    args.push_back("-PrototypeIso");
    args.push_back(job.prototype_path);
  }
  if (job.hd_textures) {
    args.push_back("-HdQuality");
    switch (job.hd_preset) {
      case HdPreset::Balanced: args.push_back("balanced"); break;
      case HdPreset::Best: args.push_back("best"); break;
      // Any preset other than Balanced or Best becomes "fast".
      default: args.push_back("fast"); break;
    }
    args.push_back("-HdWhilePlaying");
    args.push_back(job.hd_while_playing ? "on" : "off");
  } else {
    args.push_back("-SkipHdTextures");
  }
  // -HdGentle is passed whether HD textures are on or skipped.
  args.push_back("-HdGentle");
  args.push_back(job.gentle ? "on" : "off");
  return args;
}

std::vector<std::string> update_script_args(const SetupJob& job, const fs::path& repo_dir) {
  std::vector<std::string> args = {"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File",
                                   path_text(repo_dir / "update.ps1"), "-StashLocalChanges"};
  if (job.wait_pid != 0) {
    args.push_back("-WaitForPid");
    args.push_back(std::to_string(job.wait_pid));
  }
  if (job.play_after) args.push_back("-Play");
  return args;
}

std::string git_install_failure(const std::optional<std::string>& winget_failure) {
  // No winget failure means winget ended with 0, yet Git is still not on the PATH.
  if (!winget_failure) return "Git was installed but is not found: restart the setup";
  const std::string& w = *winget_failure;
  const std::string low = ascii_lower(w);
  std::string message;
  // The checks run in order, so cancel or permission wins over winget being missing, which wins
  // over the generic message. winget's own output always comes first in the text.
  if (low.find("you cancelled the installation") != std::string::npos || line_ends_with_permission_code(low)) {
    message = GIT_PERMISSION_MESSAGE;
  } else if (low.find("winget could not be started") != std::string::npos) {
    message = WINGET_MISSING_MESSAGE;
  } else {
    message = "Git could not be installed or found.\n" + GIT_BY_HAND_HINT;
  }
  return w + "\n\n" + message;
}

std::string refreshed_path(const std::string& current) {
  const auto machine = read_registry_string(RegistryRoot::LocalMachine,
                                            "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "Path");
  const auto user = read_registry_string(RegistryRoot::CurrentUser, "Environment", "Path");
  std::string joined;
  // Machine entries go before user entries, and the current PATH goes last. For example, machine
  // "A", user "B" and current "C" give "A;B;C" on Windows. Duplicates are kept.
  if (machine) joined = *machine;
  if (user) {
    if (machine) joined += PATH_LIST_SEPARATOR;
    joined += *user;
  }
  // When both registry values are absent or joined to nothing, the PATH stays as it was.
  if (joined.empty()) return current;
  return joined + PATH_LIST_SEPARATOR + current;
}

std::string path_with_git_cmd(const std::string& current) {
  struct Candidate {
    const char* variable;
    const char* below;
  };
  const Candidate candidates[] = {
      {"ProgramW6432", "Git/cmd"},
      {"ProgramFiles", "Git/cmd"},
      {"ProgramFiles(x86)", "Git/cmd"},
      {"LOCALAPPDATA", "Programs/Git/cmd"},
  };
  // The first candidate whose folder holds the git program is put in front, and the rest are not
  // looked at. Unset variables are skipped.
  for (const Candidate& c : candidates) {
    const std::optional<std::string> base = get_env(c.variable);
    if (!base) continue;
    fs::path folder = text_path(*base);
    // The relative part is split on '/' and joined piece by piece, so the path uses native
    // separators.
    for (std::string_view part : split_on(c.below, '/')) folder /= std::string(part);
    if (exists_no_throw(folder / git_program_file())) return path_text(folder) + PATH_LIST_SEPARATOR + current;
  }
  return current;
}

bool git_on_path(const std::string& path) {
  const std::string git = git_program_file();
  for (std::string_view piece : split_on(path, PATH_LIST_SEPARATOR)) {
    // Empty entries, as between two separators in a row, are skipped. Only the existence of the
    // git file in each folder is checked.
    if (piece.empty()) continue;
    if (exists_no_throw(text_path(std::string(piece)) / git)) return true;
  }
  return false;
}

std::optional<std::string> run_setup_job(const SetupJob& job, const EventSender& sender) {
  std::error_code ec;
  fs::create_directories(job.install_dir, ec);
  // If the install folder cannot be made, the run stops before any log or marker exists.
  if (ec) return "cannot make " + path_text(job.install_dir) + ": " + ec.message();

  // run_log starts empty and is opened just below, because the path must be worked out first.
  RunContext run{job, sender, nullptr, resolve_run_log_path(job), get_env("PATH").value_or(std::string())};
  run.run_log = open_run_log(run.run_log_path);
  {
    const std::string first = run_log_first_line(job.update, current_local_time());
    std::lock_guard lock(run.run_log->mutex);
    // The first line is written under the log's own mutex. A log file that failed to open does not
    // stop the run.
    if (run.run_log->file.valid()) (void)write_all(run.run_log->file, first);
  }
  // The marker is created before any step. Only the success paths of run_update and run_setup
  // remove it.
  create_setup_unfinished(job.install_dir);
  create_empty_file(resolve_step_log_path(job));

  return job.update ? run_update(run) : run_setup(run);
}

void run_setup_job_thread(EventSender sender, SetupJob job) {
  std::optional<std::string> failure = run_setup_job(job, sender);
  (void)sender.send(JobEvent::done(std::move(failure)));
}
