// The setup worker with stand-in programs (zkv-fake as git, winget and
// PowerShell), so that it runs the same natively and under Wine: the order
// of the steps and events, the Git installation, the retry of the setup
// script and the texts of its failures.
#include "engine/worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "engine/paths.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/setup_fakes.h"
#include "support/test_support.h"

namespace {

// Every job in these tests is built with this address, and the clone, "remote add" and fetch
// arguments and the clone-failure text are all checked against it.
const std::string REPO_URL = "https://example.invalid/port/zendrovar.git";

// The error_code overload of fs::exists is used, so a path that cannot be examined counts as
// absent instead of throwing out of a test.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A repository folder that a clone by the stand-in git "brings": the fake
// git changes nothing, so the test lays out what the clone would have made.
fs::path lay_out_repo(const fs::path& install, const std::string& setup_script) {
  // The worker clones into or pulls the "zendrovar" folder under the install folder, so the git
  // and PowerShell arguments checked below name this same path.
  const fs::path repo = install / "zendrovar";
  // The fake PowerShell runs this text as a script: each "print X" reaches the worker as a "Line n
  // X" event. A leading "==> " is not part of the event text.
  write_text(repo / "setup.ps1", setup_script);
  write_text(repo / "update.ps1", "print ==> Pulling the newest version\n");
  return repo;
}

// This returns a copy of the recorded arguments, so they can be indexed by position.
std::vector<std::string> args_of(const FakeRun& run) { return run.args; }

TEST(WorkerText, FirstLineOfTheRunLog) {
  std::tm t{};
  // tm_year counts years from 1900 and tm_mon counts from 0, so these fields stand for 2026-03-07
  // 09:05:01.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 1;
  // The flag chooses between "setup" and "update" as the first word. The version text in brackets
  // is the same in both lines.
  EXPECT_EQ(run_log_first_line(false, t), "setup started 2026-03-07 09:05:01 (setup program 0.1.0)\n");
  EXPECT_EQ(run_log_first_line(true, t), "update started 2026-03-07 09:05:01 (setup program 0.1.0)\n");
  // With tm_year = -1888 the year is 12, and it prints as "0012". The fields left from before
  // still give 03-07 and :05:01.
  t.tm_year = 12 - 1900;  // a year of fewer than four digits is padded
  t.tm_hour = 23;
  EXPECT_EQ(run_log_first_line(false, t), "setup started 0012-03-07 23:05:01 (setup program 0.1.0)\n");
}

TEST(WorkerText, SetupScriptArguments) {
  // A relative "R" keeps the expected script path short. path_text gives it the platform's
  // separator, so the same expectation holds natively and under Wine.
  const fs::path repo = fs::path("R");
  const std::string script = path_text(repo / "setup.ps1");
  struct Case {
    const char* name;
    bool mods;
    std::string prototype;
    bool hd;
    HdPreset preset;
    bool while_playing;
    bool gentle;
    std::vector<std::string> tail;  // after "-InstallPrerequisites"
  };
  // These cases show the rules. "-PrototypeIso" is added only when mods is on and the prototype
  // path is not empty. Without HD textures, "-SkipHdTextures" takes the place of "-HdQuality" and
  // "-HdWhilePlaying". "-HdGentle on/off" always comes last and follows gentle alone.
  const Case cases[] = {
      {"plain", false, "", false, HdPreset::Fast, false, false, {"-SkipHdTextures", "-HdGentle", "off"}},
      {"mods without prototype", true, "", false, HdPreset::Fast, false, true, {"-SkipHdTextures", "-HdGentle", "on"}},
      {"prototype without mods", false, "p.iso", false, HdPreset::Fast, false, false,
       {"-SkipHdTextures", "-HdGentle", "off"}},
      {"mods and prototype", true, "p.iso", false, HdPreset::Fast, false, false,
       {"-PrototypeIso", "p.iso", "-SkipHdTextures", "-HdGentle", "off"}},
      {"hd fast", false, "", true, HdPreset::Fast, false, false,
       {"-HdQuality", "fast", "-HdWhilePlaying", "off", "-HdGentle", "off"}},
      {"hd balanced while playing", false, "", true, HdPreset::Balanced, true, false,
       {"-HdQuality", "balanced", "-HdWhilePlaying", "on", "-HdGentle", "off"}},
      {"everything", true, "proto dir", true, HdPreset::Best, true, true,
       {"-PrototypeIso", "proto dir", "-HdQuality", "best", "-HdWhilePlaying", "on", "-HdGentle", "on"}},
  };
  for (const Case& c : cases) {
    SetupJob job;
    // The space in the ISO path stays inside one argument, with no quotes added. The same holds
    // for "proto dir" in the last case.
    job.iso_path = "D:\\my game.iso";
    job.mods = c.mods;
    job.prototype_path = c.prototype;
    job.hd_textures = c.hd;
    job.hd_preset = c.preset;
    job.hd_while_playing = c.while_playing;
    job.gentle = c.gentle;
    // Every case begins with the same fixed head: the PowerShell switches, the script, "-Iso" with
    // its path and "-InstallPrerequisites". Only the part after it differs.
    std::vector<std::string> want = {"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File", script,
                                     "-Iso", "D:\\my game.iso", "-InstallPrerequisites"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(setup_script_args(job, repo), want) << c.name;
  }
}

TEST(WorkerText, UpdateScriptArguments) {
  const fs::path repo = fs::path("R");
  const std::string script = path_text(repo / "update.ps1");
  // "-StashLocalChanges" is always present, even for a job left at its defaults.
  const std::vector<std::string> head = {"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File", script,
                                         "-StashLocalChanges"};
  SetupJob job;
  EXPECT_EQ(update_script_args(job, repo), head);
  // This is the largest value an unsigned 32-bit number can hold. It must come out as its full
  // decimal text, with no sign and no wrap-around.
  job.wait_pid = 4294967295u;
  job.play_after = true;
  auto want = head;
  want.insert(want.end(), {"-WaitForPid", "4294967295", "-Play"});
  EXPECT_EQ(update_script_args(job, repo), want);
  // A wait_pid of 0 means there is nothing to wait for, so "-WaitForPid" is dropped while "-Play"
  // stays.
  job.wait_pid = 0;
  want = head;
  want.push_back("-Play");
  EXPECT_EQ(update_script_args(job, repo), want);
}

TEST(WorkerText, GitInstallFailures) {
  const std::string hint =
      "Or install Git by hand: https://git-scm.com/download/win (keep the default choices), then run the setup "
      "again.";
  EXPECT_EQ(GIT_BY_HAND_HINT, hint);
  const std::string permission =
      "Windows asked for permission to install Git and nobody answered (or No was chosen). The question may show "
      "only as a flashing shield button in the taskbar, and it closes by itself after about 2 minutes. Run the "
      "setup again and click Yes.\n" +
      hint;
  const std::string no_winget =
      "winget (Windows' package manager) is not on this PC, so the setup cannot install the tools for you. Install "
      "or update 'App Installer' from the Microsoft Store (https://apps.microsoft.com/detail/9nblggh4nns1) and run "
      "the setup again.\n" +
      hint;
  const std::string other = "Git could not be installed or found.\n" + hint;

  // nullopt stands for a winget run that succeeded, after which Git still could not be found. That
  // case gets its own short text with no hint.
  EXPECT_EQ(git_install_failure(std::nullopt), "Git was installed but is not found: restart the setup");
  struct Case {
    std::string winget;
    std::string message;
  };
  // The rules these cases show: matching ignores letter case. An exit code counts only when
  // nothing follows it on its line except blanks, so 1602 counts but 16020 and "2 of 3" do not. A
  // cancel sentence also means the permission text. "could not be started" means winget is
  // missing. Anything else, the empty text included, gets the general text.
  const Case cases[] = {
      {"Found Git\nInstaller failed with exit code: 1602   ", permission},
      {"Installer failed with exit code: 1602\nmore text", permission},
      {"INSTALLER FAILED WITH EXIT CODE: 1223\t", permission},
      {"exit code: 2", permission},
      {"Installer failed with exit code: 12", other},
      {"Installer failed with exit code: 16020", other},
      {"exit code: 2 of 3", other},
      {"You cancelled the installation.", permission},
      {"winget could not be started: The system cannot find the file specified.", no_winget},
      {"WinGet could not be started: no such file", no_winget},
      {"", other},
      {"No package found matching input criteria.", other},
  };
  for (const Case& c : cases) {
    // The winget text is kept exactly as given, trailing blanks included, then followed by a blank
    // line and the chosen message.
    EXPECT_EQ(git_install_failure(c.winget), c.winget + "\n\n" + c.message) << c.winget;
  }
}

// Folders made for one test of PATH handling, with git (the platform's file
// name) in some of them.
struct PathFolders {
  // temp is declared first because the next two fields are built from it, and members are set up
  // in the order they are declared.
  TempDir temp;
  fs::path with_git = temp / "with git";
  fs::path without_git = temp / "empty";
  PathFolders() {
    // The file is empty. git_on_path only checks that a name exists and does not run it.
    write_text(with_git / (std::string("git") + exe_suffix()), "");
    // This folder is made but left without git, so a miss here cannot come from a folder that does
    // not exist.
    fs::create_directories(without_git);
  }
  // The separator goes only between parts. So {"", "", g, ""} becomes sep, sep, g, sep, with empty
  // pieces where the parts were empty.
  std::string join(std::initializer_list<std::string> parts) const {
    std::string out;
    bool first = true;
    for (const auto& p : parts) {
      if (!first) out += path_list_separator();
      out += p;
      first = false;
    }
    return out;
  }
};

TEST(WorkerPath, GitOnPathLooksIntoEachFolderAsWritten) {
  PathFolders f;
  const std::string git_folder = path_text(f.with_git);
  const std::string empty_folder = path_text(f.without_git);
  EXPECT_TRUE(git_on_path(git_folder));
  // Empty pieces anywhere in the list are skipped; they neither stop the search nor cause a
  // failure.
  EXPECT_TRUE(git_on_path(f.join({"", "", git_folder, ""})));
  EXPECT_TRUE(git_on_path(f.join({empty_folder, git_folder})));
  EXPECT_FALSE(git_on_path(f.join({empty_folder})));
  // An empty PATH has no folders, so the result is false.
  EXPECT_FALSE(git_on_path(""));
  // Not trimmed and not unquoted.
  EXPECT_FALSE(git_on_path(" " + git_folder));
  EXPECT_FALSE(git_on_path("\"" + git_folder + "\""));
  // A folder that holds a folder named git counts as well.
  fs::create_directories(f.without_git / (std::string("git") + exe_suffix()));
  EXPECT_TRUE(git_on_path(empty_folder));
}

TEST(WorkerPath, EmptyPiecesDoNotMeanTheCurrentFolder) {
  PathFolders f;
  // Both results are stored before the current folder is restored, so the checks run only after
  // the process is back where it started.
  const fs::path before = fs::current_path();
  fs::current_path(f.with_git);
  const std::string sep(1, path_list_separator());
  // The current folder holds git, so this would be true if an empty piece meant the current
  // folder.
  const bool found = git_on_path(sep + sep);
  const bool found_dot = git_on_path(".");
  fs::current_path(before);
  EXPECT_FALSE(found);
  EXPECT_TRUE(found_dot);  // "." is a folder as written
}

TEST(WorkerPath, GitCmdFolderPutInFront) {
  TempDir t;
  const std::string sep(1, path_list_separator());
  const fs::path w6432 = t / "w6432";
  const fs::path pf = t / "pf";
  const fs::path x86 = t / "x86";
  const fs::path local = t / "local";
  // All four variables point into the temp folder, so only the git files this test writes can be
  // found.
  ScopedEnv e1("ProgramW6432", path_text(w6432));
  ScopedEnv e2("ProgramFiles", path_text(pf));
  ScopedEnv e3("ProgramFiles(x86)", path_text(x86));
  ScopedEnv e4("LOCALAPPDATA", path_text(local));
  const std::string git = std::string("git") + exe_suffix();

  // When no Git is found, PATH is returned unchanged and no separator is added.
  EXPECT_EQ(path_with_git_cmd("A"), "A");  // no Git anywhere

  write_text(local / "Programs" / "Git" / "cmd" / git, "");
  // Each write below adds Git under a location that ranks higher. The order is ProgramW6432, then
  // ProgramFiles, then ProgramFiles(x86), then LOCALAPPDATA\Programs. Only the highest-ranking
  // folder is put in front.
  EXPECT_EQ(path_with_git_cmd("A"), path_text(local / "Programs" / "Git" / "cmd") + sep + "A");

  write_text(x86 / "Git" / "cmd" / git, "");
  EXPECT_EQ(path_with_git_cmd("A"), path_text(x86 / "Git" / "cmd") + sep + "A");

  write_text(pf / "Git" / "cmd" / git, "");
  // An empty PATH still gets the separator after the Git folder.
  EXPECT_EQ(path_with_git_cmd(""), path_text(pf / "Git" / "cmd") + sep);

  write_text(w6432 / "Git" / "cmd" / git, "");
  EXPECT_EQ(path_with_git_cmd("A"), path_text(w6432 / "Git" / "cmd") + sep + "A");

  // An unset variable is passed over.
  ScopedEnv unset("ProgramW6432", std::nullopt);
  // With ProgramW6432 unset, the next location in the order, ProgramFiles, wins.
  EXPECT_EQ(path_with_git_cmd("A"), path_text(pf / "Git" / "cmd") + sep + "A");
}

TEST(WorkerPath, RefreshedPathKeepsTheCurrentOneLast) {
  // Whatever the registry holds here (nothing natively), the current PATH
  // stays at the end, whole.
  const std::string current = "first" + std::string(1, path_list_separator()) + "second";
  const std::string refreshed = refreshed_path(current);
  // This guard comes first because the subtraction below would wrap around if the result were
  // shorter than the current PATH.
  ASSERT_GE(refreshed.size(), current.size());
  EXPECT_EQ(refreshed.substr(refreshed.size() - current.size()), current);
  // When something is added in front, exactly one separator joins it to the current PATH.
  if (refreshed != current) {
    EXPECT_EQ(refreshed[refreshed.size() - current.size() - 1], path_list_separator());
  }
}

// ---- whole runs with stand-ins ----

class WorkerRun : public ::testing::Test {
 protected:
  // The scene provides the install, root and local app data folders, and records each run of its
  // fake programs: the arguments, the working folder and the environment.
  FakeScene scene;
  void SetUp() override {
    // With git found on PATH, the worker never needs winget. Each git call is recorded instead of
    // doing real work.
    scene.add_fake("git");
    scene.add_powershell();
  }
  // A fresh job is built on each call, so a test can change its own copy freely.
  SetupJob job() const { return setup_job_for(scene.install(), REPO_URL); }
};

TEST_F(WorkerRun, FirstSetupIntoAnEmptyFolder) {
  // The two "==> " headings move the stage and the progress. The first keeps stage 0 and sets
  // 0.070; the second switches to stage 2 and sets 0.100. A plain print, as in other tests, gives
  // only a Line event.
  lay_out_repo(scene.install(), "print ==> Checking what the build needs\nprint ==> Building the game\nexit 0\n");
  const auto events = run_job_events(job());
  // The worker itself sends stage 0 with 0.030 (the Git check) and stage 1 with 0.060 (fetching
  // the code). After that it goes back to stage 0 for the setup script.
  const std::vector<std::string> want = {
      "Phase 0", "Progress 0.030", "Phase 1", "Progress 0.060", "Phase 0",
      "Progress 0.070", "Line 0 Checking what the build needs",
      "Phase 2", "Progress 0.100", "Line 2 Building the game",
      "Done"};
  EXPECT_EQ(events, want);

  const fs::path install = scene.install();
  const std::string log = read_text(install / "setup.log");
  EXPECT_EQ(log.rfind("setup started ", 0), 0u) << log;
  EXPECT_NE(log.find(" (setup program 0.1.0)\n"), std::string::npos);
  // The marker file that an unfinished setup leaves behind is gone after a successful run.
  EXPECT_FALSE(present(install / ".setup_unfinished"));
  EXPECT_TRUE(present(install / "setup_steps.log"));
  EXPECT_TRUE(present(setup_copy_path(install)));
  // The copy of the setup program is compared by size with the running test program, which is the
  // program being copied.
  EXPECT_EQ(fs::file_size(setup_copy_path(install)), fs::file_size(*current_exe_path()));
  // The install folder is remembered under local app data, and a later update or setup can read it
  // there.
  EXPECT_EQ(read_text(scene.local_app_data() / "ZendrovarKelvastSetup" / "install_folder.txt"),
            path_text(install));

  const auto git = scene.runs_of("git");
  ASSERT_EQ(git.size(), 1u);
  EXPECT_EQ(git[0].args, (std::vector<std::string>{"clone", "--recursive", REPO_URL,
                                                   path_text(install / "zendrovar")}));
  const auto ps = scene.runs_of("powershell");
  // The setup script, the folder rights, then one shortcut per place.
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].args, setup_script_args(job(), install / "zendrovar"));
  EXPECT_EQ(ps[0].cwd, path_text(install / "zendrovar"));
  EXPECT_EQ(ps[0].var("ZK_STEP_LOG"), path_text(install / "setup_steps.log"));
  // The setup script runs with this variable removed from its environment, while the preparation's
  // git runs below have it set to "1".
  EXPECT_TRUE(ps[0].unset("VEVORUZOVARUVU"));
  EXPECT_EQ(ps[1].var("ZKV_DIR"), path_text(install));
  EXPECT_TRUE(ps[1].unset("ZKV_PLACE"));
  EXPECT_EQ(ps[2].var("ZKV_PLACE"), "Desktop");
  EXPECT_EQ(ps[3].var("ZKV_PLACE"), "Programs");
  // Both shortcuts start zkv-setup.exe in the install folder and take their icon from the game's
  // program.
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(ps[i].var("ZKV_TARGET"), path_text(install / "zkv-setup.exe"));
    EXPECT_EQ(ps[i].var("ZKV_DIR"), path_text(install));
    EXPECT_EQ(ps[i].var("ZKV_ICON"), path_text(game_exe_path(install / "zendrovar")));
  }
  EXPECT_TRUE(scene.runs_of("winget").empty());
  // A marker file is left for each shortcut that was made.
  EXPECT_TRUE(present(scene.local_app_data() / "ZendrovarKelvastSetup" / "desktop_shortcut_made"));
  EXPECT_TRUE(present(scene.local_app_data() / "ZendrovarKelvastSetup" / "start_menu_shortcut_made"));
}

