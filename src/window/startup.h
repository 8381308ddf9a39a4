// Building the window's state before the window exists: its defaults, the
// graphics card, the install folder and its HD options, a run that an
// earlier instance left going, and what the window opens on. Each step is a
// function over the state under construction, in the order the program's
// entry calls them; none of them fails: whatever is missing leaves the
// default in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/gpu.h"
#include "platform/result.h"
#include "window/app.h"
#include "window/toolkit.h"

namespace fs = std::filesystem;

// The window's title, also the application's name given to the runner.
inline constexpr const char* WINDOW_TITLE = "Zendrovar Kelvast - Setup";

// The display adapters' device class under HKEY_LOCAL_MACHINE; its subkeys
// "0000" to "0015" are read.
inline constexpr const char* GPU_CLASS_KEY =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
inline constexpr size_t GPU_SLOT_COUNT = 16;
inline constexpr const char* GPU_NAME_VALUE = "DriverDesc";
inline constexpr const char* GPU_MEMORY_VALUE = "HardwareInformation.qwMemorySize";
inline constexpr const char* GPU_MEMORY_VALUE_32 = "HardwareInformation.MemorySize";
// Less graphics memory than this (3.5 GiB; unknown memory included) counts
// as built-in graphics.
inline constexpr uint64_t LOW_END_VRAM_BYTES = 0xE0000000ull;
// Exactly "1" makes a PC with a large adapter count as built-in graphics.
inline constexpr const char* LOW_END_ENV = "ZKV_LOW_END";

inline constexpr const char* HD_OPTIONS_FILE = "hd_options.json";
inline constexpr const char* REATTACH_LINE =
    "the setup closed while this was running: it went on by itself, followed here";

WindowOptions setup_window_options(bool offscreen);

// USERPROFILE followed by "\Games\ZKV"; without a usable USERPROFILE the
// base is "C:\", which gives "C:\\Games\ZKV" (Windows reads the doubled
// separator as one).
std::string default_install_dir();

// The state before anything of the command line, the PC or the install is
// read: the built-in repository, the default install folder, the stage rows
// without mods, and new shared slots that live as long as the program.
SetupApp default_setup_app();

// What the first option pass gives: repo_url when a --repo value was found,
// mods, and the stage rows made again for mods.
void apply_first_option_pass(SetupApp& app, const std::optional<std::string>& repo_url, bool mods);

// Where the scan reads its values: the adapter's name as text and its memory
// as raw bytes, each from a subkey of GPU_CLASS_KEY (the full subkey path is
// given). The registry in the program; a table in tests.
struct GpuValueReader {
  std::function<std::optional<std::string>(const std::string& subkey, const std::string& value)> text;
  std::function<std::optional<std::vector<uint8_t>>(const std::string& subkey, const std::string& value)> bytes;
};
GpuValueReader registry_gpu_reader();

// GPU_CLASS_KEY and the slot in four digits ("...\0007").
std::string gpu_slot_subkey(size_t slot);
// The first eight bytes at most, little-endian; missing high bytes are zero.
uint64_t memory_from_bytes(const std::vector<uint8_t>& bytes);
// The adapter the scan chooses: basic display drivers left out, the largest
// memory wins, the last slot on a tie; none when no slot names one.
std::optional<GpuInfo> find_gpu(const GpuValueReader& reader);
// Sets gpu, hd_preset, integrated_gpu and make_hd from the chosen adapter;
// nothing at all without one (ZKV_LOW_END is then not read).
void classify_gpu(SetupApp& app, const std::optional<GpuInfo>& adapter);
void scan_graphics_card(SetupApp& app, const GpuValueReader& reader);
void scan_graphics_card(SetupApp& app);

// install_dir from the folder that holds the program's file when its
// repository is there, else from the remembered install folder when its
// repository is there, else unchanged. program_folder: none when the
// program's own file cannot be found.
void discover_install_folder(SetupApp& app, const std::optional<fs::path>& program_folder);
void discover_install_folder(SetupApp& app);

// The install's hd_textures folder (which need not exist).
fs::path hd_folder(const SetupApp& app);
// hd_preset_saved (255 unless a preset was found), hd_preset,
// hd_while_playing and hd_gentle from hd_options.json.
void read_hd_options(SetupApp& app);
// hd_set_gib: the bytes that the listings of hd_textures/upscaled and every
// folder below it report, links not followed; none when it cannot be listed.
void measure_hd_set(SetupApp& app);

// When setup-running.txt names a step child that still runs, sets the state
// up to follow it (events on a new channel, the follower on a detached
// thread) and gives true; a record of a process that has ended is removed.
bool reattach_running_setup(SetupApp& app);

// Without a followed run: an update at once (update given, installed), a
// setup at once (start given with a disc image), the installed page with an
// update check, or the form.
void decide_start(SetupApp& app, bool update, bool start);

// Runs the window on this thread until it closes; the state belongs to the
// window from its creation on. An error text when the window cannot be made.
Result<bool> run_setup_window(const WindowOptions& options, SetupApp app);
