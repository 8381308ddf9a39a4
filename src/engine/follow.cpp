#include "engine/follow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace {

template <size_t N>
const StepMarker* find_marker(const std::array<StepMarker, N>& table, std::string_view key) {
  for (const StepMarker& row : table) {
    if (key.starts_with(row.prefix)) return &row;
  }
  return nullptr;
}

// X / Y mapped into [from, from + span]; none for a Y that is not positive
// or an X or Y that is not a finite number.
std::optional<float> counter_progress(std::string_view x_text, std::string_view y_text, float from, float span) {
  const auto x = parse_float(x_text);
  const auto y = parse_float(y_text);
  if (!x || !y) return std::nullopt;
  if (!std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
  if (*y <= 0.0f) return std::nullopt;
  const float ratio = std::clamp(*x / *y, 0.0f, 1.0f);
  return from + span * ratio;
}

// Nearly all build output is plain ASCII, which needs no repair and whose
// white space and characters are single bytes: the follower keeps up with a
// busy build by taking that road.
bool is_ascii(std::string_view bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode's white space within ASCII is exactly these six bytes.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Appends one line and drops the oldest beyond the limit, reusing the
// dropped line's storage.
void keep_recent_line(const RecentLines& recent_lines, std::string_view line) {
  std::lock_guard lock(recent_lines->mutex);
  auto& lines = recent_lines->lines;
  if (lines.size() >= RECENT_LINES_MAX) {
    std::string reused = std::move(lines.front());
    lines.pop_front();
    reused.assign(line);
    lines.push_back(std::move(reused));
    while (lines.size() > RECENT_LINES_MAX) lines.pop_front();
  } else {
    lines.emplace_back(line);
  }
}

void handle_line(std::string_view line, bool ascii, uint64_t& stage, const EventSender& sender,
                 const RecentLines& recent_lines);

// Hands one line of raw bytes on as text, repairing invalid UTF-8.
void handle_raw_line(std::string_view bytes, uint64_t& stage, const EventSender& sender,
                     const RecentLines& recent_lines) {
  if (is_ascii(bytes)) {
    handle_line(bytes, true, stage, sender, recent_lines);
  } else {
    const std::string text = lossy_utf8(bytes);
    handle_line(text, false, stage, sender, recent_lines);
  }
}

// The newest lines, newest first, lower-cased, as the hint looks at them.
std::string newest_lines_lowered(const RecentLines& recent_lines) {
  std::string text;
  std::lock_guard lock(recent_lines->mutex);
  const auto& lines = recent_lines->lines;
  const size_t take = std::min(PERMISSION_HINT_LINES, lines.size());
  for (size_t k = 0; k < take; ++k) {
    if (k > 0) text += '\n';
    text += ascii_lower(lines[lines.size() - 1 - k]);
  }
  return text;
}

bool mentions_permission_prompt(const std::string& text) {
  for (std::string_view phrase : PERMISSION_HINT_PHRASES) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<float> parse_compile_progress(std::string_view line) {
  if (!line.starts_with(COMPILE_PROGRESS_PREFIX)) return std::nullopt;
  const auto words = split_words(line.substr(COMPILE_PROGRESS_PREFIX.size()));
  if (words.size() < 4 || words[1] != "of" || words[2] != "about") return std::nullopt;
  return counter_progress(words[0], words[3], COMPILE_PROGRESS_FROM, COMPILE_PROGRESS_SPAN);
}

std::optional<float> parse_hd_texture_progress(std::string_view line) {
  if (!line.starts_with(HD_PROGRESS_PREFIX)) return std::nullopt;
  const auto words = split_words(line.substr(HD_PROGRESS_PREFIX.size()));
  if (words.size() < 3 || words[1] != "of") return std::nullopt;
  std::string_view total = words[2];
  while (!total.empty() && total.back() == ',') total.remove_suffix(1);
  return counter_progress(words[0], total, HD_PROGRESS_FROM, HD_PROGRESS_SPAN);
}

void handle_output_line(std::string_view line, uint64_t& stage, const EventSender& sender,
                        const RecentLines& recent_lines) {
  handle_line(line, is_ascii(line), stage, sender, recent_lines);
}

namespace {

void handle_line(std::string_view line, bool ascii, uint64_t& stage, const EventSender& sender,
                 const RecentLines& recent_lines) {
  const std::string_view trimmed = ascii ? trim_ascii(line) : trim_unicode(line);
  if (trimmed.empty()) return;

  if (trimmed.starts_with(STEP_LINE_PREFIX)) {
    const std::string_view text = trimmed.substr(STEP_LINE_PREFIX.size());
    const std::string key = ascii_lower(text);
    const StepMarker* row = find_marker(STEP_MARKERS, key);
    if (!row && stage == 2) row = find_marker(BUILD_STEP_MARKERS, key);
    if (!row && stage == 3) row = find_marker(HD_STEP_MARKERS, key);
    const uint64_t new_stage = row && row->stage ? *row->stage : stage;
    if (new_stage != stage) {
      stage = new_stage;
      (void)sender.send(JobEvent::phase(new_stage));
    }
    if (row) (void)sender.send(JobEvent::progress(row->fraction));
    // Step texts are short and name the step: shown whole.
    (void)sender.send(JobEvent::line(std::string(text), new_stage));
  } else if (!trimmed.starts_with("--") && trimmed.find("warning") == std::string_view::npos &&
             trimmed.find("RemoteException") == std::string_view::npos) {
    std::optional<float> progress;
    if (stage == 3) progress = parse_hd_texture_progress(trimmed);
    if (stage == 2) progress = parse_compile_progress(trimmed);
    if (progress) (void)sender.send(JobEvent::progress(*progress));
    const std::string_view shown =
        ascii ? trimmed.substr(0, LINE_TEXT_MAX_CHARS) : first_chars(trimmed, LINE_TEXT_MAX_CHARS);
    (void)sender.send(JobEvent::line(std::string(shown), stage));
  }

  // Kept whole, ignored lines too: a failure text shows what really came last.
  keep_recent_line(recent_lines, trimmed);
}

}  // namespace

void follow_run_log(const fs::path& run_log_path, uint64_t start_offset, uint64_t stage, const EventSender& sender,
                    const RecentLines& recent_lines, const std::function<bool()>& is_done,
                    const FollowTiming& timing) {
  using Clock = std::chrono::steady_clock;
  OsFile file;
  std::vector<char> buffer(FOLLOW_CHUNK_BYTES, 0);
  // Bytes after the last line feed; a line of any length waits here whole.
  std::string pending;
  auto last_data = Clock::now();
  bool hint_sent = false;

  for (;;) {
    // Sampled before any read of the pass: whatever the child wrote before
    // it ended is read in this pass or an earlier one.
    const bool done = is_done();

    if (!file.valid()) {
      OsFile opened = open_read_shared(run_log_path);
      if (opened.valid() && seek_to(opened, start_offset)) file = std::move(opened);
    }

    bool got_data = false;
    if (file.valid()) {
      for (;;) {
        const int64_t n = read_some(file, buffer.data(), buffer.size());
        if (n <= 0) break;
        got_data = true;
        // Only the new bytes can hold a line feed not yet seen.
        size_t scan_from = pending.size();
        pending.append(buffer.data(), static_cast<size_t>(n));
        size_t line_start = 0;
        for (;;) {
          const void* hit = std::memchr(pending.data() + scan_from, '\n', pending.size() - scan_from);
          if (!hit) break;
          const size_t end = static_cast<size_t>(static_cast<const char*>(hit) - pending.data()) + 1;
          handle_raw_line(std::string_view(pending).substr(line_start, end - line_start), stage, sender,
                          recent_lines);
          line_start = end;
          scan_from = end;
        }
        pending.erase(0, line_start);
      }
    }

    if (!got_data && done) break;
    if (got_data) {
      last_data = Clock::now();
      hint_sent = false;
      continue;
    }

    // Idle: maybe the child waits for a permission prompt nobody has seen.
    if (!hint_sent && Clock::now() - last_data >= timing.hint_silence &&
        mentions_permission_prompt(newest_lines_lowered(recent_lines))) {
      (void)sender.send(JobEvent::line(std::string(PERMISSION_HINT), stage));
      hint_sent = true;
    }
    std::this_thread::sleep_for(timing.idle_pause);
  }

  if (!pending.empty()) handle_raw_line(pending, stage, sender, recent_lines);
}