TEST_F(WorkerRun, SetupIntoAnExistingCopyPullsInsteadOfCloning) {
  const fs::path repo = lay_out_repo(scene.install(), "print built\n");
  // An existing .git entry makes the worker pull instead of clone. It then reports that the code
  // was already there before setting progress 0.060.
  fs::create_directories(repo / ".git");
  const auto events = run_job_events(job());
  EXPECT_EQ(events, (std::vector<std::string>{"Phase 0", "Progress 0.030", "Phase 1",
                                              "Line 1 already there: the newest changes pulled", "Progress 0.060",
                                              "Phase 0", "Line 0 built", "Done"}));
  // The steps of the run (the checks of keeping own changes run before them
  // through the git runner, with "-c core.longpaths=true").
  std::vector<std::vector<std::string>> steps;
  for (const auto& run : scene.runs_of("git")) {
    // This keeps only the steps of the run. The check calls carry "-c" as their third argument,
    // after "-C <repo>". The size guard keeps index 2 within the list.
    if (run.args.size() > 2 && run.args[2] != "-c") steps.push_back(run.args);
    EXPECT_NE(run.args[0], "clone");
  }
  const std::string r = path_text(repo);
  EXPECT_EQ(steps, (std::vector<std::vector<std::string>>{
                       {"-C", r, "pull", "--ff-only"}, {"-C", r, "submodule", "update", "--init", "--recursive"}}));
  EXPECT_FALSE(present(scene.install() / ".setup_unfinished"));
}

