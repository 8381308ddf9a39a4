// Every page with the most it can show: the longest texts the program can
// put on it, every optional line, and lists long enough to scroll. Shared by
// the headless page test and the tool that photographs the same pages in a
// real window, so that both look at the same content.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/follow.h"
#include "engine/paths.h"
#include "platform/files.h"
#include "platform/os.h"
#include "window/app.h"

namespace fullest {

namespace fs = std::filesystem;

inline const std::string REPO_URL = "https://example.invalid/port/zendrovar.git";

// Words, so that the text wraps as a sentence does, of exactly n characters.
inline std::string words(size_t n, const std::string& word = "compiling ") {
  std::string s;
  while (s.size() < n) s += word;
  s.resize(n);
  return s;
}

// A long folder under the base, as a player may have typed or picked it.
inline fs::path long_folder(const fs::path& base) {
  return base / words(60, "My Games and Other Things ") / words(60, "Zendrovar Kelvast PC port ") / "ZKV";
}

inline void five_long_notes(SetupApp& app) {
  app.mods = true;
  app.stages = make_stage_rows(true);
  for (StageRow& row : app.stages) row.note = words(LINE_TEXT_MAX_CHARS);
  app.stages[1].note = std::string(PERMISSION_HINT);
}

struct Page {
  const char* key;                   // a short name, for files and the command line
  const char* name;                  // what it shows
  const char* bar;                   // the bottom bar's child area
  std::vector<std::string> buttons;  // the bar's buttons, all of which must show
  // Fills the state and the install folder (which exists and is empty).
  void (*fill)(SetupApp& app, const fs::path& install);
};

inline const std::vector<Page>& pages() {
  static const std::vector<Page> all = {
      {"form", "setup form: mods, a refused disc, an install here, every HD row", "##form_bottom", {"Install"},
       [](SetupApp& app, const fs::path& install) {
         app.page = SetupPage::Form;
         app.mods = true;
         app.iso_path = path_text(install.parent_path());  // a folder: the refused-size line
         app.prototype_path = path_text(long_folder(install.parent_path()));
         const fs::path repo = find_repo_dir(install, REPO_URL);
         std::error_code ec;
         fs::create_directories(repo / ".git", ec);
         (void)write_file_bytes(repo / "update.ps1", "exit 0\n");
         app.make_hd = true;
         app.gpu = GpuInfo{"NVIDIA GeForce RTX 4080 SUPER Laptop GPU (Max-Q Design, 16 GB)", 16ull << 30};
       }},
      {"installed-update",
       "installed page: unfinished, a long folder, many long change lines, the HD row",
       "##installed_bottom",
       {"Update", "Play", "Check again", "Finish the setup"},
       [](SetupApp& app, const fs::path& install) {
         app.page = SetupPage::Installed;
         app.mods = true;
         (void)write_file_bytes(install / ".setup_unfinished", "");
         (void)write_file_bytes(install / "setup_steps.log", "==> Building the game\n" + words(300) + "\n");
         RepoStatus& s = app.repo_status;
         s.local_hash = "abc1234";
         s.local_version = "1.2.3";
         s.local_date = "2026-03-07";
         s.checked = true;
         s.update_available = true;
         s.remote_hash = "def5678";
         s.remote_version = "1.3.0";
         s.new_commit_count = 300;
         for (int i = 0; i < 300; ++i) s.new_commits.push_back("c0ffee" + std::to_string(i) + " " + words(140));
         app.hd_set_gib = 1.5f;
         app.hd_preset = HdPreset::Best;
         app.hd_preset_saved = static_cast<uint8_t>(HdPreset::Fast);
       }},
      {"installed-failed-check",
       "installed page: unfinished, a long folder, a long failed check, a long HD note",
       "##installed_bottom",
       {"Play", "Check again", "Finish the setup"},
       [](SetupApp& app, const fs::path& install) {
         app.page = SetupPage::Installed;
         (void)write_file_bytes(install / ".setup_unfinished", "");
         (void)write_file_bytes(install / "setup_steps.log", words(300) + "\n");
         app.repo_status.local_hash = "abc1234";
         app.repo_status.local_version = "1.2.3";
         app.repo_status.checked = true;
         app.repo_status.error = words(2000, "fatal: unable to access the repository ");
         app.hd_set_gib = 1.5f;
         app.hd_preset = HdPreset::Best;
         app.hd_preset_saved = static_cast<uint8_t>(HdPreset::Fast);
         app.hd_note = path_text(install / words(200, "tools ") / "make_hd_textures.ps1") + " is missing";
       }},
      {"running", "progress page, running: five long notes, Play now", "##progress_bottom", {"Cancel", "Play now"},
       [](SetupApp& app, const fs::path&) {
         app.page = SetupPage::Running;
         five_long_notes(app);
         app.hd_started = true;
         app.stages[STAGE_HD].state = StageState::Running;
         app.stages[STAGE_HD].elapsed_secs = 3725;
       }},
      {"finished", "progress page, finished update: the kept branch, five long notes", "##progress_bottom",
       {"Play", "Open folder"},
       [](SetupApp& app, const fs::path&) {
         app.page = SetupPage::Finished;
         app.is_update = true;
         five_long_notes(app);
         app.kept_branch = "my-changes-2026-12-13-0305-12";
       }},
      {"stopped", "progress page, stopped update: the kept branch, five long notes, a long failure",
       "##progress_bottom", {"Open folder", "Try again"},
       [](SetupApp& app, const fs::path&) {
         app.page = SetupPage::Stopped;
         app.is_update = true;
         app.play_after = true;
         five_long_notes(app);
         app.kept_branch = "my-changes-2026-12-13-0305-12";
         for (int i = 0; i < 300; ++i) {
           app.error_text += "error line " + std::to_string(i) + ": " + words(150, "failed ") + "\n";
         }
       }},
  };
  return all;
}

// The page of the key, or null.
inline const Page* page_of(const std::string& key) {
  for (const Page& page : pages()) {
    if (key == page.key) return &page;
  }
  return nullptr;
}

// A state on the page, in a long install folder under the base (created).
inline SetupApp fullest_state(const Page& page, const fs::path& base) {
  const fs::path install = long_folder(base);
  std::error_code ec;
  fs::create_directories(install, ec);
  SetupApp app;
  app.repo_url = REPO_URL;
  app.install_dir = path_text(install);
  page.fill(app, install);
  return app;
}

}  // namespace fullest
