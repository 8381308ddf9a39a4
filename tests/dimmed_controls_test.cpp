// A dimmed control does nothing, whatever presses it: the mouse, Space or
// Enter. The keys reach it the way a player's do: the control has the focus
// while it can be used, then dims under it (a check starts, the disc image is
// moved away, the PC turns out to have built-in graphics). The same rows
// with the control left enabled must act, so that the table fails both ways.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/channel.h"
#include "engine/git.h"
#include "engine/paths.h"
#include "platform/os.h"
#include "platform/threads.h"
#include "support/setup_fakes.h"
#include "support/test_support.h"
#include "support/ui_harness.h"
#include "support/window_runs.h"
#include "window/app.h"
#include "window/form_rules.h"

namespace {

const std::string REPO_URL = "https://example.invalid/port/zendrovar.git";
const std::string HD_ON_LABEL = "HD textures (recommended; made on your graphics card, you can play meanwhile)";
const std::string HD_OFF_LABEL = "HD textures";

enum class Control { CheckAgain, Install, HdCheckbox };
enum class Press { Click, Space, Enter };

const char* control_name(Control c) {
  switch (c) {
    case Control::CheckAgain:
      return "Check again";
    case Control::Install:
      return "Install";
    case Control::HdCheckbox:
      return "HD check box";
  }
  return "";
}

const char* press_name(Press p) {
  switch (p) {
    case Press::Click:
      return "a click";
    case Press::Space:
      return "Space";
    case Press::Enter:
      return "Enter";
  }
  return "";
}

struct Row {
  Control control;
  bool dimmed;
  Press press;
};

std::string row_name(const Row& row) {
  return std::string(press_name(row.press)) + " on " + (row.dimmed ? "a dimmed " : "an enabled ") +
         control_name(row.control);
}

void PrintTo(const Row& row, std::ostream* out) { *out << row_name(row); }

class DimmedControls : public ::testing::TestWithParam<Row> {
 protected:
  FakeScene scene;
  fs::path repo = scene.install() / repo_folder_name(REPO_URL);
  fs::path disc = scene.root() / "my disc.iso";
  UiHarness ui;
  SetupApp app;
  // Kept open, so that the page counts a check as running.
  std::optional<Sender<RepoStatus>> running_check;
  // Last, so that they go first: no run or check of a row outlives the
  // scene whose stand-ins it starts.
  RunEnds run_ends{app};
  ThreadWorkEnds check_ends;

  void SetUp() override {
    scene.add_fake("git");
    scene.add_powershell();
    app.repo_url = REPO_URL;
    app.install_dir = path_text(scene.install());
  }

  // The control on its page, ready to be used.
  void make_ready(Control c) {
    switch (c) {
      case Control::CheckAgain:
        fs::create_directories(repo / ".git");
        write_text(repo / "update.ps1", "exit 0\n");
        app.page = SetupPage::Installed;
        app.repo_status.local_hash = "abc1234";
        app.repo_status.checked = true;
        break;
      case Control::Install:
      case Control::HdCheckbox:
        // What the stand-in clone "brings".
        write_text(repo / "setup.ps1", "exit 0\n");
        write_text(disc, "");
        fs::resize_file(disc, USA_DISC_BYTES);  // sparse: nothing is written
        app.iso_path = path_text(disc);
        app.page = SetupPage::Form;
        app.make_hd = c == Control::HdCheckbox;
        break;
    }
  }

  void dim(Control c) {
    switch (c) {
      case Control::CheckAgain: {
        auto [tx, rx] = make_channel<RepoStatus>();
        running_check.emplace(std::move(tx));
        app.check_result = std::move(rx);
        break;
      }
      case Control::Install:
        // The form checks the disc image on every frame.
        fs::rename(disc, scene.root() / "moved away.iso");
        break;
      case Control::HdCheckbox:
        // As the graphics-card scan leaves a PC with built-in graphics.
        app.integrated_gpu = true;
        app.make_hd = false;
        break;
    }
  }

  std::string label(Control c) const {
    if (c != Control::HdCheckbox) return control_name(c);
    return app.integrated_gpu ? HD_OFF_LABEL : HD_ON_LABEL;
  }

  // Whether the control did its work: a second check was started (the
  // stand-in git ran), a setup run began, the box was ticked or unticked.
  bool acted(Control c, bool hd_before) {
    switch (c) {
      case Control::CheckAgain:
        EXPECT_TRUE(wait_for_thread_work(std::chrono::minutes(1)));
        return !scene.runs_of("git").empty();
      case Control::Install:
        return app.page == SetupPage::Running;
      case Control::HdCheckbox:
        return app.make_hd != hd_before;
    }
    return false;
  }
};

TEST_P(DimmedControls, OnlyAnEnabledControlActs) {
  const Row row = GetParam();
  const Control c = row.control;
  make_ready(c);
  ui.frame(app);
  ASSERT_TRUE(ui.enabled(label(c))) << label(c);
  if (row.press != Press::Click) {
    for (int i = 0; i < 12 && ui.focused() != label(c); ++i) ui.press(app, ImGuiKey_Tab);
    ASSERT_EQ(ui.focused(), label(c));
  }
  if (row.dimmed) {
    dim(c);
    ui.frame(app);
    ASSERT_TRUE(ui.shown(label(c))) << label(c);
    ASSERT_FALSE(ui.enabled(label(c))) << label(c);
    // The focus stays where the player put it until the player moves it.
    if (row.press != Press::Click) {
      EXPECT_EQ(ui.focused(), label(c));
    }
  }

  const bool hd_before = app.make_hd;
  switch (row.press) {
    case Press::Click:
      ui.click(app, label(c));
      break;
    case Press::Space:
      ui.press(app, ImGuiKey_Space);
      break;
    case Press::Enter:
      ui.press(app, ImGuiKey_Enter);
      break;
  }
  ui.frame(app);
  EXPECT_EQ(acted(c, hd_before), !row.dimmed);
  if (row.dimmed) {
    EXPECT_TRUE(scene.runs().empty()) << "nothing was started";
    if (c == Control::CheckAgain) {
      EXPECT_TRUE(running_check->send(RepoStatus{})) << "the running check was replaced";
    }
  }
}

std::vector<Row> all_rows() {
  std::vector<Row> rows;
  for (const Control c : {Control::CheckAgain, Control::Install, Control::HdCheckbox}) {
    for (const bool dimmed : {true, false}) {
      for (const Press p : {Press::Click, Press::Space, Press::Enter}) rows.push_back({c, dimmed, p});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, DimmedControls, ::testing::ValuesIn(all_rows()), [](const auto& info) {
  std::string name;
  for (const char ch : row_name(info.param)) {
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  }
  return name;
});

}  // namespace
