// The setup form: the disc check by exact size, when Install may be clicked,
// the preset estimates and texts, and the page itself drawn headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/gpu.h"
#include "platform/os.h"
#include "support/setup_fakes.h"
#include "support/test_support.h"
#include "support/ui_harness.h"
#include "support/window_runs.h"
#include "window/app.h"
#include "window/form_rules.h"
#include "window/hd_preset_combo.h"
#include "window/look.h"
#include "window/pages.h"

namespace {

// Bytes in a gibibyte, 1,073,741,824, so 24 * GIB is 25,769,803,776 bytes of video memory. The
// unsigned long long literal keeps the product from overflowing int.
constexpr uint64_t GIB = 1024ull * 1024 * 1024;

// A sparse file of exactly that many bytes: nothing is written.
fs::path sized_file(const fs::path& p, uint64_t bytes) {
  // fs::resize_file works only on a file that exists, so an empty file is made first. The resize
  // then sets its exact length.
  write_text(p, "");
  // The byte count is all that check_disc_image judges, so a size of several gigabytes costs no
  // disc writing here. The path is returned so the call can sit inside a case table.
  fs::resize_file(p, bytes);
  return p;
}

// A single refusal text covers every wrong size, a folder and an empty file, so the tables compare
// against one string.
const std::string WRONG_SIZE_LINE =
    "not the size of the USA release (SLUS-29314) or the European one (SLES-57061): only those discs work";

// Each case feeds a path to check_disc_image and compares all four fields of the result. Only the
// two exact sizes pass, whatever the file is named.
TEST(DiscCheck, JudgedByExactSize) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    DiscVerdict verdict;
    std::string line;
    ImU32 colour;
    bool passed;
  };
  // A folder that exists counts as a wrong size, not as not found, and a zero-byte file is a wrong
  // size too. An empty path gives NoPath with no line and colour 0.
  const Case cases[] = {
      {"empty path", "", DiscVerdict::NoPath, "", 0, false},
      {"missing file", path_text(dir / "nothing.iso"), DiscVerdict::NotFound, "file not found", ERROR_RED, false},
      {"a folder", path_text(dir.path()), DiscVerdict::WrongSize, WRONG_SIZE_LINE, ERROR_RED, false},
      {"USA size, any name", path_text(sized_file(dir / "any name.bin", USA_DISC_BYTES)), DiscVerdict::Usa,
       "the USA release (its checksum is checked by the setup)", OK_GREEN, true},
      {"one byte over the USA size", path_text(sized_file(dir / "usa+1.iso", USA_DISC_BYTES + 1)),
       DiscVerdict::WrongSize, WRONG_SIZE_LINE, ERROR_RED, false},
      {"one byte under the USA size", path_text(sized_file(dir / "usa-1.iso", USA_DISC_BYTES - 1)),
       DiscVerdict::WrongSize, WRONG_SIZE_LINE, ERROR_RED, false},
      {"European size", path_text(sized_file(dir / "eu.iso", EUROPE_DISC_BYTES)), DiscVerdict::Europe,
       "the European release (SLES-57061): experimental, the game is made for the USA disc", OK_GREEN, true},
      {"one byte over the European size", path_text(sized_file(dir / "eu+1.iso", EUROPE_DISC_BYTES + 1)),
       DiscVerdict::WrongSize, WRONG_SIZE_LINE, ERROR_RED, false},
      {"an empty file", path_text(sized_file(dir / "empty.iso", 0)), DiscVerdict::WrongSize, WRONG_SIZE_LINE,
       ERROR_RED, false},
  };
  // These pin the two accepted sizes, 2,900,951,040 and 4,546,691,072 bytes. The plus-one and
  // minus-one cases above are measured from them.
  EXPECT_EQ(USA_DISC_BYTES, 2'900'951'040u);
  EXPECT_EQ(EUROPE_DISC_BYTES, 4'546'691'072u);
  for (const Case& c : cases) {
    const DiscCheck check = check_disc_image(c.path);
    // The case name goes into each failure message so a failing row can be told apart.
    EXPECT_EQ(check.verdict, c.verdict) << c.name;
    EXPECT_EQ(check.line, c.line) << c.name;
    EXPECT_EQ(check.colour, c.colour) << c.name;
    EXPECT_EQ(check.passed, c.passed) << c.name;
  }
}

// Install needs a passed disc and a folder with at least one character that is not blank.
TEST(DiscCheck, InstallNeedsAPassedDiscAndAFolderThatIsNotBlank) {
  struct Case {
    bool disc_passed;
    std::string folder;
    bool enabled;
  };
  // A folder is blank only when every character is blank, and that includes tab, CR, LF and the
  // Unicode ideographic and no-break spaces. So "  x  " passes.
  const Case cases[] = {
      {true, "C:\\Games\\Zendrovar", true},
      {true, "  x  ", true},
      {true, "", false},
      {true, "   ", false},
      {true, " \t\r\n", false},
      {true, "\u3000\u00a0", false},  // Unicode blanks count as blank too
      {false, "C:\\Games\\Zendrovar", false},
      {false, "", false},
  };
  for (const Case& c : cases) {
    // The brackets around the folder in the message make an all-blank folder visible in a failure.
    EXPECT_EQ(install_enabled(c.disc_passed, c.folder), c.enabled) << c.disc_passed << " [" << c.folder << "]";
  }
}

// The estimates fall into two speed tiers. With no card, or a card suggested Fast, each preset
// gets the longer time; with a card suggested Balanced or Best it gets the shorter one. The sizes
// never change with the card.
TEST(HdPresetTexts, EstimatesBySpeedOfThePc) {
  // An empty optional means no graphics card is known.
  const std::optional<GpuInfo> none;
  const std::optional<GpuInfo> best = GpuInfo{"NVIDIA GeForce RTX 4090", 24 * GIB};
  const std::optional<GpuInfo> balanced = GpuInfo{"NVIDIA GeForce RTX 4070 Ti", 12 * GIB};
  // The 8 GiB card is suggested Fast, as the case names below say, so it gets the same times as no
  // card at all.
  const std::optional<GpuInfo> fast = GpuInfo{"NVIDIA GeForce RTX 3050", 8 * GIB};
  struct Case {
    const char* name;
    const std::optional<GpuInfo>& gpu;
    std::array<const char*, 3> labels;  // Fast, Balanced, Best
  };
  // Worked example: Balanced reads 45 min with no card or the 8 GiB card, but 25 min with the 12
  // GiB or 24 GiB card. 0.6, 1.4 and 2.3 GB stay the same in every row.
  const Case cases[] = {
      {"no graphics card known", none, {"about 20 min, 0.6 GB", "about 45 min, 1.4 GB", "about 60 min, 2.3 GB"}},
      {"a card suggested Fast", fast, {"about 20 min, 0.6 GB", "about 45 min, 1.4 GB", "about 60 min, 2.3 GB"}},
      {"a card suggested Balanced", balanced,
       {"about 10 min, 0.6 GB", "about 25 min, 1.4 GB", "about 35 min, 2.3 GB"}},
      {"a card suggested Best", best, {"about 10 min, 0.6 GB", "about 25 min, 1.4 GB", "about 35 min, 2.3 GB"}},
  };
  for (const Case& c : cases) {
    // ALL_HD_PRESETS is in the same Fast, Balanced, Best order as labels, so index i pairs each
    // preset with its expected text.
    for (size_t i = 0; i < ALL_HD_PRESETS.size(); ++i) {
      EXPECT_EQ(hd_estimate_label(ALL_HD_PRESETS[i], c.gpu), c.labels[i]) << c.name << " " << i;
    }
  }
  // A byte that is no preset counts as Fast.
  EXPECT_EQ(hd_estimate_label(static_cast<HdPreset>(HD_PRESET_NONE), none), "about 20 min, 0.6 GB");
}

// The combo text is the preset name, two spaces, then the estimate in parentheses. The suggestion
// line names the card as reported, then the suggested preset.
TEST(HdPresetTexts, ComboTextAndSuggestion) {
  EXPECT_EQ(hd_preset_combo_text(HdPreset::Balanced, std::nullopt), "Balanced  (about 45 min, 1.4 GB)");
  const GpuInfo card{"AMD Radeon RX 7900 XTX", 24 * GIB};
  // The 24 GiB card is in the fast tier, so Best reads 35 min instead of 60.
  EXPECT_EQ(hd_preset_combo_text(HdPreset::Best, card), "Best  (about 35 min, 2.3 GB)");
  EXPECT_EQ(hd_preset_combo_text(HdPreset::Fast, card), "Fast  (about 10 min, 0.6 GB)");
  EXPECT_EQ(hd_preset_suggestion_text(card), "suggested for your AMD Radeon RX 7900 XTX: Best");
  // A card that reports 0 bytes of its own memory is suggested Fast.
  EXPECT_EQ(hd_preset_suggestion_text(GpuInfo{"AMD Radeon(TM) Graphics", 0}),
            "suggested for your AMD Radeon(TM) Graphics: Fast");
}

// ---- the page, drawn headless ----

const std::string USA_LINE = "the USA release (its checksum is checked by the setup)";
const std::string EUROPE_LINE =
    "the European release (SLES-57061): experimental, the game is made for the USA disc";
const std::string HD_LONG = "HD textures (recommended; made on your graphics card, you can play meanwhile)";
const std::string INTEGRATED_NOTE = "Your graphics are built-in, so HD textures are off to keep the game smooth.";
const std::string REPO_URL = "https://example.invalid/port/zendrovar.git";

// Each test gets a fresh temporary folder, harness and app state. The harness draws the form and
// records items, texts, focus and tooltips so tests can query them.
class FormPage : public ::testing::Test {
 protected:
  TempDir dir;
  UiHarness ui;
  SetupApp app;

  // A non-blank install folder is set up front, so that only the disc decides whether Install is
  // enabled unless a test overrides it.
  void SetUp() override { app.install_dir = path_text(dir / "Games"); }
  // This is ImGui's vertical gap between items. The layout checks add it to the page's own spaces,
  // so they hold whatever the style sets.
  float spacing() const { return ImGui::GetStyle().ItemSpacing.y; }
  // The first item with the label (find gives the last one).
  const UiItem* first(const std::string& label) const {
    // Items are kept in draw order, so the first match is the topmost of several controls with the
    // same label, such as the disc row's Browse button.
    for (const UiItem& item : ui.items()) {
      if (item.label == label) return &item;
    }
    return nullptr;
  }
};

// In each case at most one of the four disc lines may show, in its colour. Install is enabled only
// when the disc passed and the folder is not blank.
TEST_F(FormPage, DiscLinesAndInstall) {
  struct Case {
    const char* name;
    std::string iso;
    std::string folder;
    std::string line;  // empty: none of the lines
    ImU32 colour;
    bool install;
  };
  // This is the same folder the fixture sets, so cases that vary only the disc keep Install's
  // folder condition met.
  const std::string folder = path_text(dir / "Games");
  // Array elements are initialised in order, so the USA case creates usa.iso before the two folder
  // cases reuse that path without making it again.
  const Case cases[] = {
      {"empty path", "", folder, "", 0, false},
      {"missing file", path_text(dir / "gone.iso"), folder, "file not found", ERROR_RED, false},
      {"a folder", path_text(dir.path()), folder, WRONG_SIZE_LINE, ERROR_RED, false},
      {"USA", path_text(sized_file(dir / "usa.iso", USA_DISC_BYTES)), folder, USA_LINE, OK_GREEN, true},
      {"USA, folder of three blanks", path_text(dir / "usa.iso"), "   ", USA_LINE, OK_GREEN, false},
      {"USA, empty folder", path_text(dir / "usa.iso"), "", USA_LINE, OK_GREEN, false},
      {"USA + 1", path_text(sized_file(dir / "usa1.iso", USA_DISC_BYTES + 1)), folder, WRONG_SIZE_LINE, ERROR_RED,
       false},
      {"Europe", path_text(sized_file(dir / "eu.iso", EUROPE_DISC_BYTES)), folder, EUROPE_LINE, OK_GREEN, true},
      {"Europe + 1", path_text(sized_file(dir / "eu1.iso", EUROPE_DISC_BYTES + 1)), folder, WRONG_SIZE_LINE,
       ERROR_RED, false},
  };
  for (const Case& c : cases) {
    // Both fields are set again in every case, because app carries over from one iteration to the
    // next.
    app.iso_path = c.iso;
    app.install_dir = c.folder;
    ui.frame(app);
    // Checking all four lines against the expected one proves no other line slips in. When the
    // expected line is empty, none of them may show.
    for (const std::string& line : {std::string("file not found"), WRONG_SIZE_LINE, USA_LINE, EUROPE_LINE}) {
      EXPECT_EQ(ui.shown(line), line == c.line) << c.name << ": " << line;
    }
    if (!c.line.empty()) {
      const UiText* text = ui.find_text(c.line);
      ASSERT_NE(text, nullptr) << c.name;
      EXPECT_EQ(text->colour, c.colour) << c.name;
    }
    // Install is drawn in every case; when it cannot be used it is disabled, not hidden.
    ASSERT_TRUE(ui.shown("Install")) << c.name;
    EXPECT_EQ(ui.enabled("Install"), c.install) << c.name;
    // Disabling Install disables nothing else.
    EXPECT_TRUE(ui.enabled("Go easy on my PC (slower)")) << c.name;
  }
}

// Measures the vertical layout under the disc row with and without a status line.
TEST_F(FormPage, SpacesUnderTheDiscRow) {
  // No path: no line and no space of its own; the install folder caption
  // comes after the row's 10 points and the 10 points before the caption.
  ui.frame(app);
  const UiItem* disc_browse = first("Browse\u2026");
  ASSERT_NE(disc_browse, nullptr);
  const UiText* caption = ui.find_text("Install folder");
  ASSERT_NE(caption, nullptr);
  // Worked example with an ItemSpacing.y of 4: the caption starts 24 points below the bottom of
  // the disc Browse button.
  EXPECT_FLOAT_EQ(caption->min.y, disc_browse->max.y + spacing() + 10.0f + 10.0f);

  // A line: the line, then 8 points more.
  app.iso_path = path_text(dir / "gone.iso");
  ui.frame(app);
  const UiText* line = ui.find_text("file not found");
  ASSERT_NE(line, nullptr);
  // The line takes the place of the first 10 points, so it starts one item spacing plus 10 below
  // the Browse button.
  EXPECT_FLOAT_EQ(line->min.y, disc_browse->max.y + spacing() + 10.0f);
  caption = ui.find_text("Install folder");
  ASSERT_NE(caption, nullptr);
  // With a line present, the caption follows it by the spacing plus 8 plus 10. With a spacing of 4
  // that is 22 points below the line's bottom.
  EXPECT_FLOAT_EQ(caption->min.y, line->max.y + spacing() + 8.0f + 10.0f);
}

// With mods off, the prototype row, its Folder button and its hint are all absent. Turning mods on
// draws all of them.
TEST_F(FormPage, PrototypeRowOnlyWithMods) {
  ui.frame(app);
  EXPECT_FALSE(ui.shown("Prototype disc image (optional)"));
  EXPECT_FALSE(ui.shown("Folder\u2026"));
  EXPECT_FALSE(ui.shown("Nov 2003 prototype (PS2 ALPHA 5170C), for the jet bike"));

  app.mods = true;
  ui.frame(app);
  EXPECT_TRUE(ui.shown("Prototype disc image (optional)"));
  EXPECT_TRUE(ui.shown("Nov 2003 prototype (PS2 ALPHA 5170C), for the jet bike"));  // the hint
  EXPECT_TRUE(ui.enabled("Folder\u2026"));
  // hover draws a frame with the pointer over the button so that its tooltip is recorded.
  ui.hover(app, "Folder\u2026");
  EXPECT_EQ(ui.tooltip(), "The small copy made by make_prototype_extract.py");
  // Three Browse buttons now: disc, prototype, folder.
  size_t browse = 0;
  // Each comparison adds 1 for a Browse button. The prototype row brings a Browse button as well
  // as Folder.
  for (const UiItem& item : ui.items()) browse += item.label == "Browse\u2026";
  EXPECT_EQ(browse, 3u);
}

// Built-in graphics disable the checkbox, swap its long label for the short one and show a grey
// note in its place.
TEST_F(FormPage, HdCheckboxOnBuiltInGraphics) {
  app.integrated_gpu = true;
  app.make_hd = false;
  app.gpu = GpuInfo{"Intel(R) UHD Graphics 620", 0};
  ui.frame(app);
  ASSERT_TRUE(ui.shown("HD textures"));
  EXPECT_FALSE(ui.enabled("HD textures"));
  EXPECT_TRUE(ui.shown(INTEGRATED_NOTE));
  EXPECT_EQ(ui.find_text(INTEGRATED_NOTE)->colour, TEXT_GREY);
  EXPECT_FALSE(ui.shown(HD_LONG));
  // make_hd is off, so none of its rows.
  EXPECT_FALSE(ui.shown("Texture preset"));
  EXPECT_FALSE(ui.shown("Keep making HD textures while I play"));
  EXPECT_FALSE(ui.shown("suggested for your Intel(R) UHD Graphics 620: Fast"));
  // A click on the disabled box changes nothing.
  ui.click(app, "HD textures");
  // The harness click has no effect on a disabled control, so make_hd stays off.
  EXPECT_FALSE(app.make_hd);
}

// A default app state has HD on with Balanced chosen. So the preset combo and the while-playing
// box are drawn, and so is one suggestion line when a card is known.
TEST_F(FormPage, HdRowsWhileHdIsOn) {
  struct Case {
    const char* name;
    std::optional<GpuInfo> gpu;
    std::string combo;                       // the closed text
    std::optional<std::string> suggestion;  // none: no line
  };
  // Worked example: the Balanced text reads 25 min for the 24 GiB card and 45 min for the 8 GiB
  // one. With no card known, no suggestion line is drawn at all.
  const Case cases[] = {
      {"no card known", std::nullopt, "Balanced  (about 45 min, 1.4 GB)", std::nullopt},
      {"a card suggested Best", GpuInfo{"NVIDIA GeForce RTX 4090", 24 * GIB}, "Balanced  (about 25 min, 1.4 GB)",
       "suggested for your NVIDIA GeForce RTX 4090: Best"},
      {"a card suggested Fast", GpuInfo{"NVIDIA GeForce RTX 3050", 8 * GIB}, "Balanced  (about 45 min, 1.4 GB)",
       "suggested for your NVIDIA GeForce RTX 3050: Fast"},
  };
  for (const Case& c : cases) {
    // The card is swapped between frames on the same app, so each frame has to reflect the current
    // card.
    app.gpu = c.gpu;
    ui.frame(app);
    EXPECT_TRUE(ui.enabled(HD_LONG)) << c.name;
    EXPECT_FALSE(ui.shown(INTEGRATED_NOTE)) << c.name;
    EXPECT_TRUE(ui.shown("Texture preset")) << c.name;
    EXPECT_TRUE(ui.shown(c.combo)) << c.name;
    EXPECT_TRUE(ui.shown("Keep making HD textures while I play")) << c.name;
    if (c.suggestion) {
      ASSERT_TRUE(ui.shown(*c.suggestion)) << c.name;
      EXPECT_EQ(ui.find_text(*c.suggestion)->colour, TEXT_GREY);
    }
    size_t suggestions = 0;
    // rfind from position 0 matches only at the start, so this counts texts that begin with the
    // suggestion prefix. There must be exactly one, or none when no card is known.
    for (const UiText& t : ui.texts()) suggestions += t.text.rfind("suggested for your ", 0) == 0;
    EXPECT_EQ(suggestions, c.suggestion ? 1u : 0u) << c.name;
  }
  // The rows under the checkbox start 24 points further right.
  ui.frame(app);
  const UiItem* hd = ui.find(HD_LONG);
  const UiItem* playing = ui.find("Keep making HD textures while I play");
  ASSERT_TRUE(hd && playing);
  // The rows under the checkbox are indented 24 points from it at scale 1.
  EXPECT_FLOAT_EQ(playing->min.x - hd->min.x, 24.0f);

  // Off: the rows go.
  ui.click(app, HD_LONG);
  EXPECT_FALSE(app.make_hd);
  ui.frame(app);
  EXPECT_FALSE(ui.shown("Texture preset"));
  EXPECT_FALSE(ui.shown("Keep making HD textures while I play"));
}

// Both checkboxes start off in a default state, so one click turns each on. Each carries its own
// tooltip.
TEST_F(FormPage, CheckboxesAndTheirHoverTexts) {
  ui.frame(app);
  ui.click(app, "Keep making HD textures while I play");
  EXPECT_TRUE(app.hd_while_playing);
  ui.click(app, "Go easy on my PC (slower)");
  EXPECT_TRUE(app.hd_gentle);
  ui.hover(app, "Keep making HD textures while I play");
  EXPECT_EQ(ui.tooltip(),
            "Off: they wait while the game runs and carry on when you close it. On: they carry on, and the game runs "
            "a little slower meanwhile.");
  ui.hover(app, "Go easy on my PC (slower)");
  EXPECT_EQ(ui.tooltip(),
            "For a PC that restarts, freezes or overheats while it is set up or updated: the build uses half the "
            "processor at a lower priority, and the HD textures are made in short bursts with rests, never at full "
            "power for minutes. Takes about twice as long.");
}

// Checks the page's fixed texts, their colours and sizes, and where Install sits.
TEST_F(FormPage, TheTextsOfThePage) {
  ui.frame(app);
  const UiText* title = ui.find_text("Zendrovar Kelvast - PC version");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->colour, WHITE);
  EXPECT_FLOAT_EQ(title->size, TITLE_TEXT_SIZE);
  const UiText* line = ui.find_text("Built on your PC from your own disc: nothing of the game is downloaded.");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->colour, TEXT_GREY);
  EXPECT_TRUE(ui.shown("Zendrovar disc image"));
  EXPECT_TRUE(ui.shown("USA SLUS-29314 or Europe SLES-57061, .iso"));
  EXPECT_TRUE(ui.shown("Install folder"));
  const UiText* tools = ui.find_text(
      "Missing tools (Git, Python, Visual Studio Build Tools) are installed with winget; Windows may ask for "
      "permission.");
  ASSERT_NE(tools, nullptr);
  EXPECT_FLOAT_EQ(tools->size, SMALL_TEXT_SIZE);
  // Install sits at the bottom right of the page, at the big button size.
  const UiItem* install = ui.find("Install");
  ASSERT_NE(install, nullptr);
  // The harness window is 760 by 560 points, so Install's bottom right corner sits PAGE_MARGIN in
  // from the window's bottom right.
  EXPECT_FLOAT_EQ(install->max.x, 760.0f - PAGE_MARGIN);
  EXPECT_FLOAT_EQ(install->max.y, 560.0f - PAGE_MARGIN);
  EXPECT_FLOAT_EQ(install->max.x - install->min.x, BIG_BUTTON_SIZE.width);
  EXPECT_FLOAT_EQ(install->max.y - install->min.y, BIG_BUTTON_SIZE.height);
}

