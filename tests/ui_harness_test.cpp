// The headless UI harness that the page tests stand on: its panel is the
// program's, its fonts are the program's sizes, and what it records (items,
// painted lines, clicks, hover texts) is what the frame showed.
#include "support/ui_harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>

#include "window/app.h"
#include "window/look.h"
#include "window/page_layout.h"

namespace {

// Draws the real SetupApp once, then a bare harness frame, and checks that both use the same
// "##page" window with identical geometry, flags and content edge. The padding is 28 points times
// the scale, so 42 at 1.5.
TEST(UiHarness, ItsPanelIsTheProgramsCentralPanel) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    UiHarness ui(ImVec2(700.0f, 600.0f), scale);
    SetupApp app;
    ui.frame(app);
    const ImGuiWindow* program = ImGui::FindWindowByName("##page");
    ASSERT_NE(program, nullptr);
    const ImVec2 pos = program->Pos, size = program->Size, padding = program->WindowPadding;
    const ImGuiWindowFlags flags = program->Flags;
    const ImVec2 content = program->ContentRegionRect.Max;

    // The second frame draws only one text item, so any difference from the first frame's window
    // would come from the harness and not from the page.
    ui.frame([] { ImGui::TextUnformatted("x"); });
    const ImGuiWindow* harness = ImGui::FindWindowByName("##page");
    ASSERT_EQ(harness, program);
    EXPECT_EQ(harness->Pos, pos);
    EXPECT_EQ(harness->Size, size);
    EXPECT_EQ(harness->WindowPadding, padding);
    EXPECT_EQ(harness->Flags, flags);
    EXPECT_EQ(harness->ContentRegionRect.Max, content);
    EXPECT_EQ(size, ImVec2(700.0f, 600.0f));
    EXPECT_EQ(padding, ImVec2(28.0f * scale, 28.0f * scale));
  }
}

// Each program font size is loaded at points times scale; 26 points at 1.25 gives a 32.5 font. The
// title starts at the left padding, which is 28 times the scale.
TEST(UiHarness, FontsAtEveryProgramSizeTimesTheScale) {
  for (float scale : {1.0f, 1.25f}) {
    SCOPED_TRACE(scale);
    UiHarness ui(ImVec2(760.0f, 560.0f), scale);
    EXPECT_EQ(ui_scale(), scale);
    for (float points : FONT_SIZES) {
      ImFont* font = font_at(points);
      ASSERT_NE(font, nullptr);
      EXPECT_EQ(font->FontSize, points * scale) << points;
    }
    ui.frame([] {
      label("Title here", TITLE_TEXT_SIZE, WHITE);
      small_label("small note", ERROR_RED);
    });
    const UiText* title = ui.find_text("Title here");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->size, 26.0f * scale);
    EXPECT_EQ(title->colour, WHITE);
    EXPECT_EQ(title->window, "##page");
    EXPECT_EQ(title->min.x, 28.0f * scale);
    const UiText* note = ui.find_text("small note");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->size, 9.0f * scale);
    EXPECT_EQ(note->colour, ERROR_RED);
  }
}

// Leaving the harness's scope restores the earlier ui_scale and destroys its ImGui context. After
// that, no current context remains.
TEST(UiHarness, GoesBackToTheScaleAndFontsBeforeIt) {
  const float before = ui_scale();
  {
    UiHarness ui(ImVec2(760.0f, 560.0f), 2.0f);
    EXPECT_EQ(ui_scale(), 2.0f);
  }
  EXPECT_EQ(ui_scale(), before);
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

// The text wraps at x = 200, so it is recorded as several lines. Joining them with one space gives
// the original text back, so the double blank and the two-byte é survive the read-back.
TEST(UiHarness, ReadsBackWrappedLinesBlanksAndOtherScripts) {
  UiHarness ui;
  const std::string long_text =
      "A sentence long enough to wrap at the edge of a narrow column, with  two blanks and caf\xC3\xA9.";
  ui.frame([&] {
    ImGui::PushTextWrapPos(200.0f);
    ImGui::TextUnformatted(long_text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::TextUnformatted("first line\nsecond line");
  });
  std::string joined;
  size_t wrapped_lines = 0;
  for (const UiText& line : ui.texts()) {
    // The two newline-split lines are skipped here so that only the wrapped sentence is rejoined.
    // They are checked below to be exactly one line height apart.
    if (line.text == "first line" || line.text == "second line") continue;
    joined += (joined.empty() ? "" : " ") + line.text;
    ++wrapped_lines;
  }
  EXPECT_GT(wrapped_lines, 1u);
  EXPECT_EQ(joined, long_text);
  const UiText* first = ui.find_text("first line");
  const UiText* second = ui.find_text("second line");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->min.y - first->min.y, ImGui::GetTextLineHeight());
}

// With the default scale, the 150×40 button starts at the 28-point padding, which puts its far
// corner at (178, 68).
TEST(UiHarness, RecordsItemsWithTheirLabelsPlacesAndDisabledState) {
  UiHarness ui;
  bool ticked = false;
  const auto draw = [&] {
    ImGui::Button("Plain##first", ImVec2(150.0f, 40.0f));
    ImGui::BeginDisabled();
    ImGui::Button("Greyed");
    ImGui::EndDisabled();
    ImGui::Checkbox("Tick me", &ticked);
  };
  ui.frame(draw);
  const UiItem* plain = ui.find("Plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->min, ImVec2(28.0f, 28.0f));
  EXPECT_EQ(plain->max, ImVec2(178.0f, 68.0f));
  EXPECT_FALSE(plain->disabled);
  EXPECT_EQ(plain->window, "##page");
  EXPECT_TRUE(ui.enabled("Plain"));
  EXPECT_TRUE(ui.shown("Greyed"));
  EXPECT_FALSE(ui.enabled("Greyed"));
  const UiItem* box = ui.find("Tick me");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->status & ImGuiItemStatusFlags_Checkable);
  EXPECT_FALSE(box->status & ImGuiItemStatusFlags_Checked);
  // Items are found by their visible label. The full ID with its "##first" suffix matches nothing.
  EXPECT_EQ(ui.find("Plain##first"), nullptr);
  EXPECT_EQ(ui.find("Absent"), nullptr);
  EXPECT_FALSE(ui.shown("Absent"));

  // The click runs the draw function, so the checkbox toggles the same bool that the draw
  // captures.
  ui.click(draw, "Tick me");
  EXPECT_TRUE(ticked);
  EXPECT_TRUE(ui.find("Tick me")->status & ImGuiItemStatusFlags_Checked);
}

// The frame counter starts at 1 from the plain frame, and the click adds three more frames. That
// is why the recorded frame number is 4.
TEST(UiHarness, AClickActsInItsFrameAndOnlyOnTheItemClicked) {
  UiHarness ui;
  int frames = 0;
  std::vector<std::pair<std::string, int>> clicks;
  const auto draw = [&] {
    ++frames;
    if (ImGui::Button("One")) clicks.emplace_back("One", frames);
    if (ImGui::Button("Two")) clicks.emplace_back("Two", frames);
    ImGui::BeginDisabled();
    if (ImGui::Button("Off")) clicks.emplace_back("Off", frames);
    ImGui::EndDisabled();
  };
  ui.frame(draw);
  ui.click(draw, "Two");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].first, "Two");
  // Over the item, down, up: the click is the third frame's.
  EXPECT_EQ(clicks[0].second, 4);
  // A disabled button is shown, but clicking it never makes ImGui::Button return true, so the
  // click list stays at one entry.
  ui.click(draw, "Off");
  EXPECT_EQ(clicks.size(), 1u);
}

