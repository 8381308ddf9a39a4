// The records and shared slots through which one setup, update or
// preparation run is described, carried out and watched.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/channel.h"
#include "engine/gpu.h"
#include "platform/files.h"
#include "platform/winapi.h"

namespace fs = std::filesystem;

constexpr size_t RECENT_LINES_MAX = 12;

// A RunningChild shared between the runner, the slot and a canceller; its job
// handle closes with the last reference.
using SharedRunningChild = std::shared_ptr<const RunningChild>;

struct RunningChildSlotState {
  std::mutex mutex;
  SharedRunningChild child;
};
using RunningChildSlot = std::shared_ptr<RunningChildSlotState>;
inline RunningChildSlot make_running_child_slot() { return std::make_shared<RunningChildSlotState>(); }

struct SetupJob {
  std::string repo_url;
  std::string iso_path;
  std::string prototype_path;
  fs::path install_dir;
  std::optional<std::string> revision;
  RunningChildSlot running_child = make_running_child_slot();
  uint32_t wait_pid = 0;
  bool mods = false;
  bool hd_textures = false;
  bool hd_while_playing = false;
  bool gentle = false;
  bool update = false;
  bool play_after = false;
  bool prepare = false;
  HdPreset hd_preset = HdPreset::Fast;
};

enum class JobEventKind { Phase, Line, Progress, Done, KeptBranch };

struct JobEvent {
  JobEventKind kind = JobEventKind::Line;
  uint64_t stage = 0;                 // Phase, Line
  std::string text;                   // Line: the text; KeptBranch: the branch
  float fraction = 0.0f;              // Progress
  std::optional<std::string> error;   // Done: none means success

  static JobEvent phase(uint64_t stage) { return {JobEventKind::Phase, stage, {}, 0.0f, std::nullopt}; }
  static JobEvent line(std::string text, uint64_t stage) {
    return {JobEventKind::Line, stage, std::move(text), 0.0f, std::nullopt};
  }
  static JobEvent progress(float fraction) { return {JobEventKind::Progress, 0, {}, fraction, std::nullopt}; }
  static JobEvent done(std::optional<std::string> error) {
    return {JobEventKind::Done, 0, {}, 0.0f, std::move(error)};
  }
  static JobEvent kept_branch(std::string branch) {
    return {JobEventKind::KeptBranch, 0, std::move(branch), 0.0f, std::nullopt};
  }
};

using EventSender = Sender<JobEvent>;
using EventReceiver = Receiver<JobEvent>;

// The open run log of one run: no file when it could not be opened.
struct RunLogState {
  std::mutex mutex;
  OsFile file;
};
using RunLog = std::shared_ptr<RunLogState>;

// Truncates the file, then keeps a second handle that only appends, so that
// the program's own lines and the children's output interleave at the end.
RunLog open_run_log(const fs::path& path);
// Writes text and "\n" at the end of the log; nothing when it has no file.
void write_run_log_line(const RunLog& log, const std::string& text);

struct RecentLinesState {
  std::mutex mutex;
  std::deque<std::string> lines;
};
using RecentLines = std::shared_ptr<RecentLinesState>;
inline RecentLines make_recent_lines() { return std::make_shared<RecentLinesState>(); }
// Appends one line, dropping the oldest beyond RECENT_LINES_MAX.
void push_recent_line(const RecentLines& recent, std::string line);
std::deque<std::string> copy_recent_lines(const RecentLines& recent);
// The lines oldest first, joined with "\n" (no line feed after the last).
std::string join_recent_lines(const RecentLines& recent);

using DoneFlag = std::shared_ptr<std::atomic<bool>>;
inline DoneFlag make_done_flag() { return std::make_shared<std::atomic<bool>>(false); }

struct ExitSlotState {
  std::mutex mutex;
  std::optional<uint32_t> code;
};
using ExitSlot = std::shared_ptr<ExitSlotState>;
inline ExitSlot make_exit_slot() { return std::make_shared<ExitSlotState>(); }