// The harness is built at 1.5 times the size with a 1.5 UI scale, and every named size must come
// out multiplied by that same factor.
TEST(FormPageScaled, SizesAreInPoints) {
  // 144 DPI: every size the page names grows by half.
  constexpr float SCALE = 1.5f;
  UiHarness ui(ImVec2(760 * SCALE, 560 * SCALE), SCALE);
  SetupApp app;
  // Mods are turned on so that the prototype row and its Folder button exist to be measured.
  app.mods = true;
  ui.frame(app);
  const UiItem* install = ui.find("Install");
  ASSERT_NE(install, nullptr);
  EXPECT_FLOAT_EQ(install->max.x, (760.0f - PAGE_MARGIN) * SCALE);
  EXPECT_FLOAT_EQ(install->max.y, (560.0f - PAGE_MARGIN) * SCALE);
  EXPECT_FLOAT_EQ(install->max.x - install->min.x, BIG_BUTTON_SIZE.width * SCALE);
  EXPECT_FLOAT_EQ(install->max.y - install->min.y, BIG_BUTTON_SIZE.height * SCALE);
  const UiItem* folder = ui.find("Folder\u2026");
  ASSERT_NE(folder, nullptr);
  EXPECT_FLOAT_EQ(folder->max.x - folder->min.x, SMALL_BUTTON_SIZE.width * SCALE);
  EXPECT_FLOAT_EQ(folder->max.y - folder->min.y, SMALL_BUTTON_SIZE.height * SCALE);
  // The text fields: as high as the buttons beside them, and the field of
  // the prototype row leaves room for two of them.
  const std::vector<UiItem>& items = ui.items();
  // Each item drawn just before a Browse button is taken as that row's text field. Each field must
  // have the scaled field height and share the button's top edge.
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (items[i + 1].label != "Browse\u2026") continue;
    const UiItem& field = items[i];
    EXPECT_FLOAT_EQ(field.max.y - field.min.y, TEXT_FIELD_HEIGHT * SCALE);
    EXPECT_FLOAT_EQ(field.min.y, items[i + 1].min.y);
  }
  const UiItem* hd = ui.find(HD_LONG);
  const UiItem* playing = ui.find("Keep making HD textures while I play");
  ASSERT_TRUE(hd && playing);
  // INDENT is 24 points at scale 1, so at 1.5 the rows under the checkbox start 36 points further
  // right.
  EXPECT_FLOAT_EQ(playing->min.x - hd->min.x, INDENT * SCALE);
  const UiText* title = ui.find_text("Zendrovar Kelvast - PC version");
  ASSERT_NE(title, nullptr);
  EXPECT_FLOAT_EQ(title->size, TITLE_TEXT_SIZE * SCALE);
}

