// The window state's first values, as a fresh SetupApp and the start-up's
// defaults must both have them (the texts that start-up fills apart).
#pragma once

#include <gtest/gtest.h>

#include "window/app.h"

// Used for both a freshly built SetupApp and the start-up defaults, so a field left out here is
// checked in neither of them.
inline void expect_first_values(const SetupApp& app) {
  EXPECT_FALSE(app.job_events);
  EXPECT_FALSE(app.check_result);
  EXPECT_TRUE(app.iso_path.empty());
  EXPECT_TRUE(app.prototype_path.empty());
  EXPECT_TRUE(app.hd_note.empty());
  EXPECT_TRUE(app.error_text.empty());
  EXPECT_TRUE(app.kept_branch.empty());
  // ASSERT ends the check when there are not four stages, before the loop reads their states.
  ASSERT_EQ(app.stages.size(), 4u);
  for (const StageRow& row : app.stages) EXPECT_EQ(row.state, StageState::Waiting);
  EXPECT_FALSE(app.repo_status.checked);
  EXPECT_FALSE(app.repo_status.update_available);
  EXPECT_TRUE(app.repo_status.new_commits.empty());
  EXPECT_EQ(app.repo_status.new_commit_count, 0u);
  EXPECT_FALSE(app.gpu);
  EXPECT_FALSE(app.shot_path);
  EXPECT_FALSE(app.hd_set_gib);
  EXPECT_FALSE(app.finished_at);
  EXPECT_FALSE(app.shot_ready_since);
  // running_child and shot_state must exist from the start; the ASSERTs keep the next lines from
  // dereferencing null.
  ASSERT_TRUE(app.running_child);
  EXPECT_FALSE(app.running_child->child);
  ASSERT_TRUE(app.shot_state);
  EXPECT_EQ(read_screenshot_state(app.shot_state), ScreenshotState::Idle);
  EXPECT_EQ(app.progress, 0.0f);
  EXPECT_EQ(app.wait_pid, 0u);
  EXPECT_FALSE(app.mods);
  // HD textures start on; expect_scan_outcome expects them off when the graphics are built in.
  EXPECT_TRUE(app.make_hd);
  EXPECT_FALSE(app.hd_while_playing);
  EXPECT_FALSE(app.hd_gentle);
  EXPECT_FALSE(app.integrated_gpu);
  EXPECT_FALSE(app.hd_started);
  EXPECT_FALSE(app.is_update);
  EXPECT_FALSE(app.play_after);
  EXPECT_EQ(app.hd_preset, HdPreset::Balanced);
  // The saved preset starts at HD_PRESET_NONE, apart from the Balanced preset in use.
  EXPECT_EQ(app.hd_preset_saved, HD_PRESET_NONE);
  EXPECT_EQ(app.page, SetupPage::Form);
}
