// Folder rights and shortcuts: which PowerShell scripts run, with what, and
// when the shortcut markers are written.
#include "engine/shortcuts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/child_step.h"
#include "engine/paths.h"
#include "platform/os.h"
#include "support/fake_log.h"
#include "support/fake_programs.h"
#include "support/test_support.h"

namespace {

// The scripts as they must reach PowerShell, byte for byte.
const std::string WANT_FOLDER_RIGHTS =
    R"zkv(if (-not ([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) { exit 0 }; $o = Get-CimInstance Win32_Process -Filter "name='explorer.exe'" | Select-Object -First 1 | Invoke-CimMethod -MethodName GetOwner; if (-not $o.User) { exit 0 }; $u = "$($o.Domain)\$($o.User)"; if ($u -ieq [Security.Principal.WindowsIdentity]::GetCurrent().Name) { exit 0 }; icacls $env:ZKV_DIR /grant "${u}:(OI)(CI)M" /Q | Out-Null)zkv";
// When run as administrator the script swaps Desktop for CommonDesktopDirectory and Programs for
// CommonPrograms, then saves 'Zendrovar Kelvast.lnk' there with target, working folder and icon
// from the environment; the two runs of blanks inside it belong to the exact text.
const std::string WANT_SHORTCUT =
    R"zkv($p=$env:ZKV_PLACE; if (([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) { $p=@{Desktop='CommonDesktopDirectory'; Programs='CommonPrograms'}[$p] }; $d=[Environment]::GetFolderPath($p); $s=(New-Object -ComObject WScript.Shell).CreateShortcut((Join-Path $d 'Zendrovar Kelvast.lnk'));                   $s.TargetPath=$env:ZKV_TARGET; $s.WorkingDirectory=$env:ZKV_DIR; $s.IconLocation=$env:ZKV_ICON+',0';                   $s.Description='Zendrovar Kelvast (PC)'; $s.Save())zkv";

// Each test gets a temporary tree: the install with its repository, a LOCALAPPDATA whose marker
// folder SetUp makes, and a log that ZKV_FAKE_LOG points the fake PowerShell at.
class Shortcuts : public ::testing::Test {
 protected:
  TempDir dir;
  // Members initialise in declaration order, so dir must come first: every path below is built
  // from it.
  fs::path install = dir / "Games" / "ZKV";
  fs::path repo = install / "zendrovar";
  fs::path local_app_data = dir / "Local";
  fs::path marker_dir = local_app_data / "ZendrovarKelvastSetup";
  fs::path log = dir / "fake.log";
  FakePowerShell powershell{dir / "sysroot"};
  ScopedEnv log_env{"ZKV_FAKE_LOG", path_text(log)};
  ScopedEnv lad_env{"LOCALAPPDATA", path_text(local_app_data)};
  // Given a value so that the unset checks show the launch removes PSModulePath, not that it was
  // never there.
  ScopedEnv module_path{"PSModulePath", path_text(dir / "Modules")};
  // Cleared so the fake runs without a script unless a test sets one, as the failing-steps test
  // does.
  ScopedEnv script_env{"ZKV_FAKE_SCRIPT_POWERSHELL", std::nullopt};

  void SetUp() override {
    fs::create_directories(repo / "port");
    fs::create_directories(marker_dir);
  }

  // Reads the whole log each time, so runs add up across calls within one test.
  std::vector<FakeRun> runs() const { return fake_runs_of(read_fake_log(log), "powershell"); }

