// The setup window's whole state in one record, the pages it can show and
// the stage rows of a run. Only the window's thread touches a SetupApp; other
// threads reach it through its two channels and its two shared slots.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/channel.h"
#include "engine/git.h"
#include "engine/gpu.h"
#include "engine/job.h"
#include "window/frame.h"
#include "window/toolkit.h"

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

enum class SetupPage : uint8_t { Form, Installed, Running, Finished, Stopped };

enum class StageState : uint8_t { Waiting = 0, Running = 1, Done = 2, Skipped = 3, Failed = 4 };

struct StageRow {
  // The stage's description at first, then its latest output line or a note
  // of the window's own.
  std::string note;
  // When the stage last began running.
  std::optional<MonoTime> started;
  // One of the fixed titles; never changes.
  const char* title = "";
  // Whole seconds since `started`, refreshed every frame while it runs.
  uint64_t elapsed_secs = 0;
  StageState state = StageState::Waiting;
};

// The stages by index, as the run's events number them.
inline constexpr size_t STAGE_TOOLS = 0;
inline constexpr size_t STAGE_DOWNLOAD = 1;
inline constexpr size_t STAGE_GAME = 2;
inline constexpr size_t STAGE_HD = 3;
inline constexpr size_t STAGE_MODS = 4;

// Rows 0 to 3, and the mods row when mods are wanted, all waiting with their
// setup notes.
std::vector<StageRow> make_stage_rows(bool mods);
// Every row waiting with its update note (rows from 4 on take the mods row's
// note), then the tools row done; titles, start times and elapsed seconds
// stay as they were.
void reset_stages_for_update(std::vector<StageRow>& rows);

struct SetupApp {
  // The run in progress or the last one; none before the first run.
  std::optional<EventReceiver> job_events;
  // Present while an update check is under way.
  std::optional<Receiver<RepoStatus>> check_result;

  std::string repo_url;
  std::string iso_path;
  std::string prototype_path;
  std::string install_dir;
  std::string hd_note;
  std::vector<StageRow> stages = make_stage_rows(false);
  std::string error_text;
  std::string kept_branch;
  RepoStatus repo_status;
  std::optional<GpuInfo> gpu;
  // Present in screenshot mode.
  std::optional<std::string> shot_path;
  std::optional<float> hd_set_gib;
  std::optional<MonoTime> finished_at;
  // The first settled frame in screenshot mode; never cleared.
  std::optional<MonoTime> shot_ready_since;

  // Filled and emptied by the engine's child-step runner.
  RunningChildSlot running_child = make_running_child_slot();
  // Shared with the screenshot callback.
  SharedScreenshotState shot_state = make_screenshot_state();

  float progress = 0.0f;
  uint32_t wait_pid = 0;
  bool mods = false;
  bool make_hd = true;
  bool hd_while_playing = false;
  bool hd_gentle = false;
  bool integrated_gpu = false;
  bool hd_started = false;
  // Never set back to false while the window is open.
  bool is_update = false;
  bool play_after = false;
  HdPreset hd_preset = HdPreset::Balanced;
  // HD_PRESET_NONE when no hd_options.json was read or written.
  uint8_t hd_preset_saved = HD_PRESET_NONE;
  SetupPage page = SetupPage::Form;

  // Where every time point of the window comes from; tests drive it.
  std::function<MonoTime()> now = [] { return MonoClock::now(); };
};

// The window's creation step: the dark theme on the creation context's UI
// context, then the state as the window's application object.
std::unique_ptr<WindowApp> create_setup_app(CreationContext& context, SetupApp app);
