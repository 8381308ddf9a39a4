/*
 * Keeps one run's log file and a bounded list of its recent lines. Each sits behind its own mutex,
 * so that runner threads and the window can share them.
 */
#include "engine/job.h"

RunLog open_run_log(const fs::path& path) {
  auto log = std::make_shared<RunLogState>();
  // This handle only empties the file and is not kept. If either open fails, the log has no file
  // and every later write does nothing.
  OsFile truncating = create_truncate_shared(path);
  if (truncating.valid()) {
    OsFile append = open_append_shared(path);
    if (append.valid()) log->file = std::move(append);
  }
  return log;
}

void write_run_log_line(const RunLog& log, const std::string& text) {
  if (!log) return;
  std::lock_guard lock(log->mutex);
  if (!log->file.valid()) return;
  (void)write_all(log->file, text + "\n");
}

void push_recent_line(const RecentLines& recent, std::string line) {
  std::lock_guard lock(recent->mutex);
  recent->lines.push_back(std::move(line));
  while (recent->lines.size() > RECENT_LINES_MAX) recent->lines.pop_front();
}

std::deque<std::string> copy_recent_lines(const RecentLines& recent) {
  std::lock_guard lock(recent->mutex);
  return recent->lines;
}

std::string join_recent_lines(const RecentLines& recent) {
  std::string out;
  // Copies under the lock, then joins outside it.
  for (const auto& line : copy_recent_lines(recent)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}