  void expect_folder_rights(const FakeRun& r) const {
    EXPECT_EQ(r.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", WANT_FOLDER_RIGHTS}));
    EXPECT_EQ(r.var("ZKV_DIR"), path_text(install));
    // The folder rights run gets only ZKV_DIR; the shortcut variables must be absent.
    EXPECT_TRUE(r.unset("ZKV_PLACE"));
    EXPECT_TRUE(r.unset("ZKV_TARGET"));
    EXPECT_TRUE(r.unset("ZKV_ICON"));
    EXPECT_TRUE(r.unset("PSModulePath"));
    expect_own_folder(r);
  }

  // No working folder of its own: this program's current one.
  static void expect_own_folder(const FakeRun& r) {
    std::error_code ec;
    // The error code keeps a path that does not resolve from throwing; the check just fails.
    EXPECT_TRUE(fs::equivalent(text_path(r.cwd), fs::current_path(), ec)) << r.cwd;
  }

  void expect_shortcut(const FakeRun& r, const std::string& place) const {
    EXPECT_EQ(r.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", WANT_SHORTCUT}));
    EXPECT_EQ(r.var("ZKV_PLACE"), place);
    // The shortcut starts the setup program from the install folder and takes its icon from the
    // game's executable.
    EXPECT_EQ(r.var("ZKV_TARGET"), path_text(install / "zkv-setup.exe"));
    EXPECT_EQ(r.var("ZKV_DIR"), path_text(install));
    EXPECT_EQ(r.var("ZKV_ICON"), path_text(game_exe_path(repo)));
    EXPECT_TRUE(r.unset("PSModulePath"));
    expect_own_folder(r);
  }
};

TEST(ShortcutScripts, AreTheExactTexts) {
  EXPECT_EQ(FOLDER_RIGHTS_SCRIPT, WANT_FOLDER_RIGHTS);
  EXPECT_EQ(SHORTCUT_SCRIPT, WANT_SHORTCUT);
  // The sizes and the runs of 19 blanks make any change in whitespace fail, not only a change in
  // the words.
  EXPECT_EQ(FOLDER_RIGHTS_SCRIPT.size(), 508u);
  EXPECT_EQ(SHORTCUT_SCRIPT.size(), 575u);
  const std::string blanks(19, ' ');
  EXPECT_NE(SHORTCUT_SCRIPT.find("'Zendrovar Kelvast.lnk'));" + blanks + "$s.TargetPath"), std::string_view::npos);
  EXPECT_NE(SHORTCUT_SCRIPT.find("+',0';" + blanks + "$s.Description"), std::string_view::npos);
}

TEST(ShortcutScripts, StartSpec) {
  TempDir dir;
  FakePowerShell powershell(dir / "sysroot");
  const ProcessLaunch launch =
      inline_powershell_spec("exit 0", {{"ZKV_PLACE", "Desktop"}, {"ZKV_TARGET", "t"}, {"ZKV_DIR", "d"}, {"ZKV_ICON", "i"}});
  EXPECT_EQ(launch.program, path_text(resolve_program("powershell")));
  EXPECT_EQ(launch.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "exit 0"}));
  // Four given variables in order, then PSModulePath with no value, which the fixture's checks
  // treat as unset.
  ASSERT_EQ(launch.env.size(), 5u);
  const char* names[] = {"ZKV_PLACE", "ZKV_TARGET", "ZKV_DIR", "ZKV_ICON", "PSModulePath"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(launch.env[i].name, names[i]);
  EXPECT_EQ(launch.env[0].value, "Desktop");
  EXPECT_EQ(launch.env[3].value, "i");
  EXPECT_FALSE(launch.env[4].value.has_value());
  // All three standard streams are null, the no-window flag is the only flag and no cwd is given,
  // which is why expect_own_folder finds this program's folder.
  EXPECT_EQ(launch.std_in.kind, StdKind::Null);
  EXPECT_EQ(launch.std_out.kind, StdKind::Null);
  EXPECT_EQ(launch.std_err.kind, StdKind::Null);
  EXPECT_EQ(launch.flags, static_cast<uint32_t>(PROCESS_NO_WINDOW));
  EXPECT_FALSE(launch.cwd.has_value());
}

TEST_F(Shortcuts, FolderRightsThenDesktopThenPrograms) {
  grant_rights_and_make_shortcuts(install, repo);
  const auto r = runs();
  ASSERT_EQ(r.size(), 3u);
  expect_folder_rights(r[0]);
  expect_shortcut(r[1], "Desktop");
  expect_shortcut(r[2], "Programs");
  // Each marker is an empty file.
  EXPECT_TRUE(fs::is_regular_file(marker_dir / "desktop_shortcut_made"));
  EXPECT_TRUE(fs::is_regular_file(marker_dir / "start_menu_shortcut_made"));
  EXPECT_EQ(fs::file_size(marker_dir / "desktop_shortcut_made"), 0u);
  // Nothing of the scripts lands in the install folder.
  EXPECT_FALSE(fs::exists(install / "setup.log"));
}

TEST_F(Shortcuts, MarkerOnlyAfterExitZeroAndEachStepRunsWhateverCameBefore) {
  // Folder rights fail (5), Desktop fails (3), Programs succeeds.
  write_text(dir / "s.txt",
             "exit-once \"" + path_text(dir / "m1") + "\" 5\nexit-once \"" + path_text(dir / "m2") + "\" 3\n");
  {
    // Scoped so the script steers only this first call; the second call below runs the fake
    // without it.
    ScopedEnv script("ZKV_FAKE_SCRIPT_POWERSHELL", path_text(dir / "s.txt"));
    grant_rights_and_make_shortcuts(install, repo);
  }
  // Three runs: a failing step does not stop the ones after it, and only Programs, which exited 0,
  // got its marker.
  ASSERT_EQ(runs().size(), 3u);
  EXPECT_FALSE(fs::exists(marker_dir / "desktop_shortcut_made"));
  EXPECT_TRUE(fs::exists(marker_dir / "start_menu_shortcut_made"));

  // The next successful run tries the Desktop again, and only that one.
  grant_rights_and_make_shortcuts(install, repo);
  const auto r = runs();
  // Two more runs, 3+2=5: folder rights run again, and the existing Programs marker skips that
  // shortcut.
  ASSERT_EQ(r.size(), 5u);
  expect_folder_rights(r[3]);
  expect_shortcut(r[4], "Desktop");
  EXPECT_TRUE(fs::exists(marker_dir / "desktop_shortcut_made"));
}

TEST_F(Shortcuts, DesktopMarkerOnlyRunsPrograms) {
  // Anything at the marker's path counts, a folder too.
  fs::create_directories(marker_dir / "desktop_shortcut_made");
  grant_rights_and_make_shortcuts(install, repo);
  const auto r = runs();
  ASSERT_EQ(r.size(), 2u);
  expect_folder_rights(r[0]);
  expect_shortcut(r[1], "Programs");
  // The folder is left as it was, not replaced by a file.
  EXPECT_TRUE(fs::is_directory(marker_dir / "desktop_shortcut_made"));
  EXPECT_TRUE(fs::exists(marker_dir / "start_menu_shortcut_made"));
}

TEST_F(Shortcuts, BothMarkersRunOnlyFolderRights) {
  write_text(marker_dir / "desktop_shortcut_made", "");
  write_text(marker_dir / "start_menu_shortcut_made", "");
  grant_rights_and_make_shortcuts(install, repo);
  const auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  expect_folder_rights(r[0]);
}

TEST_F(Shortcuts, NoLocalAppDataMakesNoShortcut) {
  ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  // Without LOCALAPPDATA neither shortcut is tried, unlike a missing marker folder below; folder
  // rights still run.
  grant_rights_and_make_shortcuts(install, repo);
  const auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  expect_folder_rights(r[0]);
  EXPECT_FALSE(fs::exists(marker_dir / "desktop_shortcut_made"));
  EXPECT_FALSE(fs::exists(marker_dir / "start_menu_shortcut_made"));
}

TEST_F(Shortcuts, MissingMarkerFolderIsNotMade) {
  fs::remove_all(marker_dir);
  grant_rights_and_make_shortcuts(install, repo);
  // Both shortcuts still run, but the folder is not made, so no marker can be written.
  EXPECT_EQ(runs().size(), 3u);
  EXPECT_FALSE(fs::exists(marker_dir));
}

TEST_F(Shortcuts, MakeShortcutForOnePlace) {
  // make_shortcut runs one place with the marker name given, writing only that marker.
  make_shortcut(install, repo, "Programs", "start_menu_shortcut_made");
  const auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  expect_shortcut(r[0], "Programs");
  EXPECT_TRUE(fs::exists(marker_dir / "start_menu_shortcut_made"));
  EXPECT_FALSE(fs::exists(marker_dir / "desktop_shortcut_made"));
}

}  // namespace
