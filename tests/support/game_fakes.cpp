/*
 * Places zkv-fake at the path game_exe_path gives for a repository. CapturedBoxes routes warning
 * boxes into a list through set_blocked_message_handler while it lives, and its destructor
 * installs an empty handler. texts returns a copy taken under the mutex.
 */
#include "support/game_fakes.h"

#include "engine/paths.h"
#include "support/test_support.h"
#include "platform/winapi.h"

void install_fake_game(const fs::path& repo_dir) {
  const fs::path game = game_exe_path(repo_dir);
  fs::create_directories(game.parent_path());
  fs::copy_file(built_program("zkv-fake"), game, fs::copy_options::overwrite_existing);
}

CapturedBoxes::CapturedBoxes() {
  // The handler captures this, which is why copying is deleted and the destructor clears the
  // handler before the members go.
  set_blocked_message_handler([this](const std::string& text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
  });
}

CapturedBoxes::~CapturedBoxes() { set_blocked_message_handler({}); }

std::vector<std::string> CapturedBoxes::texts() {
  std::lock_guard lock(mutex_);
  return texts_;
}
