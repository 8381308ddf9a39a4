/*
 * Draws the page that app.page selects, once per call; the three run states share the progress
 * page.
 */
#include "window/pages.h"

#include "window/app.h"

void draw_page(SetupApp& app) {
  switch (app.page) {
    case SetupPage::Form:
      draw_form_page(app);
      return;
    case SetupPage::Installed:
      draw_installed_page(app);
      return;
    // These fall through to one page, whose texts and buttons differ by app.page.
    case SetupPage::Running:
    case SetupPage::Finished:
    case SetupPage::Stopped:
      draw_progress_page(app);
      return;
  }
}
