// The finishing touches of a successful run: Modify rights on the install
// folder for the desktop's owner when the setup ran elevated under another
// account, and a desktop and a Start-menu shortcut to the install folder's
// copy of the setup program, each made once per user account. Both are short
// PowerShell scripts passed inline; nothing of them can make a run fail.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/subprocess.h"

namespace fs = std::filesystem;

// When elevated under another account than the one that owns the desktop
// (the first explorer.exe), grants that owner Modify rights on ZKV_DIR,
// inherited by files and subfolders.
inline constexpr std::string_view FOLDER_RIGHTS_SCRIPT =
    R"zkv(if (-not ([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) { exit 0 }; $o = Get-CimInstance Win32_Process -Filter "name='explorer.exe'" | Select-Object -First 1 | Invoke-CimMethod -MethodName GetOwner; if (-not $o.User) { exit 0 }; $u = "$($o.Domain)\$($o.User)"; if ($u -ieq [Security.Principal.WindowsIdentity]::GetCurrent().Name) { exit 0 }; icacls $env:ZKV_DIR /grant "${u}:(OI)(CI)M" /Q | Out-Null)zkv";

// Makes "Zendrovar Kelvast.lnk" in the special folder ZKV_PLACE names (the
// all-users folder when elevated). The two runs of 19 blanks are part of the
// text; PowerShell ignores them.
inline constexpr std::string_view SHORTCUT_SCRIPT =
    R"zkv($p=$env:ZKV_PLACE; if (([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) { $p=@{Desktop='CommonDesktopDirectory'; Programs='CommonPrograms'}[$p] }; $d=[Environment]::GetFolderPath($p); $s=(New-Object -ComObject WScript.Shell).CreateShortcut((Join-Path $d 'Zendrovar Kelvast.lnk'));                   $s.TargetPath=$env:ZKV_TARGET; $s.WorkingDirectory=$env:ZKV_DIR; $s.IconLocation=$env:ZKV_ICON+',0';                   $s.Description='Zendrovar Kelvast (PC)'; $s.Save())zkv";

// Marker files beside install_folder.txt: while one exists, that place's
// shortcut is never made again for this user account.
inline constexpr std::string_view DESKTOP_SHORTCUT_MARKER = "desktop_shortcut_made";
inline constexpr std::string_view START_MENU_SHORTCUT_MARKER = "start_menu_shortcut_made";
inline constexpr std::string_view DESKTOP_PLACE = "Desktop";
inline constexpr std::string_view PROGRAMS_PLACE = "Programs";

// How both scripts are started: Windows PowerShell (resolve_program) with
// "-NoProfile -NonInteractive -Command <script>", the given variables in
// their order and PSModulePath removed, every standard handle on the null
// device, no window, no working folder of its own.
ProcessLaunch inline_powershell_spec(std::string_view script, std::vector<EnvChange> vars);

// The folder-rights step, then the Desktop and the Programs shortcut; each
// runs whatever became of the one before. Blocks until every PowerShell it
// starts has ended.
void grant_rights_and_make_shortcuts(const fs::path& install_dir, const fs::path& repo_dir);

// Makes the place's shortcut unless its marker exists; writes the marker when
// the script ended with 0.
void make_shortcut(const fs::path& install_dir, const fs::path& repo_dir, const std::string& place,
                   const std::string& marker_name);
