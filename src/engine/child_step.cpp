/*
 * Runs one step child of a setup job. It resolves the program, appends the missing system folders
 * to PATH, builds the fixed step environment, and starts the child with output and error appended
 * to duplicates of the run log's handle. While the child runs, it is published in
 * job.running_child and written to setup-running.txt, and a follower thread sends run-log text
 * from the length the log had at the start. After the wait, the done flag stops the follower and
 * the record and published child are cleared. The child's job is then killed unless the game must
 * keep playing.
 */
#include "engine/child_step.h"

#include <system_error>
#include <thread>
#include <utility>

#include "engine/follow.h"
#include "engine/paths.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/winapi.h"

namespace {

// PATH lists folders with ';' on Windows and ':' elsewhere; the folder
// separator tells the two apart without platform code here.
constexpr char PATH_LIST_SEPARATOR = fs::path::preferred_separator == '\\' ? ';' : ':';

// Only the first {} is replaced; a template without one comes back unchanged.
std::string fill(std::string_view templ, std::string_view value) {
  std::string out(templ);
  const size_t at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

bool names_folder(std::string_view entry, std::string_view folder) {
  std::string_view piece = trim_unicode(entry);
  while (!piece.empty() && piece.back() == '\\') piece.remove_suffix(1);
  return equals_ascii_nocase(piece, folder);
}

std::optional<uint64_t> file_length(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

}  // namespace

std::string format_setup_running_record(const SetupRunningRecord& record) {
  std::string text;
  text += std::to_string(record.pid) + "\n";
  text += std::to_string(record.creation_time) + "\n";
  text += record.update ? "1\n" : "0\n";
  text += record.play_after ? "1\n" : "0\n";
  text += lossy_utf8(record.run_log_path) + "\n";
  return text;
}

std::optional<SetupRunningRecord> parse_setup_running_record(std::string_view bytes) {
  const std::string text = lossy_utf8(bytes);
  std::vector<std::string_view> lines = split_on(text, '\n');
  // The line feed after the last line starts no line of its own.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Four lines give none; lines after the fifth are ignored.
  if (lines.size() < 5) return std::nullopt;
  // Trimming also removes a carriage return left by CRLF line endings.
  for (auto& line : lines) line = trim_unicode(line);

  const auto pid = parse_u64(lines[0]);
  const auto creation_time = parse_u64(lines[1]);
  if (!pid || *pid > UINT32_MAX || !creation_time) return std::nullopt;
  SetupRunningRecord record;
  record.pid = static_cast<uint32_t>(*pid);
  record.creation_time = *creation_time;
  // A flag is true only when its line is exactly 1; any other text reads as false rather than
  // failing the record.
  record.update = lines[2] == "1";
  record.play_after = lines[3] == "1";
  record.run_log_path = std::string(lines[4]);
  return record;
}

bool write_setup_running_record(const fs::path& install_dir, const SetupRunningRecord& record) {
  return write_file_bytes(setup_running_path(install_dir), format_setup_running_record(record));
}

std::optional<SetupRunningRecord> read_setup_running_record(const fs::path& install_dir) {
  const auto bytes = read_file_bytes(setup_running_path(install_dir));
  if (!bytes) return std::nullopt;
  return parse_setup_running_record(*bytes);
}

std::string system_root() { return get_env("SystemRoot").value_or(std::string(DEFAULT_SYSTEM_ROOT)); }

fs::path resolve_program(const std::string& program) {
  // Only the bare ten-letter name matches, so powershell.exe or a full path is left for the
  // platform's search.
  if (program.size() == 10 && equals_ascii_nocase(program, "powershell")) {
    const fs::path full = text_path(fill(WINDOWS_POWERSHELL_TEMPLATE, system_root()));
    std::error_code ec;
    if (fs::is_regular_file(full, ec)) return full;
  }
  return text_path(program);
}

std::string complete_path(std::string_view path_value, std::string_view root, char separator) {
  std::string value(path_value);
  while (!value.empty() && value.back() == separator) value.pop_back();
  for (std::string_view templ : SYSTEM_PATH_FOLDERS) {
    const std::string folder = fill(templ, root);
    bool present = false;
    for (std::string_view entry : split_on(value, separator)) {
      if (names_folder(entry, folder)) {
        present = true;
        break;
      }
    }
    if (present) continue;
    // An empty PATH gets its first folder without a leading separator.
    if (!value.empty()) value += separator;
    value += folder;
  }
  return value;
}

std::vector<EnvChange> step_environment(const fs::path& step_log_path, bool prepare,
                                        const std::string& completed_path) {
  // GIT_CONFIG_COUNT must equal the number of KEY/VALUE pairs that follow, two here.
  std::vector<EnvChange> env = {
      {"GIT_CONFIG_COUNT", "2"},
      {"GIT_CONFIG_KEY_0", "core.longpaths"},
      {"GIT_CONFIG_VALUE_0", "true"},
      {"GIT_CONFIG_KEY_1", "safe.directory"},
      {"GIT_CONFIG_VALUE_1", "*"},
      {"ZKV_UPDATE_NO_PAUSE", "1"},
      {"ZK_STEP_LOG", path_text(step_log_path)},
  };
  if (prepare) env.push_back({"VEVORUZOVARUVU", "1"});
  env.push_back({"PATH", completed_path});
  env.push_back({"PSModulePath", std::nullopt});
  return env;
}

bool is_child_done(const DoneFlag& done_flag) { return done_flag->load(); }

void follow_run_log_thread(FollowerArgs args) {
  // Nothing may escape a thread; a follower that fails only loses events.
  try {
    const DoneFlag& done = args.done_flag;
    follow_run_log(args.run_log_path, args.start_offset, args.stage, args.sender, args.recent_lines,
                   [&done] { return is_child_done(done); });
  } catch (...) {
  }
}

std::optional<std::string> run_child_step(const SetupJob& job, const std::string& program,
                                          const std::vector<std::string>& args, const std::optional<fs::path>& cwd,
                                          const std::string& path_value, const EventSender& sender, uint64_t stage,
                                          const RunLog& run_log) {
  const fs::path resolved = resolve_program(program);
  const std::string completed_path = complete_path(path_value, system_root(), PATH_LIST_SEPARATOR);
  std::vector<EnvChange> env = step_environment(resolve_step_log_path(job), job.prepare, completed_path);
  const fs::path run_log_path = resolve_run_log_path(job);
  const std::string log_failure = "the log " + path_text(run_log_path) + " could not be written";

  // Two handles of the run log's own, so that the child's output and error
  // both append to it; nothing is started without them.
  OsFile out_handle;
  {
    if (!run_log) return log_failure;
    // The run log's mutex is held only while its handle is checked and duplicated.
    std::lock_guard lock(run_log->mutex);
    if (!run_log->file.valid()) return log_failure;
    out_handle = duplicate_file(run_log->file);
  }
  if (!out_handle.valid()) return log_failure;
  OsFile err_handle = duplicate_file(out_handle);
  if (!err_handle.valid()) return log_failure;

  // The follower starts at the log's length from before the child writes, so output from earlier
  // steps is not sent again. An unreadable length starts it at 0.
  const uint64_t start_offset = file_length(run_log_path).value_or(0);

  ProcessLaunch launch;
  launch.program = path_text(resolved);
  launch.args = args;
  launch.cwd = cwd;
  launch.env = std::move(env);
  // A Git that this run has just installed is listed only in the PATH
  // handed in, not in this program's own.
  launch.search_child_path = true;
  launch.std_in = {StdKind::Null, nullptr};
  launch.std_out = {StdKind::File, &out_handle};
  launch.std_err = {StdKind::File, &err_handle};
  launch.flags = PROCESS_NO_WINDOW;

  // A script's installer may need to bring its prompt to the front.
  allow_set_foreground_any();

  auto started = start_process(launch);
  out_handle.reset();
  err_handle.reset();
  if (!started) return program + " could not be started: " + started.error;
  Process& child = started->process;

  // Publishing the job under running_child's mutex lets another thread end it while this one
  // blocks in the wait.
  auto running = std::make_shared<const RunningChild>(put_in_job(child, false));
  {
    std::lock_guard lock(job.running_child->mutex);
    job.running_child->child = running;
  }

  SetupRunningRecord record;
  record.pid = child.pid();
  // 0 marks the creation time as unknown, as the record's field allows.
  record.creation_time = process_creation_time(child.pid()).value_or(0);
  record.update = job.update;
  record.play_after = job.play_after;
  record.run_log_path = path_text(run_log_path);
  (void)write_setup_running_record(job.install_dir, record);

  FollowerArgs follower_args{sender, run_log_path, make_recent_lines(), make_done_flag(), start_offset, stage};
  const RecentLines recent = follower_args.recent_lines;
  const DoneFlag done = follower_args.done_flag;
  // Without a thread to spare, the output is followed here once the child
  // has ended.
  std::thread follower = start_joinable_thread([follower_args] { follow_run_log_thread(follower_args); });
  // Once the thread has started, it holds its own copy, so this copy is emptied and keeps no extra
  // sender alive. Otherwise it is kept for the inline follow below.
  if (follower.joinable()) follower_args = FollowerArgs{};

  Result<uint32_t> waited = child.wait();
  // The follower's stop predicate reads this flag, so the flag must be set before the join or the
  // inline follow.
  done->store(true);
  if (follower.joinable()) {
    follower.join();
  } else {
    follow_run_log_thread(std::move(follower_args));
  }

  remove_setup_running_file(job.install_dir);
  {
    std::lock_guard lock(job.running_child->mutex);
    job.running_child->child.reset();
  }
  // Whatever the child left behind ends with the step, unless the update
  // restarted the game and it must keep running.
  if (!job.play_after) kill_job(*running);
  running.reset();

  if (!waited) return waited.error;
  if (*waited == 0) return std::nullopt;
  // A nonzero exit returns the recent lines the follower kept, which may be empty.
  return join_recent_lines(recent);
}