// The preset list draws one entry per preset, in Fast, Balanced, Best order, with the estimates
// for an unknown card.
TEST(PresetChoices, ListChoosesAndDescribes) {
  UiHarness ui;
  HdPreset preset = HdPreset::Balanced;
  const std::optional<GpuInfo> gpu;
  // draw captures preset by reference, so a click inside the harness writes the new choice
  // straight into the local variable.
  const auto draw = [&] { draw_hd_preset_choices(preset, gpu); };
  ui.frame(draw);
  std::vector<std::string> labels;
  for (const UiItem& item : ui.items()) labels.push_back(item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Fast  (about 20 min, 0.6 GB)", "Balanced  (about 45 min, 1.4 GB)",
                                              "Best  (about 60 min, 2.3 GB)"}));
  ui.click(draw, "Best  (about 60 min, 2.3 GB)");
  EXPECT_EQ(preset, HdPreset::Best);
  ui.hover(draw, "Fast  (about 20 min, 0.6 GB)");
  // Each entry's hover text is that preset's description.
  EXPECT_EQ(ui.tooltip(), hd_preset_description(HdPreset::Fast));
}

// ---- clicks that start work, with stand-in programs ----

class FormClicks : public ::testing::Test {
 protected:
  FakeScene scene;
  UiHarness ui;
  SetupApp app;

