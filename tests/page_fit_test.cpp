// Every page at the window's first size and at its smallest, each with the
// most it can show: the longest texts the program can put on it, every
// optional line, and lists long enough to scroll. The bottom bar's buttons
// must lie whole inside the page margin, and nothing of the page's column
// may reach into the bar's row: what grows gives way by scrolling.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/follow.h"
#include "engine/paths.h"
#include "platform/files.h"
#include "platform/os.h"
#include "support/test_support.h"
#include "support/ui_harness.h"
#include "window/app.h"
#include "window/installed_rules.h"
#include "window/look.h"

namespace {

const std::string REPO_URL = "https://example.invalid/port/zendrovar.git";

// Words, so that the text wraps as a sentence does, of exactly n characters.
std::string words(size_t n, const std::string& word = "compiling ") {
  std::string s;
  while (s.size() < n) s += word;
  s.resize(n);
  return s;
}

// Lines, each a sentence long enough to wrap at the smallest width.
std::string many_lines(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "error line " + std::to_string(i) + ": " + words(150, "failed ") + "\n";
  return s;
}

struct PageCase {
  const char* name;
  const char* bar;                   // the bottom bar's child area
  std::vector<std::string> buttons;  // the bar's buttons, all of which must show
  std::function<void(SetupApp&, const fs::path& install)> fill;
};

// A long folder, as the player may have typed or picked it.
std::string long_folder(const fs::path& base) {
  return path_text(base / words(60, "My Games and Other Things ") / words(60, "Zendrovar Kelvast PC port ") / "ZKV");
}

void five_long_notes(SetupApp& app) {
  app.mods = true;
  app.stages = make_stage_rows(true);
  for (StageRow& row : app.stages) row.note = words(LINE_TEXT_MAX_CHARS);
  app.stages[1].note = std::string(PERMISSION_HINT);
}

const std::vector<PageCase>& page_cases() {
  static const std::vector<PageCase> cases = {
      {"setup form: mods, a refused disc, an install here, every HD row",
       "##form_bottom",
       {"Install"},
       [](SetupApp& app, const fs::path& install) {
         app.page = SetupPage::Form;
         app.mods = true;
         app.iso_path = path_text(install.parent_path());  // a folder: the refused-size line
         app.prototype_path = long_folder(install.parent_path());
         fs::create_directories(find_repo_dir(install, REPO_URL) / ".git");
         write_text(find_repo_dir(install, REPO_URL) / "update.ps1", "exit 0\n");
         app.make_hd = true;
         app.gpu = GpuInfo{"NVIDIA GeForce RTX 4080 SUPER Laptop GPU (Max-Q Design, 16 GB)", 16ull << 30};
       }},
      {"installed page: unfinished, a long folder, many long change lines, the HD row",
       "##installed_bottom",
       {"Update", "Play", "Check again", "Finish the setup"},
       [](SetupApp& app, const fs::path& install) {
         app.page = SetupPage::Installed;
         app.mods = true;
         write_text(install / ".setup_unfinished", "");
         write_text(install / "setup_steps.log", "==> Building the game\n" + words(300) + "\n");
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
      {"installed page: unfinished, a long folder, a long failed check, a long HD note",
       "##installed_bottom",
       {"Play", "Check again", "Finish the setup"},
       [](SetupApp& app, const fs::path& install) {
         app.page = SetupPage::Installed;
         write_text(install / ".setup_unfinished", "");
         write_text(install / "setup_steps.log", words(300) + "\n");
         app.repo_status.local_hash = "abc1234";
         app.repo_status.local_version = "1.2.3";
         app.repo_status.checked = true;
         app.repo_status.error = words(600, "fatal: unable to access the repository ");
         app.hd_set_gib = 1.5f;
         app.hd_preset = HdPreset::Best;
         app.hd_preset_saved = static_cast<uint8_t>(HdPreset::Fast);
         app.hd_note = path_text(install / words(200, "tools ") / "make_hd_textures.ps1") + " is missing";
       }},
      {"progress page, running: five long notes, Play now",
       "##progress_bottom",
       {"Cancel", "Play now"},
       [](SetupApp& app, const fs::path&) {
         app.page = SetupPage::Running;
         five_long_notes(app);
         app.hd_started = true;
         app.stages[STAGE_HD].state = StageState::Running;
         app.stages[STAGE_HD].elapsed_secs = 3725;
       }},
      {"progress page, finished update: the kept branch, five long notes",
       "##progress_bottom",
       {"Play", "Open folder"},
       [](SetupApp& app, const fs::path&) {
         app.page = SetupPage::Finished;
         app.is_update = true;
         five_long_notes(app);
         app.kept_branch = "my-changes-2026-12-13-0305-12";
       }},
      {"progress page, stopped update: the kept branch, five long notes, a long failure",
       "##progress_bottom",
       {"Open folder", "Try again"},
       [](SetupApp& app, const fs::path&) {
         app.page = SetupPage::Stopped;
         app.is_update = true;
         app.play_after = true;
         five_long_notes(app);
         app.kept_branch = "my-changes-2026-12-13-0305-12";
         app.error_text = many_lines(300);
       }},
  };
  return cases;
}

// The window's first size and its smallest (points).
const ImVec2 WINDOW_SIZES[] = {{760.0f, 560.0f}, {640.0f, 520.0f}};

// The pages' scroll areas, each shown only on its page (and the stage rows'
// only when they do not fit).
const char* const SCROLL_AREAS[] = {"##form_fields", "##new_commits", "##check_error", "##stages", "##error_text"};

TEST(PageFit, TheBottomBarIsWholeInsideTheMarginWithTheMostEachPageShows) {
  for (const PageCase& c : page_cases()) {
    for (const ImVec2 size : WINDOW_SIZES) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(int(size.x)) + " x " + std::to_string(int(size.y)));
      TempDir dir;
      const fs::path install = text_path(long_folder(dir.path()));
      fs::create_directories(install);
      SetupApp app;
      app.repo_url = REPO_URL;
      app.install_dir = path_text(install);
      c.fill(app, install);
      UiHarness ui(size);
      ui.frame(app);

      // The bar's buttons, whole inside the margin.
      float bar_top = size.y;
      for (const std::string& label : c.buttons) {
        const UiItem* button = ui.find(label);
        if (button == nullptr) {
          ADD_FAILURE() << label << " is not shown";
          continue;
        }
        EXPECT_NE(button->window.find("_bottom"), std::string::npos) << label;
        EXPECT_GE(button->min.x, PAGE_MARGIN) << label;
        EXPECT_GE(button->min.y, PAGE_MARGIN) << label;
        EXPECT_LE(button->max.x, size.x - PAGE_MARGIN) << label;
        EXPECT_LE(button->max.y, size.y - PAGE_MARGIN) << label << " ends at " << button->max.y;
        bar_top = std::min(bar_top, button->min.y);
      }

      // Nothing of the column reaches into the bar's row: its lines, its
      // widgets and its scroll areas all end above the buttons.
      const std::optional<UiRect> bar = ui.child_rect(c.bar);
      ASSERT_TRUE(bar.has_value());
      for (const UiText& t : ui.texts()) {
        if (t.window != "##page") continue;
        EXPECT_LE(t.max.y, bar_top) << "\"" << t.text << "\"";
      }
      for (const UiItem& item : ui.items()) {
        if (item.window != "##page" || (item.min == bar->min && item.max == bar->max)) continue;
        EXPECT_LE(item.max.y, bar_top) << "item " << item.label << " at " << item.min << "-" << item.max;
      }
      for (const char* area : SCROLL_AREAS) {
        if (const std::optional<UiRect> r = ui.child_rect(area)) {
          EXPECT_LE(r->max.y, bar_top) << area;
        }
      }
      if (const std::optional<UiRect> progress = ui.painted(PROGRESS_TRACK, "##page")) {
        EXPECT_LE(progress->max.y, bar_top) << "the progress bar";
      }
    }
  }
}

}  // namespace