TEST_F(WorkerRun, InstallFolderThatCannotBeMade) {
  // A regular file stands where a folder is needed, so creating the install folder under it has to
  // fail.
  write_text(scene.root() / "a file", "x");
  const fs::path install = scene.root() / "a file" / "game";
  const auto events = run_job_events(setup_job_for(install, REPO_URL));
  ASSERT_EQ(events.size(), 1u);
  const std::string prefix = "Done: cannot make " + path_text(install) + ": ";
  EXPECT_EQ(events[0].rfind(prefix, 0), 0u) << events[0];
  // Only the prefix is compared, because the system's error text differs between platforms; the
  // test checks only that some text follows.
  EXPECT_GT(events[0].size(), prefix.size());
  // The failure comes before anything else, so no program is started.
  EXPECT_TRUE(scene.runs().empty());
}

TEST_F(WorkerRun, CloneFailureNamesTheAddress) {
  scene.set_script("git", "eprint fatal: unable to access the repository\nexit 128\n");
  const auto events = run_job_events(job());
  ASSERT_FALSE(events.empty());
  // The Done text is git's error output without its final newline, then a blank line, then a hint
  // that names the address.
  EXPECT_EQ(events.back(), "Done: fatal: unable to access the repository\n\nThe repository could not be downloaded from " +
                               REPO_URL + " (no network? the address right?).");
  EXPECT_TRUE(present(scene.install() / ".setup_unfinished"));
  EXPECT_TRUE(scene.runs_of("powershell").empty());
  // The setup program is copied only after a successful download, so a failed clone leaves no copy
  // behind.
  EXPECT_FALSE(present(setup_copy_path(scene.install())));
}

