// The native window runner without a display: an error value with GLFW's
// description, never an abort.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "support/window_probe.h"

TEST(WindowRunnerWithoutDisplay, ReturnsGlfwsErrorAndOpensNothing) {
  TempDir work;
  const ProbeRun run = run_window_probe({"shot", "shot.ppm"}, work.path(),
                                        {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  ASSERT_TRUE(run.ended) << run.err;
  EXPECT_EQ(run.exit_code, 1u) << run.err;
  // GLFW's own words: "X11: The DISPLAY environment variable is missing".
  EXPECT_THAT(run.err, ::testing::StartsWith("Error: The window could not be created: X11: "));
  EXPECT_THAT(run.err, ::testing::HasSubstr("DISPLAY"));
  EXPECT_EQ(run.out, "") << "no application was made, so none was ended";
  EXPECT_FALSE(fs::exists(work / "shot.ppm"));
  EXPECT_FALSE(fs::exists(work / "imgui.ini"));
}