// Clicking a label that is not drawn records a nonfatal gtest failure with this message.
// EXPECT_NONFATAL_FAILURE turns that failure into a pass.
TEST(UiHarness, AClickOnSomethingNotShownFailsTheTest) {
  UiHarness ui;
  const auto draw = [] { ImGui::Button("Here"); };
  ui.frame(draw);
  EXPECT_NONFATAL_FAILURE(ui.click(draw, "Not here"), "no item \"Not here\" is shown to click");
}

// The tooltip reads back as one string, even though it is painted as wrapped lines that find_text
// cannot match as a whole.
TEST(UiHarness, TheHoverTextOfTheItemUnderThePointer) {
  UiHarness ui;
  const std::string text =
      "A hover text long enough to wrap: it goes on and on over the width that hover texts are given here.";
  const auto draw = [&] {
    ImGui::Button("With a hover text");
    hover_text(text);
    ImGui::Button("Without");
  };
  ui.frame(draw);
  EXPECT_EQ(ui.tooltip(), "");
  ui.hover(draw, "With a hover text");
  EXPECT_EQ(ui.tooltip(), text);
  EXPECT_EQ(ui.find_text(text), nullptr) << "the text wraps into lines";
  ui.hover(draw, "Without");
  EXPECT_EQ(ui.tooltip(), "");
  // After move_away, one more frame is needed before the earlier hover text clears.
  ui.hover(draw, "With a hover text");
  ui.move_away();
  ui.frame(draw);
  EXPECT_EQ(ui.tooltip(), "");
}

// A painted rectangle is found by its colour within half a point. Limiting the search to "##area"
// misses it, because it was drawn in the page window.
TEST(UiHarness, PaintedBoxesAndChildAreas) {
  UiHarness ui;
  ui.frame([] {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(100.0f, 120.0f), ImVec2(200.0f, 150.0f), PROGRESS_TRACK);
    ImGui::BeginChild("##area", ImVec2(0.0f, 50.0f));
    ImGui::TextUnformatted("inside");
    ImGui::EndChild();
  });
  const std::optional<UiRect> box = ui.painted(PROGRESS_TRACK);
  ASSERT_TRUE(box.has_value());
  EXPECT_NEAR(box->min.x, 100.0f, 0.5f);
  EXPECT_NEAR(box->max.y, 150.0f, 0.5f);
  EXPECT_FALSE(ui.painted(PROGRESS_TRACK, "##area").has_value());
  const std::optional<UiRect> area = ui.child_rect("##area");
  ASSERT_TRUE(area.has_value());
  // The child starts at the page padding. Its width of 0 stretches it to the content edge at 732,
  // and its 50-point height ends it at 78.
  EXPECT_EQ(area->min, ImVec2(28.0f, 28.0f));
  EXPECT_EQ(area->max, ImVec2(732.0f, 78.0f));
  ASSERT_EQ(ui.texts_in("##area").size(), 1u);
  EXPECT_EQ(ui.texts_in("##area")[0].text, "inside");
  EXPECT_FALSE(ui.child_rect("##elsewhere").has_value());
}

}  // namespace
