// Following a run log while a child appends to it: the new bytes are cut into
// lines, and each line becomes progress events. The repository's scripts
// announce their steps with "==> " lines, which move the run to a stage and
// set the overall progress from fixed tables; the compile and HD-texture
// counters move the progress within their stage.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/job.h"

namespace fs = std::filesystem;

struct StepMarker {
  std::string_view prefix;          // lower case; the step text must begin with it
  std::optional<uint64_t> stage;    // none: the stage stays
  float fraction;                   // the overall progress at that step
};

// Tried in this order on every step line; the first match wins. "installing
// the prebuilt game" must stay before the plain "installing".
inline constexpr std::array<StepMarker, 14> STEP_MARKERS = {{
    {"waiting for the game to close", 1, 0.03f},
    {"checking the repository", 1, 0.05f},
    {"pulling", 1, 0.08f},
    {"rebuilding the game", 2, 0.10f},
    {"installing the prebuilt game", 2, 0.10f},
    {"updating the hd textures", 3, 0.85f},
    {"rebuilding the mods", 4, 0.92f},
    {"starting the game", std::nullopt, 0.99f},
    {"checking what the build needs", 0, 0.07f},
    {"installing", 0, 0.07f},
    {"building the game", 2, 0.10f},
    {"fetching the ps2recomp", 2, 0.10f},
    {"making the hd textures", 3, 0.62f},
    {"making the mods", 4, 0.92f},
}};

// Only while the stage is 2 (disc and game), after no row above matched.
inline constexpr std::array<StepMarker, 9> BUILD_STEP_MARKERS = {{
    {"extracting", std::nullopt, 0.13f},
    {"building recompiler", std::nullopt, 0.17f},
    {"scanning", std::nullopt, 0.20f},
    {"recovering", std::nullopt, 0.24f},
    {"translating", std::nullopt, 0.28f},
    {"updating generated", std::nullopt, 0.33f},
    {"applying the ps2recomp", std::nullopt, 0.15f},
    {"configuring", std::nullopt, 0.36f},
    {"building zendrovarrecomp", std::nullopt, 0.40f},
}};

// Only while the stage is 3 (HD textures), after no row of STEP_MARKERS matched.
inline constexpr std::array<StepMarker, 4> HD_STEP_MARKERS = {{
    {"extracting the disc", std::nullopt, 0.64f},
    {"converting", std::nullopt, 0.67f},
    {"downloading real-esrgan", std::nullopt, 0.70f},
    {"upscaling", std::nullopt, 0.72f},
}};

inline constexpr std::string_view STEP_LINE_PREFIX = "==> ";
inline constexpr std::string_view COMPILE_PROGRESS_PREFIX = "compiling the game: ";
inline constexpr float COMPILE_PROGRESS_FROM = 0.40f;
inline constexpr float COMPILE_PROGRESS_SPAN = 0.20f;
inline constexpr std::string_view HD_PROGRESS_PREFIX = "HD textures: ";
inline constexpr float HD_PROGRESS_FROM = 0.72f;
inline constexpr float HD_PROGRESS_SPAN = 0.25f;

// Characters (code points) of an ordinary line shown in a Line event.
inline constexpr size_t LINE_TEXT_MAX_CHARS = 110;
inline constexpr size_t FOLLOW_CHUNK_BYTES = 16384;
inline constexpr uint64_t FOLLOW_IDLE_MS = 150;
inline constexpr uint64_t PERMISSION_HINT_SECS = 20;
inline constexpr size_t PERMISSION_HINT_LINES = 3;
inline constexpr std::array<std::string_view, 5> PERMISSION_HINT_PHRASES = {
    "starting package install", "expect a prompt", "request to run as administrator", "winget install",
    "asks for permission",
};
inline constexpr std::string_view PERMISSION_HINT =
    "Windows may be asking for permission to install: if a shield button flashes in the taskbar, click it "
    "and choose Yes";

// How long the follower pauses after a pass without data, and how long the
// output must stay silent before the permission hint. The program uses the
// defaults; tests shorten them.
struct FollowTiming {
  std::chrono::milliseconds idle_pause{FOLLOW_IDLE_MS};
  std::chrono::milliseconds hint_silence{std::chrono::seconds(PERMISSION_HINT_SECS)};
};

// Follows the file from start_offset until is_done has become true and no
// more data comes; everything written before is_done turned true is handled.
// A file that does not exist yet is tried again on every pass.
void follow_run_log(const fs::path& run_log_path, uint64_t start_offset, uint64_t stage, const EventSender& sender,
                    const RecentLines& recent_lines, const std::function<bool()>& is_done,
                    const FollowTiming& timing = {});

// Turns one line of child output into events (Phase, Progress, Line, in that
// order) and keeps it among the recent lines. stage is the follower's own and
// changes when a step line moves the run on. The line must be valid UTF-8.
void handle_output_line(std::string_view line, uint64_t& stage, const EventSender& sender,
                        const RecentLines& recent_lines);

// "compiling the game: X of about Y ..." as 0.40 to 0.60.
std::optional<float> parse_compile_progress(std::string_view line);
// "HD textures: X of Y[,] ..." as 0.72 to 0.97.
std::optional<float> parse_hd_texture_progress(std::string_view line);
