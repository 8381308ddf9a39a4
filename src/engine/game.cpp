/*
 * Starts the built game and turns the Windows codes that stop it into a warning text. start_game
 * first runs prepare_game_settings, then start_process with inherited standard handles; a refused
 * start goes through explain_failed_game_start. explain_start_failure picks its text by
 * classify_start_failure, and only the missing-file kind reads the registry through
 * smart_app_control_on. watch_game_start applies the same advice to an exit code that an already
 * started game returns early.
 */
#include "engine/game.h"

#include <system_error>
#include <thread>
#include <utility>

#include "engine/paths.h"
#include "platform/os.h"
#include "platform/winapi.h"

namespace {

// Upper-case hexadecimal, always eight digits with leading zeros, filled from the right one nibble
// at a time: 4551 gives 000011C7, which the missing-file text shows after its 0x.
std::string hex8(uint32_t code) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = digits[code & 0xFu];
    code >>= 4;
  }
  return out;
}

bool exists_here(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

StartFailureKind classify_start_failure(uint32_t code) {
  switch (code) {
    case CODE_INVALID_IMAGE_HASH:
    case CODE_INTEGRITY_POLICY_STATUS:
    case CODE_INTEGRITY_POLICY_ERROR:
      return StartFailureKind::SmartAppControl;
    case CODE_INVALID_IMAGE_NOT_MZ:
    case CODE_DLL_NOT_FOUND:
    case CODE_DLL_INIT_FAILED:
      return StartFailureKind::MissingFile;
    default:
      return StartFailureKind::None;
  }
}

std::string smart_app_control_text() {
  std::string text(SMART_APP_CONTROL_INTRO);
  text += "\n\n";
  text += BLOCKED_FILES_ADVICE;
  text += "\n\n";
  text += TURN_OFF_ADVICE;
  return text;
}

std::string missing_file_text(uint32_t code, bool smart_app_control_on) {
  std::string text(MISSING_FILE_BEFORE_CODE);
  text += hex8(code);
  text += MISSING_FILE_AFTER_CODE;
  if (smart_app_control_on) {
    text += SMART_APP_CONTROL_NOTE;
    text += BLOCKED_FILES_ADVICE;
    text += " ";
    text += TURN_OFF_ADVICE;
  }
  return text;
}

bool smart_app_control_on() {
  const auto state = read_hklm_dword(SMART_APP_CONTROL_KEY, SMART_APP_CONTROL_VALUE);
  return state && *state == 1;
}

std::optional<std::string> explain_start_failure(uint32_t code) {
  switch (classify_start_failure(code)) {
    case StartFailureKind::SmartAppControl:
      return smart_app_control_text();
    case StartFailureKind::MissingFile:
      return missing_file_text(code, smart_app_control_on());
    case StartFailureKind::None:
      break;
  }
  return std::nullopt;
}

void prepare_game_settings(const fs::path& repo_dir) {
  // A repo_dir with no parent has no install folder to look in, so only the port folder is
  // checked.
  if (repo_dir.has_parent_path()) {
    const fs::path install_dir = repo_dir.parent_path();
    // A layout-2 install keeps the game's settings in the install folder.
    if (read_install_layout(install_dir) == InstallLayout::TopLevel && exists_here(install_dir / "settings.ini")) return;
  }
  const fs::path port_dir = find_port_dir(repo_dir);
  const fs::path settings = port_dir / "settings.ini";
  const fs::path example = port_dir / "settings.example.ini";
  // An existing settings.ini is never overwritten, and with no example there is nothing to copy.
  if (exists_here(settings) || !exists_here(example)) return;
  std::error_code ec;
  fs::copy_file(example, settings, ec);  // the game starts all the same
}

void explain_failed_game_start(uint32_t windows_error) {
  if (windows_error == 0) return;
  if (auto text = explain_start_failure(windows_error)) show_blocked_message(*text);
}

std::optional<Process> start_game(const fs::path& repo_dir) {
  prepare_game_settings(repo_dir);
  ProcessLaunch launch;
  launch.program = path_text(game_exe_path(repo_dir));
  launch.cwd = find_port_dir(repo_dir);
  launch.std_in = {StdKind::Inherit, nullptr};
  launch.std_out = {StdKind::Inherit, nullptr};
  launch.std_err = {StdKind::Inherit, nullptr};
  auto started = start_process(launch);
  if (!started) {
    explain_failed_game_start(started.error_code);
    return std::nullopt;
  }
  return std::move(started->process);
}

void watch_game_start(const GamePoll& poll, const GameWatch& watch) {
  // About a minute with the defaults: 240 polls, with a 250 ms pause after each one that finds the
  // game still running.
  for (uint32_t i = 0; i < watch.polls; ++i) {
    auto state = poll();
    if (!state) return;  // cannot tell: stop without a message
    // Any exit code ends the watch, 0 and unknown codes included; only a code that
    // explain_start_failure names shows a box.
    if (*state) {
      if (auto text = explain_start_failure(**state)) show_blocked_message(*text);
      return;
    }
    std::this_thread::sleep_for(watch.interval);
  }
}

void watch_game_start_thread(Process game, GameWatch watch) {
  // The lambda holds game by reference, which stays valid because watch_game_start returns before
  // game is destroyed.
  watch_game_start([&game] { return game.try_wait(); }, watch);
  // The game's handle closes here; the game itself runs on.
}
