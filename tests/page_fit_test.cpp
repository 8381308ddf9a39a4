// Every page at the window's first size and at its smallest, each with the
// most it can show (tools/support/fullest_pages.h): the bottom bar's buttons
// must lie whole inside the page margin, and nothing of the page's column
// may reach into the bar's row: what grows gives way by scrolling.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/test_support.h"
#include "support/ui_harness.h"
#include "tools/support/fullest_pages.h"
#include "window/look.h"

namespace {

// The window's first size and its smallest (points).
const ImVec2 WINDOW_SIZES[] = {{760.0f, 560.0f}, {640.0f, 520.0f}};

// The pages' scroll areas, each shown only on its page (and the stage rows'
// only when they do not fit).
const char* const SCROLL_AREAS[] = {"##form_fields", "##new_commits", "##check_error", "##stages", "##error_text"};

TEST(PageFit, TheBottomBarIsWholeInsideTheMarginWithTheMostEachPageShows) {
  for (const fullest::Page& page : fullest::pages()) {
    for (const ImVec2 size : WINDOW_SIZES) {
      SCOPED_TRACE(std::string(page.name) + " at " + std::to_string(int(size.x)) + " x " +
                   std::to_string(int(size.y)));
      TempDir dir;
      SetupApp app = fullest::fullest_state(page, dir.path());
      UiHarness ui(size);
      ui.frame(app);

      // The bar's buttons, whole inside the margin.
      float bar_top = size.y;
      for (const std::string& label : page.buttons) {
        const UiItem* button = ui.find(label);
        if (button == nullptr) {
          ADD_FAILURE() << label << " is not shown";
          continue;
        }
        EXPECT_NE(button->window.find(page.bar), std::string::npos) << label;
        EXPECT_GE(button->min.x, PAGE_MARGIN) << label;
        EXPECT_GE(button->min.y, PAGE_MARGIN) << label;
        EXPECT_LE(button->max.x, size.x - PAGE_MARGIN) << label;
        EXPECT_LE(button->max.y, size.y - PAGE_MARGIN) << label;
        bar_top = std::min(bar_top, button->min.y);
      }

      // Nothing of the column reaches into the bar's row: its lines, its
      // widgets, its scroll areas and the progress bar all end above the
      // buttons.
      const std::optional<UiRect> bar = ui.child_rect(page.bar);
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