  // git and powershell are registered with the scene so their runs are recorded for runs_of. The
  // install folder points into the scene, and the disc image is USA-sized with a space in its
  // name.
  void SetUp() override {
    scene.add_fake("git");
    scene.add_powershell();
    app.repo_url = REPO_URL;
    app.install_dir = path_text(scene.install());
    app.iso_path = path_text(sized_file(scene.root() / "my disc.iso", USA_DISC_BYTES));
    // HD is off, so a run that starts marks the HD stage Skipped.
    app.make_hd = false;
  }
};

// Clicking an enabled Install moves to the Running page and starts the job. The job runs git clone
// and then the setup script with the disc path.
TEST_F(FormClicks, InstallStartsTheRun) {
  // What the stand-in clone "brings".
  write_text(scene.install() / "zendrovar" / "setup.ps1", "exit 0\n");
  ui.frame(app);
  ASSERT_TRUE(ui.enabled("Install"));
  ui.click(app, "Install");
  EXPECT_EQ(app.page, SetupPage::Running);
  ASSERT_TRUE(app.job_events.has_value());
  EXPECT_EQ(app.stages[STAGE_HD].state, StageState::Skipped);
  // wait_for_close blocks until the event channel closes, so every program of the run has been
  // recorded before the runs are read.
  ASSERT_TRUE(wait_for_close(*app.job_events));
  const auto git = scene.runs_of("git");
  ASSERT_FALSE(git.empty());
  // The clone is recursive and goes into the zendrovar folder inside the install folder.
  EXPECT_EQ(git[0].args, (std::vector<std::string>{"clone", "--recursive", REPO_URL,
                                                   path_text(scene.install() / "zendrovar")}));
  const auto ps = scene.runs_of("powershell");
  ASSERT_FALSE(ps.empty());
  const auto& args = ps[0].args;
  // The disc path must follow -Iso as one argument, with the space in the file name kept.
  const auto iso = std::find(args.begin(), args.end(), "-Iso");
  ASSERT_NE(iso, args.end());
  ASSERT_NE(iso + 1, args.end());
  EXPECT_EQ(*(iso + 1), app.iso_path);
}

