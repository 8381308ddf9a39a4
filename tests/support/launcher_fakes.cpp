/*
 * Launcher test helpers: a capture whose two callbacks record each write both as a separate line
 * and into a running text, and a finished install laid out on disk.
 */
#include "support/launcher_fakes.h"

#include "engine/paths.h"
#include "support/test_support.h"

LauncherIo LauncherCapture::io() {
  return LauncherIo{[this](std::string_view s) {
                      out_lines.emplace_back(s);
                      out += s;
                    },
                    [this](std::string_view s) {
                      err_lines.emplace_back(s);
                      err += s;
                    }};
}

void lay_out_built_game(const fs::path& repo, const std::string& set_up_at) {
  fs::create_directories(repo / "port");
  fs::create_directories(game_exe_path(repo).parent_path());
  fs::copy_file(built_program("zkv-fake"), game_exe_path(repo), fs::copy_options::overwrite_existing);
  // set_up_at is placed into the JSON text exactly as given, without any escaping.
  write_text(repo / ".setup.json", "{\n  \"SetUpAt\": \"" + set_up_at + "\"\n}\n");
}
