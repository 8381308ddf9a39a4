/*
 * Runs the headless launcher. run_launcher parses the command line and checks the install's
 * unfinished marker, built game and .setup.json to decide whether a preparation is needed first. A
 * preparation starts the setup worker on a detached thread and reads its JobEvents from a channel
 * until Done. Each Line event becomes a "progress F text" line whose fraction never falls.
 * Launching starts the game in a kill-on-close job and waits until the job holds no process,
 * giving back the last exit code seen from a process that is not a console host. Lines for the
 * parent go through LauncherIo's out and err sinks.
 */
#include "launcher.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include "engine/game.h"
#include "engine/paths.h"
#include "engine/worker.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/winapi.h"

namespace {

// The quotes are part of the search text, so only a key named exactly SetUpAt matches, not one
// such as "NotSetUpAt".
constexpr std::string_view SET_UP_AT_KEY = "\"SetUpAt\"";

// These helpers use the error_code overloads, so a path that cannot be examined counts as absent
// instead of throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool exists_no_throw(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A disc image may be any file that is not a folder: a device or a pipe
// that a parent program hands over counts as well.
bool is_non_folder(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  // fs::status follows symlinks; a failed lookup, a missing path or a folder all give false.
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A value is missing when there is none, it is empty, or it looks like the
// next option (a lone "-" is a value).
bool is_missing_value(const std::vector<std::string>& args, size_t index) {
  // For {"--iso", "-"}, index 1 is a value; for {"--iso", "--folder"}, index 1 is missing, and so
  // is index 2 of any two-element list.
  if (index >= args.size()) return true;
  const std::string& v = args[index];
  return v.empty() || (v.size() >= 2 && v.compare(0, 2, "--") == 0);
}

// The line feed is added here so that each sink call gets one whole line; an empty sink drops the
// text.
void write_line(const std::function<void(std::string_view)>& sink, const std::string& text) {
  if (sink) sink(text + "\n");
}

// Skips Unicode white space from position i of valid UTF-8 text.
size_t skip_space(std::string_view text, size_t i) {
  // next_code_point moves next past one code point, and i follows only when that code point was
  // space. The result is the first non-space position, or text.size().
  while (i < text.size()) {
    size_t next = i;
    if (!is_unicode_space(next_code_point(text, next))) break;
    i = next;
  }
  return i;
}

// The system's description of a failed start or wait, with its number.
template <class T>
std::string os_error_text(const Result<T>& failed) {
  // A code of 0 means there is no system number, so the text stands alone; the error text "failed"
  // with code 2 gives "failed (os error 2)".
  if (failed.error_code == 0) return failed.error;
  return failed.error + " (os error " + std::to_string(failed.error_code) + ")";
}

// Starts the built game in a kill-on-close job and waits for it and for
// whatever it left in its job; the result is the exit code to give.
int launch_game(const LauncherOptions& options, const fs::path& repo_dir, const LauncherIo& io) {
  ProcessLaunch launch;
  launch.program = path_text(game_exe_path(repo_dir));
  launch.args = options.game_args;
  launch.cwd = find_port_dir(repo_dir);
  launch.env = {EnvChange{"ZK_UPDATE_CHECK", "0"}};
  launch.std_in = StdStream{StdKind::Inherit, nullptr};
  launch.std_out = StdStream{StdKind::Inherit, nullptr};
  launch.std_err = StdStream{StdKind::Inherit, nullptr};

  Result<StartedProcess> started = start_process(launch);
  if (!started) {
    write_line(io.err, "Couldn't start the game: " + os_error_text(started));
    // Advice is looked up only when a system number exists. It is both written to standard error
    // and shown with show_blocked_message.
    if (started.error_code != 0) {
      if (auto advice = explain_start_failure(started.error_code)) {
        write_line(io.err, *advice);
        show_blocked_message(*advice);
      }
    }
    return 1;
  }
  Process game = std::move(started->process);
  // true asks for kill-on-close, so destroying the job also ends everything the game started
  // inside it.
  RunningChild job = put_in_job(game, true);

  Result<uint32_t> waited = game.wait();
  if (!waited) {
    write_line(io.err, "Couldn't wait for the game: " + os_error_text(waited));
    job.job.reset();  // kill-on-close: ends what is still in the job
    return 1;
  }
  uint32_t code = *waited;

  // The game may hand over to processes of its own (a restarted copy, a
  // helper); the launcher ends only when its job is empty. Console hosts are
  // waited for last and never give the code.
  for (;;) {
    const std::vector<uint32_t> pids = list_job_pids(job.job);
    if (pids.empty()) break;
    std::vector<bool> conhost;
    conhost.reserve(pids.size());
    for (uint32_t pid : pids) conhost.push_back(is_conhost(pid));
    // chosen stays 0 when every listed process is a console host, so console hosts are waited on
    // only after all other processes have left the job.
    size_t chosen = 0;
    for (size_t i = 0; i < pids.size(); ++i) {
      if (!conhost[i]) {
        chosen = i;
        break;
      }
    }
    // A process that could not be waited on stays listed, and the sleep keeps the loop from
    // spinning. A console host's exit code is never taken, so it cannot replace the game's code.
    const std::optional<uint32_t> member_code = wait_job_member(job.job, pids[chosen]);
    if (member_code) {
      if (!conhost[chosen]) code = *member_code;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(JOB_RETRY_SLEEP_MS));
    }
  }

  // The final exit code is checked as well, so a code that explain_start_failure recognises is
  // explained even though the start itself succeeded.
  if (auto advice = explain_start_failure(code)) {
    write_line(io.err, *advice);
    show_blocked_message(*advice);
  }
  return static_cast<int>(code);
}

// The preparation: the setup worker in prepare mode at the pinned commit.
std::optional<std::string> prepare_install(const LauncherOptions& options, const fs::path& repo_dir,
                                           const LauncherIo& io, const LauncherConfig& config) {
  // Checked before any worker starts, so a missing image fails at once; a folder at that path
  // counts as missing.
  if (!is_non_folder(options.iso_path)) {
    return std::string("The selected disc image is missing. Choose your USA ISO again.");
  }

  SetupJob job;
  job.repo_url = config.repo_url;
  job.iso_path = path_text(options.iso_path);
  job.install_dir = options.install_dir;
  job.revision = config.pinned_commit;
  job.running_child = make_running_child_slot();
  job.prepare = true;
  job.hd_preset = HdPreset::Fast;

  // The sender moves into the worker's lambda, so the channel closes when the worker drops it;
  // run_setup_job_thread sends one Done, which ends the read loop.
  auto [sender, receiver] = make_channel<JobEvent>();
  if (!start_detached_thread(shared_work([sender = std::move(sender), job = std::move(job)]() mutable {
        run_setup_job_thread(std::move(sender), std::move(job));
      }))) {
    return std::string("The setup worker could not be started: the system refused a new thread.");
  }
  return read_preparation_events(receiver, repo_dir, io);
}

}  // namespace