TEST_F(WorkerRun, SetupScriptRetriedOnceAfterPrerequisites) {
  // On its first run, exit-once finds no file here, creates it and exits with 1. On the second run
  // it finds the file and the script goes on.
  const fs::path marker = scene.root() / "first-attempt";
  // The first attempt prints the line and fails; the second finds the
  // marker and succeeds.
  lay_out_repo(scene.install(),
               "print prerequisites installed: please carry on\n"
               "exit-once \"" + path_text(marker) + "\" 1\n"
               "print all good\n");
  const auto events = run_job_events(job());
  // The worker reacts to the "prerequisites installed" line of the failed attempt. It emits "tools
  // installed: carrying on" and runs the script a second time.
  const std::vector<std::string> tail = {"Phase 0", "Line 0 prerequisites installed: please carry on",
                                         "Line 0 tools installed: carrying on",
                                         "Line 0 prerequisites installed: please carry on", "Line 0 all good", "Done"};
  ASSERT_GE(events.size(), tail.size());
  // Only the end of the event list is compared, because the events before it belong to the Git and
  // download stages.
  EXPECT_EQ(std::vector<std::string>(events.end() - static_cast<std::ptrdiff_t>(tail.size()), events.end()), tail);
  const auto ps = scene.runs_of("powershell");
  ASSERT_GE(ps.size(), 2u);
  // The retry runs with exactly the same arguments as the first attempt.
  EXPECT_EQ(ps[0].args, ps[1].args);
  EXPECT_EQ(args_of(ps[1])[4], path_text(scene.install() / "zendrovar" / "setup.ps1"));
}

