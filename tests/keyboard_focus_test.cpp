// The keyboard focus of the window: the reading order of the controls, where
// Tab and Shift+Tab go, and the keys on a small page of the program's own
// widgets (a text field, a button, a check box and a bottom bar whose row
// runs right to left), pressed through the headless harness.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/gpu.h"
#include "support/ui_harness.h"
#include "window/hd_preset_combo.h"
#include "window/keyboard_focus.h"
#include "window/look.h"
#include "window/page_layout.h"

namespace {

FocusStop stop(ImGuiID id, float x, float y, float w, float h, bool disabled = false) {
  FocusStop s;
  s.id = id;
  s.min = ImVec2(x, y);
  s.max = ImVec2(x + w, y + h);
  s.disabled = disabled;
  return s;
}

std::vector<ImGuiID> ids(const std::vector<FocusStop>& stops) {
  std::vector<ImGuiID> out;
  for (const FocusStop& s : stops) out.push_back(s.id);
  return out;
}

TEST(ReadingOrder, RowsTopToBottomEachLeftToRight) {
  // Given in the order a page places them: a field row (field, then its
  // button), a check box, and a bottom row placed from the right edge, whose
  // smaller middle button is centred on the row.
  const std::vector<FocusStop> placed = {
      stop(1, 10, 10, 300, 28), stop(2, 318, 10, 80, 28), stop(3, 10, 60, 200, 20),
      stop(4, 600, 500, 150, 40), stop(5, 500, 508, 92, 24), stop(6, 342, 500, 150, 40),
  };
  EXPECT_EQ(ids(reading_order(placed)), (std::vector<ImGuiID>{1, 2, 3, 6, 5, 4}));
  // A row whose widgets do not overlap the first one's centre line is a row of its own.
  EXPECT_EQ(ids(reading_order({stop(1, 300, 10, 50, 20), stop(2, 10, 30, 50, 20)})), (std::vector<ImGuiID>{1, 2}));
  EXPECT_TRUE(reading_order({}).empty());
}

TEST(NextStop, WrapsAroundAndPassesOverDisabledStops) {
  const std::vector<FocusStop> ordered = {stop(1, 0, 0, 1, 1), stop(2, 0, 2, 1, 1, true), stop(3, 0, 4, 1, 1),
                                          stop(4, 0, 6, 1, 1)};
  struct Case {
    const char* name;
    std::optional<size_t> from;
    bool backward;
    std::optional<size_t> to;
  };
  const Case cases[] = {
      {"Tab without a focus: the first", std::nullopt, false, 0},
      {"Shift+Tab without a focus: the last", std::nullopt, true, 3},
      {"Tab over a disabled stop", 0, false, 2},
      {"Shift+Tab over a disabled stop", 2, true, 0},
      {"Tab past the end", 3, false, 0},
      {"Shift+Tab past the start", 0, true, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(next_stop(ordered, c.from, c.backward), c.to) << c.name;
  EXPECT_EQ(next_stop({}, std::nullopt, false), std::nullopt);
  EXPECT_EQ(next_stop({stop(1, 0, 0, 1, 1, true)}, std::nullopt, false), std::nullopt) << "nothing enabled";
}

// A page of the program's widgets; counts what its buttons were pressed.
struct SmallPage {
  std::string text = "abc";
  bool ticked = false;
  int back = 0;
  int go = 0;
  bool go_enabled = true;

  void draw() {
    {
      const FieldRow row;
      path_field("##path", text, "", TEXT_FIELD_ROW_RESERVE);
    }
    checkbox("Tick", ticked);
    BottomBar bar("##small_bottom", px(BIG_BUTTON_SIZE.height));
    bar.place(px(BIG_BUTTON_SIZE));
    ImGui::BeginDisabled(!go_enabled);
    if (accent_button("Go")) ++go;
    ImGui::EndDisabled();
    bar.place(px(BIG_BUTTON_SIZE));
    if (big_button("Back")) ++back;
  }
};

class Keys : public ::testing::Test {
 protected:
  UiHarness ui;
  SmallPage page;
  std::function<void()> draw = [this] { page.draw(); };

  void SetUp() override { ui.frame(draw); }
  void tab(bool shift = false) { ui.press(draw, ImGuiKey_Tab, shift); }
};

TEST_F(Keys, TabGoesInReadingOrderIntoTheBarAndAround) {
  EXPECT_EQ(ui.focused(), "") << "no focus is shown before a key is pressed";
  const std::vector<std::string> forward = {"##path", "Tick", "Back", "Go", "##path"};
  for (const std::string& label : forward) {
    tab();
    EXPECT_EQ(ui.focused(), label);
  }
  const std::vector<std::string> backward = {"Go", "Back", "Tick", "##path", "Go"};
  for (const std::string& label : backward) {
    tab(true);
    EXPECT_EQ(ui.focused(), label);
  }
  EXPECT_EQ(page.back + page.go, 0) << "moving the focus presses nothing";
}

TEST_F(Keys, ADisabledButtonIsPassedOver) {
  page.go_enabled = false;
  ui.frame(draw);
  tab(true);
  EXPECT_EQ(ui.focused(), "Back");
  tab();
  EXPECT_EQ(ui.focused(), "##path");
}

TEST_F(Keys, SpaceAndEnterEachPressTheFocusedButtonOnce) {
  tab(true);
  ASSERT_EQ(ui.focused(), "Go");
  ui.press(draw, ImGuiKey_Space);
  EXPECT_EQ(page.go, 1);
  ui.press(draw, ImGuiKey_Enter);
  EXPECT_EQ(page.go, 2);
  tab(true);
  ASSERT_EQ(ui.focused(), "Back");
  ui.press(draw, ImGuiKey_Enter);
  EXPECT_EQ(page.back, 1);
  EXPECT_EQ(page.go, 2);
}

TEST_F(Keys, SpaceTogglesTheFocusedCheckBox) {
  tab();
  tab();
  ASSERT_EQ(ui.focused(), "Tick");
  ui.press(draw, ImGuiKey_Space);
  EXPECT_TRUE(page.ticked);
  ui.press(draw, ImGuiKey_Space);
  EXPECT_FALSE(page.ticked);
}

TEST_F(Keys, ATextFieldReachedByTabTakesTypingAndEnterKeepsItsMeaning) {
  tab();
  ASSERT_EQ(ui.focused(), "##path");
  EXPECT_TRUE(ui.typing());
  // Typed keys go to the field, not to the navigation.
  ImGui::GetIO().AddInputCharacter('d');
  ui.frame(draw);
  EXPECT_EQ(page.text, "d") << "as in any dialog, Tab selects the field's text and typing replaces it";
  ui.press(draw, ImGuiKey_Space);
  EXPECT_EQ(page.back + page.go, 0);
  // Enter ends the typing and presses nothing, however long it is held.
  ui.press(draw, ImGuiKey_Enter);
  EXPECT_FALSE(ui.typing());
  EXPECT_EQ(ui.focused(), "##path");
  EXPECT_EQ(page.back + page.go, 0);
  // Tab moves on from the field.
  tab();
  EXPECT_EQ(ui.focused(), "Tick");
  EXPECT_FALSE(ui.typing());
}

TEST_F(Keys, TheArrowKeysReachEveryControlAcrossTheBarsEdge) {
  tab();
  ui.press(draw, ImGuiKey_Escape);  // out of typing, the focus stays
  const std::vector<std::pair<ImGuiKey, std::string>> steps = {
      {ImGuiKey_DownArrow, "Tick"}, {ImGuiKey_DownArrow, "Back"}, {ImGuiKey_RightArrow, "Go"},
      {ImGuiKey_UpArrow, "Tick"},   {ImGuiKey_UpArrow, "##path"},
  };
  for (const auto& [key, label] : steps) {
    ui.press(draw, key);
    EXPECT_EQ(ui.focused(), label);
  }
}

// Every kind of control the pages place, dimmed together; counts what acted.
struct DimmablePage {
  bool dimmed = false;
  int pressed = 0;
  bool ticked = false;
  HdPreset preset = HdPreset::Fast;

  void draw() {
    ImGui::BeginDisabled(dimmed);
    if (button("Plain")) ++pressed;
    if (big_button("Big")) ++pressed;
    if (accent_button("Accent")) ++pressed;
    checkbox("Tick", ticked);
    if (begin_hd_preset_combo("preset", preset, std::nullopt)) {
      draw_hd_preset_choices(preset, std::nullopt);
      ImGui::EndCombo();
    }
    ImGui::EndDisabled();
  }
};

bool list_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }

// Each control gets the focus while it can be used, then dims under it: the
// focus and its frame stay there, and neither Space nor Enter acts until it
// is enabled again.
TEST(DimmedUnderTheFocus, NoKeyActsUntilTheControlIsEnabledAgain) {
  UiHarness ui;
  DimmablePage page;
  const std::function<void()> draw = [&] { page.draw(); };
  ui.frame(draw);
  const ImGuiID combo = ui.id_of("##preset");
  const auto focus_on = [&](const std::string& label) {
    return label == "##preset" ? ui.focused_id() == combo : ui.focused() == label;
  };
  for (const std::string label : {"Plain", "Big", "Accent", "Tick", "##preset"}) {
    page.dimmed = false;
    ui.press(draw, ImGuiKey_Tab);
    ASSERT_TRUE(focus_on(label)) << label << ": the focus is on " << ui.focused();
    page.dimmed = true;
    ui.frame(draw);
    EXPECT_TRUE(focus_on(label)) << label << " lost the focus as it dimmed";
    EXPECT_TRUE(ui.painted(FOCUS_FRAME)) << label << ": no focus frame on the dimmed control";
    for (const ImGuiKey key : {ImGuiKey_Space, ImGuiKey_Enter}) {
      ui.press(draw, key);
      EXPECT_EQ(page.pressed, 0) << label << ", key " << key;
      EXPECT_FALSE(page.ticked) << label << ", key " << key;
      EXPECT_FALSE(list_open()) << label << ", key " << key;
    }
    EXPECT_TRUE(focus_on(label)) << label;
  }
  // Enabled again, each acts on the same keys.
  page.dimmed = false;
  for (const std::string label : {"Plain", "Big", "Accent", "Tick"}) {
    ui.press(draw, ImGuiKey_Tab);
    ASSERT_TRUE(focus_on(label)) << label;
    ui.press(draw, ImGuiKey_Space);
  }
  EXPECT_EQ(page.pressed, 3);
  EXPECT_TRUE(page.ticked);

  // A choice in an open list that dims is refused too.
  ui.press(draw, ImGuiKey_Tab);
  ASSERT_TRUE(focus_on("##preset"));
  ui.press(draw, ImGuiKey_Enter);
  ASSERT_TRUE(list_open());
  ui.press(draw, ImGuiKey_DownArrow);
  page.dimmed = true;
  for (const ImGuiKey key : {ImGuiKey_Space, ImGuiKey_Enter}) ui.press(draw, key);
  EXPECT_EQ(page.preset, HdPreset::Fast);
  page.dimmed = false;
  ui.press(draw, ImGuiKey_Enter);
  EXPECT_FALSE(list_open());
  EXPECT_EQ(page.preset, HdPreset::Balanced);
}

TEST(FocusFrame, DrawnAroundTheFocusedButtonAtTheWindowsScale) {
  for (const float scale : {1.0f, 1.5f}) {
    UiHarness ui({760, 560}, scale);
    SmallPage page;
    const std::function<void()> draw = [&] { page.draw(); };
    ui.frame(draw);
    EXPECT_FALSE(ui.painted(FOCUS_FRAME, "##small_bottom")) << "no frame before a key";
    ui.press(draw, ImGuiKey_Tab, true);
    ASSERT_EQ(ui.focused(), "Go");
    const UiItem* go = ui.find("Go");
    ASSERT_TRUE(go);
    const std::optional<UiRect> frame = ui.painted(FOCUS_FRAME, "##small_bottom");
    ASSERT_TRUE(frame) << "scale " << scale;
    // The frame lies around the button, as wide as the style says at this scale.
    const float width = std::round(FOCUS_FRAME_WIDTH * scale);
    EXPECT_LT(frame->min.x, go->min.x - width) << "scale " << scale;
    EXPECT_GT(frame->max.x, go->max.x + width) << "scale " << scale;
    EXPECT_LT(frame->min.y, go->min.y - width) << "scale " << scale;
    EXPECT_GT(frame->max.y, go->max.y + width) << "scale " << scale;
    EXPECT_LT(frame->max.x - go->max.x, 4.0f + 2.0f * width) << "scale " << scale;
  }
}

}  // namespace