LauncherIo standard_launcher_io() {
  return LauncherIo{[](std::string_view line) { write_standard_output(line); },
                    [](std::string_view line) { write_standard_error(line); }};
}

Result<LauncherOptions> parse_launcher_args(const std::vector<std::string>& args) {
  using R = Result<LauncherOptions>;
  LauncherOptions options;
  // The mode must be the first argument; everything after it is read as options.
  if (args.empty()) return R::fail("Start with --prepare or --launch.");
  if (args[0] == "--prepare") {
    options.mode = LauncherMode::Prepare;
  } else if (args[0] == "--launch") {
    options.mode = LauncherMode::Launch;
  } else {
    return R::fail("Start with --prepare or --launch.");
  }

  std::optional<std::string> iso;
  std::optional<std::string> folder;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --iso and --folder share one path: a second use of either is refused as repeated, and ++i
    // steps past the taken value.
    if (arg == "--iso" || arg == "--folder") {
      std::optional<std::string>& slot = arg == "--iso" ? iso : folder;
      if (slot) return R::fail("Unknown or repeated option: " + arg);
      if (is_missing_value(args, i + 1)) return R::fail("Missing option value.");
      slot = args[++i];
    } else if (arg == "--" && options.mode == LauncherMode::Launch) {
      options.game_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else {
      return R::fail("Unknown or repeated option: " + arg);
    }
  }
  // Checked after the loop, so the options may come in any order; a missing --iso is reported
  // before a missing --folder.
  if (!iso) return R::fail("Give --iso <your USA disc image>.");
  if (!folder) return R::fail("Give --folder <the installation folder>.");

  std::error_code ec;
  options.install_dir = fs::absolute(text_path(*folder), ec);
  // The ISO path is resolved only if the folder succeeded, so ec holds whichever failed first.
  if (!ec) options.iso_path = fs::absolute(text_path(*iso), ec);
  if (ec) return R::fail("Couldn't resolve the installation paths: " + ec.message());
  return R::ok(std::move(options));
}