TEST_F(WorkerRun, SecondPrerequisitesFailureIsFinal) {
  lay_out_repo(scene.install(), "print Prerequisites installed\nprint prerequisites installed\nexit 1\n");
  const auto events = run_job_events(job());
  int retries = 0;
  // The worker retries only once, so the marker line appears only once, even though the second
  // attempt also prints the phrase.
  for (const auto& e : events) retries += e == "Line 0 tools installed: carrying on";
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(scene.runs_of("powershell").size(), 2u);
  // A final failure shows the script's printed lines followed by the path of the full log.
  EXPECT_EQ(events.back(), "Done: Prerequisites installed\nprerequisites installed\n\nThe full log: " +
                               path_text(scene.install() / "setup.log"));
  EXPECT_TRUE(present(scene.install() / ".setup_unfinished"));
}

TEST_F(WorkerRun, OtherScriptFailureIsNotRetried) {
  // "Prerequisites installed" in another case does not count.
  lay_out_repo(scene.install(), "print Prerequisites Installed\nexit 3\n");
  const auto events = run_job_events(job());
  EXPECT_EQ(scene.runs_of("powershell").size(), 1u);
  EXPECT_EQ(events.back(),
            "Done: Prerequisites Installed\n\nThe full log: " + path_text(scene.install() / "setup.log"));
}