// A blank folder disables Install. The click then changes no page, opens no channel and runs no
// program.
TEST_F(FormClicks, ADisabledInstallStartsNothing) {
  app.install_dir = "   ";
  ui.frame(app);
  ASSERT_FALSE(ui.enabled("Install"));
  ui.click(app, "Install");
  EXPECT_EQ(app.page, SetupPage::Form);
  EXPECT_FALSE(app.job_events.has_value());
  EXPECT_TRUE(scene.runs().empty());
}

// The installed notice and the "Its version and updates" button appear only once the install
// folder holds a zendrovar folder with .git and update.ps1. The form looks for them again on every
// frame.
TEST_F(FormClicks, AnInstallTypedIntoTheFolderField) {
  ui.frame(app);
  EXPECT_FALSE(ui.shown("The game is installed in this folder."));
  EXPECT_FALSE(ui.shown("Its version and updates"));

  const fs::path repo = scene.install() / "zendrovar";
  fs::create_directories(repo / ".git");
  write_text(repo / "update.ps1", "exit 0\n");
  ui.frame(app);
  ASSERT_TRUE(ui.shown("The game is installed in this folder."));
  EXPECT_EQ(ui.find_text("The game is installed in this folder.")->colour, OK_GREEN);
  ASSERT_TRUE(ui.enabled("Its version and updates"));
  // The click switches to the Installed page and starts an update check that runs git. Waiting for
  // the result channel to close lets the recorded runs be read.
  ui.click(app, "Its version and updates");
  EXPECT_EQ(app.page, SetupPage::Installed);
  ASSERT_TRUE(app.check_result.has_value());
  ASSERT_TRUE(wait_for_close(*app.check_result));
  EXPECT_FALSE(scene.runs_of("git").empty());
}