// {"SetUpAt" : "abc"} gives abc: the key, optional Unicode space, a colon, optional space, then
// everything up to the next quote. Any other character after the key gives none.
std::optional<std::string> setup_json_commit(std::string_view text) {
  const size_t key = text.find(SET_UP_AT_KEY);
  if (key == std::string_view::npos) return std::nullopt;
  size_t i = skip_space(text, key + SET_UP_AT_KEY.size());
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  i = skip_space(text, i + 1);
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  const size_t start = i + 1;
  const size_t end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

bool install_is_at_commit(const fs::path& install_dir, const fs::path& repo_dir, const std::string& pinned_commit) {
  // The unfinished-setup marker wins over everything else: an interrupted run is prepared again
  // even when a game executable is present.
  if (exists_no_throw(setup_unfinished_path(install_dir))) return false;
  if (!is_file(game_exe_path(repo_dir))) return false;
  const std::optional<std::string> bytes = read_file_bytes(repo_dir / ".setup.json");
  // lossy_utf8 changing the bytes means the file is not valid UTF-8. Invalid text is refused
  // before setup_json_commit, whose skip_space expects valid UTF-8.
  if (!bytes || lossy_utf8(*bytes) != *bytes) return false;
  const std::optional<std::string> commit = setup_json_commit(*bytes);
  // Only a 40-digit hexadecimal id is accepted. The comparison ignores ASCII case, so an
  // upper-case pinned commit still matches a lower-case file.
  if (!commit || commit->size() != 40) return false;
  for (char c : *commit) {
    if (!is_ascii_hex(c)) return false;
  }
  return equals_ascii_nocase(*commit, pinned_commit);
}

std::string progress_line(float fraction, std::string_view text) {
  char number[32];
  // Three decimals: a fraction of 0.06 and the text "Cloning" give "progress 0.060 Cloning".
  std::snprintf(number, sizeof number, "%.3f", static_cast<double>(fraction));
  std::string line = "progress ";
  line += number;
  line += ' ';
  // Carriage returns and line feeds become spaces, so one event always makes exactly one output
  // line.
  for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';
  return line;
}

void PrepareProgress::take(float value) {
  if (std::isnan(value)) return;
  // Values are clamped to 0..1 and only a larger one is kept: after 0.4, a value of 0.2 changes
  // nothing and 1.5 gives 1.
  const float clamped = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
  if (clamped > fraction) fraction = clamped;
}

std::optional<std::string> read_preparation_events(EventReceiver& events, const fs::path& repo_dir,
                                                   const LauncherIo& io) {
  PrepareProgress progress;
  for (;;) {
    std::optional<JobEvent> event = events.recv();
    // recv gives none once the channel has closed without a Done, meaning the worker ended without
    // sending its final event.
    if (!event) return std::string("The setup worker stopped unexpectedly. See setup.log.");
    switch (event->kind) {
      case JobEventKind::Line:
        // Each line carries the highest fraction reached so far; Progress events only raise that
        // fraction and write nothing themselves.
        if (io.out) io.out(progress_line(progress.fraction, event->text));
        break;
      case JobEventKind::Progress:
        progress.take(event->fraction);
        break;
      case JobEventKind::Phase:
      case JobEventKind::KeptBranch:
        break;
      case JobEventKind::Done:
        if (event->error) return event->error;
        // A successful run must also have left the game executable, since --launch starts it next.
        if (!is_file(game_exe_path(repo_dir))) return std::string("The build finished without its game executable.");
        if (io.out) io.out(PREPARE_SUCCESS_LINE);
        return std::nullopt;
    }
  }
}

int run_launcher(const std::vector<std::string>& args, const LauncherIo& io, const LauncherConfig& config) {
  Result<LauncherOptions> parsed = parse_launcher_args(args);
  if (!parsed) {
    write_line(io.err, parsed.error);
    return 2;
  }
  const LauncherOptions& options = *parsed;
  // The launcher's repository folder follows the built-in URL alone; it
  // never looks for a `source` folder.
  const fs::path repo_dir = options.install_dir / repo_folder_name(config.repo_url);

  // --prepare always runs the worker, even on a finished install; --launch skips the worker only
  // when install_is_at_commit holds.
  const bool ready = options.mode == LauncherMode::Launch &&
                     install_is_at_commit(options.install_dir, repo_dir, config.pinned_commit);
  if (!ready) {
    // On failure the reason goes to standard error, the fixed failure line goes to standard
    // output, and the exit code is 1.
    if (std::optional<std::string> failure = prepare_install(options, repo_dir, io, config)) {
      write_line(io.err, *failure);
      if (io.out) io.out(PREPARE_FAILURE_LINE);
      return 1;
    }
    // After a successful preparation, --launch goes on to start the game.
    if (options.mode == LauncherMode::Prepare) return 0;
  }
  return launch_game(options, repo_dir, io);
}