TEST_F(WorkerRun, PreparationIntoAnEmptyFolder) {
  lay_out_repo(scene.install(), "print ready\n");
  // update.ps1 is removed, and the preparation still ends in Done.
  fs::remove(scene.install() / "zendrovar" / "update.ps1");
  SetupJob j = job();
  j.prepare = true;
  // A set revision is fetched by that id at depth 1, instead of HEAD.
  j.revision = "0123456789abcdef0123456789abcdef01234567";
  const auto events = run_job_events(j);
  EXPECT_EQ(events, (std::vector<std::string>{"Phase 0", "Progress 0.030", "Phase 1", "Progress 0.060", "Phase 0",
                                              "Line 0 ready", "Done"}));
  const std::string repo = path_text(scene.install() / "zendrovar");
  const auto git = scene.runs_of("git");
  // Starting from an empty folder there are five steps: init, remote add, a shallow fetch,
  // checkout of FETCH_HEAD detached, and submodule update.
  ASSERT_EQ(git.size(), 5u);
  EXPECT_EQ(git[0].args, (std::vector<std::string>{"init", repo}));
  EXPECT_EQ(git[1].args, (std::vector<std::string>{"-C", repo, "remote", "add", "origin", REPO_URL}));
  EXPECT_EQ(git[2].args, (std::vector<std::string>{"-C", repo, "fetch", "--depth", "1", REPO_URL, *j.revision}));
  EXPECT_EQ(git[3].args, (std::vector<std::string>{"-C", repo, "checkout", "--detach", "FETCH_HEAD"}));
  EXPECT_EQ(git[4].args, (std::vector<std::string>{"-C", repo, "submodule", "update", "--init", "--recursive"}));
  for (const auto& g : git) EXPECT_EQ(g.var("VEVORUZOVARUVU"), "1");
  // A preparation: no remembered folder, no shortcuts, the marker gone.
  EXPECT_EQ(scene.runs_of("powershell").size(), 1u);
  EXPECT_FALSE(present(scene.local_app_data() / "ZendrovarKelvastSetup" / "install_folder.txt"));
  EXPECT_FALSE(present(scene.install() / ".setup_unfinished"));
  // Even a preparation leaves a copy of the setup program in the install folder.
  EXPECT_TRUE(present(setup_copy_path(scene.install())));
}

TEST_F(WorkerRun, PreparationWithoutRevisionFetchesHead) {
  lay_out_repo(scene.install(), "print ready\n");
  // The entry is a file, yet it counts as a repository, so init and remote add are skipped. That
  // leaves fetch, checkout and submodule update.
  write_text(scene.install() / "zendrovar" / ".git", "gitdir: elsewhere\n");  // a .git file counts too
  SetupJob j = job();
  j.prepare = true;
  EXPECT_EQ(run_job_events(j).back(), "Done");
  const auto git = scene.runs_of("git");
  ASSERT_EQ(git.size(), 3u);
  // The arguments start with "-C" and the repository path, so the git command sits at index 2.
  EXPECT_EQ(git[0].args[2], "fetch");
  EXPECT_EQ(git[0].args.back(), "HEAD");
}

TEST_F(WorkerRun, PreparationStepFailureIsReturnedAsItIs) {
  scene.set_script("git", "eprint fatal: couldn't find remote ref\nexit 128\n");
  SetupJob j = job();
  j.prepare = true;
  j.revision = "0123456789abcdef0123456789abcdef01234567";
  // A preparation step's error is passed on without a download hint, and its final newline is
  // dropped.
  EXPECT_EQ(run_job_events(j).back(), "Done: fatal: couldn't find remote ref");
  EXPECT_EQ(scene.runs_of("git").size(), 1u);  // init failed: nothing more
}

TEST_F(WorkerRun, PreparationWhoseRepositoryFolderCannotBeMade) {
  // Something that is no folder stands where the repository folder goes.
  write_text(scene.install() / "zendrovar", "a file");
  std::error_code want;
  // The same call the worker would make gives the error whose text the Done event must carry.
  fs::create_directories(scene.install() / "zendrovar", want);
  // This guard stops the test when the platform does not report an error here.
  ASSERT_TRUE(want);
  SetupJob j = job();
  j.prepare = true;
  j.revision = "0123456789abcdef0123456789abcdef01234567";
  // The error's text alone.
  EXPECT_EQ(run_job_events(j), (std::vector<std::string>{"Phase 0", "Progress 0.030", "Phase 1",
                                                         "Done: " + want.message()}));
  EXPECT_TRUE(scene.runs_of("git").empty());
  EXPECT_TRUE(present(scene.install() / ".setup_unfinished"));
}