// ---- the keyboard alone ----

TEST_F(FormClicks, TabVisitsEveryControlInReadingOrderAndShiftTabGoesBack) {
  // HD is on so that the combo and the while-playing box are among the controls Tab visits.
  app.make_hd = true;
  ui.frame(app);
  // In reading order, the two text fields each come before their Browse button, then the HD
  // controls, then the gentle box, with Install last.
  const std::vector<std::string> order = {
      "##iso_path",
      "Browse\u2026",
      "##install_dir",
      "Browse\u2026",
      "HD textures (recommended; made on your graphics card, you can play meanwhile)",
      "##hd_quality",
      "Keep making HD textures while I play",
      "Go easy on my PC (slower)",
      "Install",
  };
  // The combo box tells no label: it is known by its id.
  const auto focus_on = [&](const std::string& label) {
    return label == "##hd_quality" ? ui.focused_id() == ui.id_of(label) : ui.focused() == label;
  };
  for (const std::string& label : order) {
    ui.press(app, ImGuiKey_Tab);
    EXPECT_TRUE(focus_on(label)) << label << ": the focus is on " << ui.focused();
  }
  // A tenth Tab wraps round to the first field.
  ui.press(app, ImGuiKey_Tab);
  EXPECT_EQ(ui.focused(), order.front()) << "around to the first";
  // Shift+Tab from the first control wraps to Install, then walks back through the list in
  // reverse.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    ui.press(app, ImGuiKey_Tab, true);
    EXPECT_TRUE(focus_on(*it)) << *it << ": the focus is on " << ui.focused();
  }
  EXPECT_EQ(app.page, SetupPage::Form);
  // Only the focus moves. Nothing is pressed, so the page stays the same and no program runs.
  EXPECT_TRUE(scene.runs().empty()) << "moving the focus starts nothing";
}

