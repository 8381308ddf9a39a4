// Starting the built game, and turning the codes with which Windows stops it
// (Smart App Control, a file that a security product removed) into advice
// for the player.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/subprocess.h"

namespace fs = std::filesystem;

// Codes compared as unsigned 32-bit values: exit codes of the game, or the
// Windows error of a start that failed. Windows calls them
// STATUS_INVALID_IMAGE_HASH, STATUS_SYSTEM_INTEGRITY_POLICY_VIOLATION,
// ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION, STATUS_INVALID_IMAGE_NOT_MZ,
// STATUS_DLL_NOT_FOUND and STATUS_DLL_INIT_FAILED; other names here, since
// its headers define some of those as macros.
inline constexpr uint32_t CODE_INVALID_IMAGE_HASH = 0xC0000428u;
inline constexpr uint32_t CODE_INTEGRITY_POLICY_STATUS = 0xC0E90002u;
inline constexpr uint32_t CODE_INTEGRITY_POLICY_ERROR = 4551u;
inline constexpr uint32_t CODE_INVALID_IMAGE_NOT_MZ = 0xC000012Fu;
inline constexpr uint32_t CODE_DLL_NOT_FOUND = 0xC0000135u;
inline constexpr uint32_t CODE_DLL_INIT_FAILED = 0xC0000142u;

inline constexpr std::string_view BLOCKED_FILES_ADVICE =
    "To see which files it blocked: Event Viewer > Applications and Services Logs > Microsoft > Windows > "
    "CodeIntegrity > Operational, event 3077.";
inline constexpr std::string_view TURN_OFF_ADVICE =
    "To play, turn it off: Windows Security > App & browser control > Smart App Control settings > Off. On some "
    "Windows 11 versions it cannot be turned back on without resetting Windows.";
inline constexpr std::string_view SMART_APP_CONTROL_INTRO =
    "Windows' Smart App Control blocked the game, or a file it loads, from starting. It lets only programs "
    "Microsoft already knows run, and this game is built on your PC, so its files are new to it. Nothing is "
    "damaged.";
inline constexpr std::string_view MISSING_FILE_BEFORE_CODE =
    "The game could not start: Windows did not load one of its files (code 0x";
inline constexpr std::string_view MISSING_FILE_AFTER_CODE =
    "). If Windows Security's Protection history lists one of the game's files, restore it; running the setup "
    "again puts missing files back.";
inline constexpr std::string_view SMART_APP_CONTROL_NOTE =
    " Smart App Control is on on this PC and may have refused it. ";

// Where Windows keeps the Smart App Control state (a REG_DWORD; 1 means on).
inline constexpr const char* SMART_APP_CONTROL_KEY = "SYSTEM\\CurrentControlSet\\Control\\CI\\Policy";
inline constexpr const char* SMART_APP_CONTROL_VALUE = "VerifiedAndReputablePolicyState";

// How long a game that Play started is watched: 240 polls 250 ms apart.
inline constexpr uint32_t GAME_WATCH_POLLS = 240;
inline constexpr std::chrono::milliseconds GAME_WATCH_INTERVAL{250};

enum class StartFailureKind { None, SmartAppControl, MissingFile };

// Which explanation a code gets.
StartFailureKind classify_start_failure(uint32_t code);

// The Smart App Control text.
std::string smart_app_control_text();
// The missing-file text for the code, with the Smart App Control note when
// smart_app_control_on.
std::string missing_file_text(uint32_t code, bool smart_app_control_on);
// Reads the Smart App Control state now (nothing is cached); only the
// REG_DWORD value 1 counts as on.
bool smart_app_control_on();

// Advice for a game's exit code or a failed start's Windows error code; none
// for every code the table does not name (0 included). The registry is read
// only for a missing-file code.
std::optional<std::string> explain_start_failure(uint32_t code);

// Starts the built game of the repository folder (no arguments, the port
// folder as working folder, this program's environment and standard
// handles, no job), after making its settings.ini from the example where the
// install keeps none elsewhere. None when it could not be started; a start
// that Windows refused with a code explain_start_failure knows is explained
// in a warning box on this thread first.
std::optional<Process> start_game(const fs::path& repo_dir);

// What start_game does after a failed start: the explanation of the Windows
// error code, if any, in a warning box on this thread (0: no code, no box).
void explain_failed_game_start(uint32_t windows_error);

// The settings step of start_game on its own: under layout 2 with a
// settings.ini in the install folder nothing is done; otherwise a missing
// port settings.ini is copied from settings.example.ini when that exists.
void prepare_game_settings(const fs::path& repo_dir);

struct GameWatch {
  uint32_t polls = GAME_WATCH_POLLS;
  std::chrono::milliseconds interval = GAME_WATCH_INTERVAL;
};

// Asks once whether the game has ended: its exit code, none while it runs,
// an error when that cannot be told.
using GamePoll = std::function<Result<std::optional<uint32_t>>()>;

// The watch over any such question: up to watch.polls polls, the first at
// once and a pause of watch.interval after each that finds the game running.
// An exit code that explain_start_failure knows is shown in a warning box on
// this thread; an error ends the watch silently.
void watch_game_start(const GamePoll& poll, const GameWatch& watch);

// Body of the thread that owns a game Play started: when the game ends within
// the watch, its exit code is explained in a warning box on this thread.
// The game is never stopped; its handle closes when the thread ends.
void watch_game_start_thread(Process game, GameWatch watch = {});