TEST_F(WorkerRun, UpdateWithAGamePidThatIsGone) {
  // setup.ps1 would fail, yet the run ends in Done, because an update runs only update.ps1.
  lay_out_repo(scene.install(), "exit 1\n");
  // Writing HEAD inside .git creates the .git folder, so the repository counts as present.
  write_text(scene.install() / "zendrovar" / ".git" / "HEAD", "ref: refs/heads/main\n");
  SetupJob j = job();
  j.update = true;
  j.wait_pid = 4294967290u;  // no such process
  const auto start = std::chrono::steady_clock::now();
  const auto events = run_job_events(j);
  const auto took = std::chrono::steady_clock::now() - start;
  // The worker's own events are the stage and the wait; then come the
  // script's, from stage 1 on.
  EXPECT_EQ(events, (std::vector<std::string>{"Phase 1", "Line 1 waiting for the game to close", "Progress 0.080",
                                              "Line 1 Pulling the newest version", "Done"}));
  // A process that no longer exists ends the wait at once, well within GAME_CLOSE_WAIT_MS.
  EXPECT_LT(took, std::chrono::milliseconds(GAME_CLOSE_WAIT_MS));
  const fs::path install = scene.install();
  // An update writes its own log, update-setup.log, and the log starts with "update started ".
  EXPECT_EQ(read_text(install / "update-setup.log").rfind("update started ", 0), 0u);
  EXPECT_TRUE(present(install / "update_steps.log"));
  EXPECT_FALSE(present(install / ".setup_unfinished"));
  // An update does not write the remembered install folder.
  EXPECT_FALSE(present(scene.local_app_data() / "ZendrovarKelvastSetup" / "install_folder.txt"));
  const auto ps = scene.runs_of("powershell");
  ASSERT_GE(ps.size(), 1u);
  // play_after is false, so the arguments end with "-WaitForPid" and the id, and there is no
  // "-Play".
  EXPECT_EQ(ps[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File",
                                                  path_text(install / "zendrovar" / "update.ps1"),
                                                  "-StashLocalChanges", "-WaitForPid", "4294967290"}));
  EXPECT_EQ(ps[0].cwd, path_text(install / "zendrovar"));
  EXPECT_EQ(ps[0].var("ZK_STEP_LOG"), path_text(install / "update_steps.log"));
  // An update neither looks for Git nor installs it.
  EXPECT_TRUE(scene.runs_of("winget").empty());
}

TEST_F(WorkerRun, UpdateThatRestartsTheGame) {
  lay_out_repo(scene.install(), "exit 1\n");
  write_text(scene.install() / "zendrovar" / ".git" / "HEAD", "ref: refs/heads/main\n");
  SetupJob j = job();
  j.update = true;
  j.play_after = true;
  // No game to wait for: no waiting line.
  EXPECT_EQ(run_job_events(j),
            (std::vector<std::string>{"Phase 1", "Progress 0.080", "Line 1 Pulling the newest version", "Done"}));
  const auto ps = scene.runs_of("powershell");
  ASSERT_GE(ps.size(), 1u);
  EXPECT_EQ(ps[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File",
                                                  path_text(scene.install() / "zendrovar" / "update.ps1"),
                                                  "-StashLocalChanges", "-Play"}));
}

TEST_F(WorkerRun, UpdateWaitsForTheGameToClose) {
  const fs::path closed = scene.root() / "game closed";
  lay_out_repo(scene.install(), "");
  // update.ps1 fails when the game has not closed yet: exit-once finds no
  // file there, makes one and exits with 7.
  write_text(scene.install() / "zendrovar" / "update.ps1", "exit-once \"" + path_text(closed) + "\" 7\n");
  write_text(scene.install() / "zendrovar" / ".git" / "HEAD", "ref: refs/heads/main\n");
  // The game writes "closed" only after its sleep. update.ps1 uses exit-once on the same file, so
  // it succeeds only if it starts after that write; starting earlier would create the file and end
  // in exit 7.
  scene.set_script("game", "sleep 1500\nwrite \"" + path_text(closed) + "\" closed\n");
  ProcessLaunch game;
  game.program = path_text(scene.add_fake("game"));
  auto started = start_process(game);
  ASSERT_TRUE(started) << started.error;

  SetupJob j = job();
  j.update = true;
  // The update job waits for the game's real process id.
  j.wait_pid = started->process.pid();
  const auto events = run_job_events(j);
  EXPECT_EQ(events.back(), "Done");
  EXPECT_EQ(read_text(closed), "closed");
  // The test waits for the game process too, so it is not left running.
  EXPECT_TRUE(started->process.wait());
}

TEST_F(WorkerRun, UpdateScriptFailureNamesTheLog) {
  lay_out_repo(scene.install(), "");
  write_text(scene.install() / "zendrovar" / "update.ps1", "print could not pull\nexit 5\n");
  write_text(scene.install() / "zendrovar" / ".git" / "HEAD", "ref: refs/heads/main\n");
  SetupJob j = job();
  j.update = true;
  const auto events = run_job_events(j);
  EXPECT_EQ(events.front(), "Phase 1");
  EXPECT_EQ(events.back(),
            "Done: could not pull\n\nThe full log: " + path_text(scene.install() / "update-setup.log"));
  // The marker is left after a failed update as well; after a successful one it is gone.
  EXPECT_TRUE(present(scene.install() / ".setup_unfinished"));
}

// ---- Git missing ----

class WorkerGitInstall : public ::testing::Test {
 protected:
  FakeScene scene;
  // No git is added, so git is found neither on PATH nor under Program Files until a test puts it
  // there.
  void SetUp() override {
    // git is nowhere on PATH.
    scene.add_powershell();
  }
  SetupJob job() const { return setup_job_for(scene.install(), REPO_URL); }
  // This is the folder the worker is expected to put first on PATH once Git is found under Program
  // Files.
  std::string git_cmd() const { return path_text(scene.program_files() / "Git" / "cmd"); }
};