// Worked example: starting on Fast, Enter opens the list, Down moves to Balanced, and Enter closes
// it with Balanced chosen. Space then does the same, from Balanced to Best.
TEST_F(FormClicks, TheComboBoxOpensWithEnterAndTheArrowKeysChoose) {
  app.make_hd = true;
  app.hd_preset = HdPreset::Fast;
  ui.frame(app);
  const ImGuiID combo = ui.id_of("##hd_quality");
  // The combo is the sixth control in Tab order, so six presses are enough to reach it. The loop
  // stops as soon as it has focus.
  for (int i = 0; i < 6 && ui.focused_id() != combo; ++i) ui.press(app, ImGuiKey_Tab);
  ASSERT_EQ(ui.focused_id(), combo);
  for (const ImGuiKey opener : {ImGuiKey_Enter, ImGuiKey_Space}) {
    ui.press(app, opener);
    // IsPopupOpen with an empty name and the AnyPopupId flag asks whether any popup at all is
    // open.
    ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "opened by key " << opener;
    // The list opens on the preset chosen now; Down goes to the next one.
    ui.press(app, ImGuiKey_DownArrow);
    ui.press(app, opener);
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "closed by key " << opener;
  }
  EXPECT_EQ(app.hd_preset, HdPreset::Best);
}

