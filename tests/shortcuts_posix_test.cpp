// A PowerShell that cannot be started leaves the markers unwritten, so that
// the next successful run tries again. (On Windows the system's own
// PowerShell is always found, so this case is checked here.)
#include <gtest/gtest.h>

#include "engine/shortcuts.h"
#include "platform/os.h"
#include "support/test_support.h"

TEST(ShortcutsWithoutPowerShell, WriteNoMarker) {
  TempDir dir;
  const fs::path markers = dir / "Local" / "ZendrovarKelvastSetup";
  fs::create_directories(markers);
  fs::create_directories(dir / "empty");
  ScopedEnv lad("LOCALAPPDATA", path_text(dir / "Local"));
  ScopedEnv root("SystemRoot", path_text(dir / "none"));
  ScopedEnv path("PATH", path_text(dir / "empty"));
  grant_rights_and_make_shortcuts(dir / "install", dir / "install" / "zendrovar");
  EXPECT_FALSE(fs::exists(markers / "desktop_shortcut_made"));
  EXPECT_FALSE(fs::exists(markers / "start_menu_shortcut_made"));
}