TEST_F(WorkerGitInstall, WingetInstallsGitWhichIsThenFound) {
  scene.add_fake("winget");
  // copy-self places the fake program at the git path under Program Files, so the search after
  // winget finds it and the clone runs with it.
  scene.set_script("winget", "print Starting package install...\ncopy-self \"" +
                                 path_text(scene.program_files() / "Git" / "cmd" / (std::string("git") + exe_suffix())) +
                                 "\"\nprint Successfully installed\n");
  lay_out_repo(scene.install(), "print built\n");
  const auto events = run_job_events(job());
  // Each line winget prints becomes a stage-0 Line event. They come between "installing Git
  // (winget)" and progress 0.030.
  const std::vector<std::string> head = {"Phase 0", "Line 0 installing Git (winget)",
                                         "Line 0 Starting package install...", "Line 0 Successfully installed",
                                         "Progress 0.030", "Phase 1"};
  ASSERT_GE(events.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(events.back(), "Done");

  const auto winget = scene.runs_of("winget");
  ASSERT_EQ(winget.size(), 1u);
  // winget gets these exact arguments: an exact package id, the agreements accepted and no
  // interactivity.
  EXPECT_EQ(winget[0].args,
            (std::vector<std::string>{"install", "--id", "Git.Git", "-e", "--source", "winget",
                                      "--accept-package-agreements", "--accept-source-agreements",
                                      "--disable-interactivity"}));
  // The clone ran with the new Git, and every later step got its folder
  // first on PATH.
  const auto git = scene.runs_of("git");
  ASSERT_EQ(git.size(), 1u);
  EXPECT_EQ(git[0].args[0], "clone");
  const auto ps = scene.runs_of("powershell");
  ASSERT_GE(ps.size(), 1u);
  const std::string path = ps[0].var("PATH").value_or("");
  // The Git folder and a separator come first on the setup script's PATH.
  EXPECT_EQ(path.find(git_cmd() + path_list_separator()), 0u) << path;
}

TEST_F(WorkerGitInstall, GitAlreadyInProgramFilesNeedsNoWinget) {
  scene.add_fake("winget");
  fs::create_directories(scene.program_files() / "Git" / "cmd");
  // Git exists under Program Files but not on PATH. The search still finds it without winget, and
  // its folder is still put in front.
  fs::copy_file(built_program("zkv-fake"),
                scene.program_files() / "Git" / "cmd" / (std::string("git") + exe_suffix()));
  lay_out_repo(scene.install(), "print built\n");
  const auto events = run_job_events(job());
  EXPECT_EQ(events.back(), "Done");
  EXPECT_TRUE(scene.runs_of("winget").empty());
  const auto ps = scene.runs_of("powershell");
  ASSERT_GE(ps.size(), 1u);
  EXPECT_EQ(ps[0].var("PATH").value_or("").find(git_cmd() + path_list_separator()), 0u);
}

TEST_F(WorkerGitInstall, WingetRefusedByThePermissionPrompt) {
  scene.add_fake("winget");
  scene.set_script("winget", "print Starting package install...\nprint Installer failed with exit code: 1602   \nexit 1\n");
  const auto events = run_job_events(job());
  // The message has the trailing blanks and the final newline of winget's output removed, while
  // the unit cases above keep their text as given.
  const std::string winget_text = "Starting package install...\nInstaller failed with exit code: 1602";
  EXPECT_EQ(events.back(), "Done: " + winget_text + "\n\n" + GIT_PERMISSION_MESSAGE);
  // Since Git never appears, no git step runs and the marker stays.
  EXPECT_TRUE(scene.runs_of("git").empty());
  EXPECT_TRUE(present(scene.install() / ".setup_unfinished"));
}

TEST_F(WorkerGitInstall, WingetSucceedsButGitIsNowhere) {
  scene.add_fake("winget");
  // The fake winget exits successfully but places no git, so the worker reports that Git was
  // installed but is not found.
  const auto events = run_job_events(job());
  EXPECT_EQ(events, (std::vector<std::string>{"Phase 0", "Line 0 installing Git (winget)",
                                              "Done: Git was installed but is not found: restart the setup"}));
}

TEST_F(WorkerGitInstall, WingetMissing) {
  const auto events = run_job_events(job());
  // The three events are stage 0, the installing line and Done. Only the start and the end of Done
  // are compared, because the system's text for the failed launch sits in between.
  ASSERT_EQ(events.size(), 3u);
  const std::string& done = events.back();
  EXPECT_EQ(done.rfind("Done: winget could not be started: ", 0), 0u) << done;
  const std::string tail = "\n\n" + WINGET_MISSING_MESSAGE;
  ASSERT_GT(done.size(), tail.size());
  EXPECT_EQ(done.substr(done.size() - tail.size()), tail);
}

}  // namespace