// Install is reached with Tab alone; Space and Enter each press it.
class FormKeys : public FormClicks, public ::testing::WithParamInterface<ImGuiKey> {};

TEST_P(FormKeys, TabToInstallAndItsKeyStartsTheRun) {
  write_text(scene.install() / "zendrovar" / "setup.ps1", "exit 0\n");
  ui.frame(app);
  // Install is the ninth control. Twelve presses are only an upper bound, and the loop stops as
  // soon as Install has focus.
  for (int i = 0; i < 12 && ui.focused() != "Install"; ++i) ui.press(app, ImGuiKey_Tab);
  ASSERT_EQ(ui.focused(), "Install");
  // Reaching Install by Tab must not press it.
  EXPECT_EQ(app.page, SetupPage::Form);
  ui.press(app, GetParam());
  EXPECT_EQ(app.page, SetupPage::Running);
  ASSERT_TRUE(app.job_events.has_value());
  ASSERT_TRUE(wait_for_close(*app.job_events));
  EXPECT_FALSE(scene.runs_of("git").empty());
  EXPECT_FALSE(scene.runs_of("powershell").empty());
}

// The name generator turns each key into "Space" or "Enter" for the test names.
INSTANTIATE_TEST_SUITE_P(SpaceAndEnter, FormKeys, ::testing::Values(ImGuiKey_Space, ImGuiKey_Enter),
                         [](const auto& info) { return info.param == ImGuiKey_Space ? "Space" : "Enter"; });

// Shift+Tab with nothing focused goes to the last control that can take focus. With Install
// disabled by the blank folder, that is the gentle checkbox.
TEST_F(FormClicks, ADisabledInstallIsPassedOverByTab) {
  app.install_dir = "   ";
  ui.frame(app);
  ui.press(app, ImGuiKey_Tab, true);
  EXPECT_EQ(ui.focused(), "Go easy on my PC (slower)");
  ui.press(app, ImGuiKey_Enter);
  EXPECT_EQ(app.page, SetupPage::Form);
  EXPECT_TRUE(app.hd_gentle) << "Enter presses the focused check box as Space does";
}

}  // namespace
