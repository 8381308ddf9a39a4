#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/job.h"
#include "engine/paths.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/test_support.h"

namespace {

// A path's text with its parts joined by the platform's own separator, to
// catch a path built by pasting "/" into a string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += static_cast<char>(fs::path::preferred_separator);
    out += p;
  }
  return out;
}

SetupJob job_for(const fs::path& install_dir, bool update) {
  SetupJob job;
  job.install_dir = install_dir;
  job.update = update;
  return job;
}

// Keeps the current folder for the life of the object.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~ScopedCurrentDir() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

bool folder_is_empty(const fs::path& p) { return fs::is_empty(p); }

}  // namespace

TEST(RepoFolderName, TakesTheLastPartOfTheUrl) {
  struct Case {
    const char* url;
    const char* name;
  };
  const Case cases[] = {
      {"https://github.com/zendrovar-port/zendrovar.git", "zendrovar"},
      {"https://example.org/people/name.git", "name"},
      {"https://example.org/people/name/", "name"},
      {"https://example.org/people/name.git/", "name"},
      {"https://example.org/people/name///", "name"},
      {"host:path", "path"},
      {"git@example.org:people/mine.git", "mine"},
      {"C:\\repos\\local.git", "local"},
      {"plain", "plain"},
      {"name.git.git", "name.git"},
      {"https://example.org/", "example.org"},
      // Nothing left gives the default name.
      {".git", "zendrovar"},
      {"https://example.org/people/.git", "zendrovar"},
      {"/", "zendrovar"},
      {"", "zendrovar"},
      {"host:", "zendrovar"},
      // Only the exact lower-case suffix is removed.
      {"Name.GIT", "Name.GIT"},
      {"https://example.org/Name.Git", "Name.Git"},
      {"git", "git"},
  };
  for (const auto& c : cases) EXPECT_EQ(repo_folder_name(c.url), c.name) << "url: " << c.url;
}

TEST(FindRepoDir, PrefersSourceWithGitWhateverTheUrl) {
  TempDir dir;
  const fs::path install = dir.path();
  const std::string url = "https://example.org/people/other-name.git";
  // Without a repository in source, the URL names the folder.
  EXPECT_EQ(find_repo_dir(install, url), install / "other-name");
  fs::create_directories(install / "source");
  EXPECT_EQ(find_repo_dir(install, url), install / "other-name") << "source without .git is no repository";

  // A .git folder...
  fs::create_directories(install / "source" / ".git");
  EXPECT_EQ(find_repo_dir(install, url), install / "source");
  EXPECT_EQ(find_repo_dir(install, ""), install / "source");
  EXPECT_EQ(find_repo_dir(install, "https://example.org/zendrovar.git"), install / "source");

  // ...or a .git file (a worktree or submodule) both count, and nothing is
  // remembered between calls.
  fs::remove_all(install / "source" / ".git");
  EXPECT_EQ(find_repo_dir(install, url), install / "other-name");
  write_text(install / "source" / ".git", "gitdir: ../elsewhere\n");
  EXPECT_EQ(find_repo_dir(install, url), install / "source");
}

TEST(FindRepoDir, JoinsWithThePlatformSeparator) {
  EXPECT_EQ(path_text(find_repo_dir(text_path("base"), "https://example.org/name.git")), joined({"base", "name"}));
  EXPECT_EQ(path_text(find_repo_dir(text_path("base"), "")), joined({"base", "zendrovar"}));
}

TEST(PortAndGame, PortFolderOnlyWhenItIsAFolder) {
  TempDir dir;
  const fs::path repo = dir / "zendrovar";
  fs::create_directories(repo);
  EXPECT_EQ(find_port_dir(repo), repo);
  write_text(repo / "port", "a file, not a folder");
  EXPECT_EQ(find_port_dir(repo), repo);
  fs::remove(repo / "port");
  fs::create_directories(repo / "port");
  EXPECT_EQ(find_port_dir(repo), repo / "port");
}

TEST(PortAndGame, GameLiesUnderThePortFolderAndNeedNotExist) {
  TempDir dir;
  const fs::path repo = dir / "zendrovar";
  fs::create_directories(repo);
  const std::string repo_text = path_text(repo);
  EXPECT_EQ(path_text(game_exe_path(repo)),
            joined({repo_text, "out", "build", "zendrovar", "RelWithDebInfo", "ZendrovarRecomp.exe"}));
  fs::create_directories(repo / "port");
  EXPECT_EQ(path_text(game_exe_path(repo)),
            joined({repo_text, "port", "out", "build", "zendrovar", "RelWithDebInfo", "ZendrovarRecomp.exe"}));
  EXPECT_FALSE(fs::exists(game_exe_path(repo)));
}

TEST(ReadInstallLayout, ReadsOnlyTheNumberAfterTheKey) {
  struct Case {
    std::optional<std::string> content;  // none: no layout.json
    InstallLayout want;
  };
  const Case cases[] = {
      {std::nullopt, InstallLayout::Classic},
      {"{\"layout\": 2}", InstallLayout::TopLevel},
      {"{\"layout\":2}", InstallLayout::TopLevel},
      {"{\"layout\":\"2\"}", InstallLayout::Classic},
      {"{\"layout\": 3}", InstallLayout::Classic},
      {"{\"layout\": 1}", InstallLayout::Classic},
      {"{\"layout\": 0}", InstallLayout::Classic},
      {"{\"layout\": 99999999999}", InstallLayout::Classic},
      // 2^32 + 2 must not wrap round to 2.
      {"{\"layout\": 4294967298}", InstallLayout::Classic},
      {"{\"layout\": 0002}", InstallLayout::TopLevel},
      {"{\"layout\": 0000000000000000000000000002}", InstallLayout::TopLevel},
      {"{\"layout\": 4294967295}", InstallLayout::Classic},
      {"{\"layout\": -2}", InstallLayout::Classic},
      {"{\"layout\": +2}", InstallLayout::Classic},
      {"{\"layout\": }", InstallLayout::Classic},
      {"{\"layout\"}", InstallLayout::Classic},
      {"", InstallLayout::Classic},
      // The key anywhere, whatever stands before it or between it and the colon.
      {"{\n  \"version\": 7,\n  \"layout\": 2,\n  \"other\": 1\n}\n", InstallLayout::TopLevel},
      {"not json at all \"layout\" then : 2 and more", InstallLayout::TopLevel},
      {"{\"layout\" : 2}", InstallLayout::TopLevel},
      {"{\"layout\":\r\n\t 2}", InstallLayout::TopLevel},
      // Unicode white space after the colon (no-break space, ideographic space).
      {"{\"layout\":\xC2\xA0\xE3\x80\x80" "2}", InstallLayout::TopLevel},
      // Digits end at the first other character.
      {"{\"layout\": 2.5}", InstallLayout::TopLevel},
      {"{\"layout\": 2", InstallLayout::TopLevel},
      // Only the first occurrence of the key counts.
      {"{\"layout\": 3, \"layout\": 2}", InstallLayout::Classic},
      // Other keys and other spellings are not the key.
      {"{\"layout_version\": 2}", InstallLayout::Classic},
      {"{\"Layout\": 2}", InstallLayout::Classic},
      {"{layout: 2}", InstallLayout::Classic},
      // Not UTF-8 at all.
      {"{\"layout\": 2}\xFF", InstallLayout::Classic},
      {"\xC0\xAF{\"layout\": 2}", InstallLayout::Classic},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.content) write_text(dir / "layout.json", *c.content);
    EXPECT_EQ(read_install_layout(dir.path()), c.want) << "layout.json: " << c.content.value_or("(none)");
  }
}

TEST(ReadInstallLayout, AFolderInPlaceOfTheFileGivesClassic) {
  TempDir dir;
  fs::create_directories(dir / "layout.json");
  EXPECT_EQ(read_install_layout(dir.path()), InstallLayout::Classic);
  EXPECT_EQ(read_install_layout(dir / "missing"), InstallLayout::Classic);
}

TEST(LogPaths, TopLevelLogsGoToAnExistingLogsFolderOnly) {
  struct Case {
    const char* layout;  // nullptr: no layout.json
    bool logs_folder;
    bool update;
    std::vector<std::string> run_log;   // under the install folder
    std::vector<std::string> step_log;  // under the install folder
  };
  const Case cases[] = {
      {nullptr, false, false, {"setup.log"}, {"setup_steps.log"}},
      {nullptr, false, true, {"update-setup.log"}, {"update_steps.log"}},
      // A logs folder alone changes nothing for the classic layout.
      {nullptr, true, false, {"setup.log"}, {"setup_steps.log"}},
      {"{\"layout\": 1}", true, true, {"update-setup.log"}, {"update_steps.log"}},
      // The top-level layout uses the logs folder when it is there...
      {"{\"layout\": 2}", true, false, {"logs", "setup.log"}, {"logs", "setup_steps.log"}},
      {"{\"layout\": 2}", true, true, {"logs", "update-setup.log"}, {"logs", "update_steps.log"}},
      // ...and keeps the logs in the install folder when it is not.
      {"{\"layout\": 2}", false, false, {"setup.log"}, {"setup_steps.log"}},
      {"{\"layout\": 2}", false, true, {"update-setup.log"}, {"update_steps.log"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install);
    if (c.layout) write_text(install / "layout.json", c.layout);
    if (c.logs_folder) fs::create_directories(install / "logs");
    const SetupJob job = job_for(install, c.update);
    std::vector<std::string> run = {path_text(install)};
    run.insert(run.end(), c.run_log.begin(), c.run_log.end());
    std::vector<std::string> step = {path_text(install)};
    step.insert(step.end(), c.step_log.begin(), c.step_log.end());
    const std::string what = std::string(c.layout ? c.layout : "(no layout.json)") +
                             (c.logs_folder ? ", logs folder" : ", no logs folder") +
                             (c.update ? ", update" : ", setup");
    EXPECT_EQ(path_text(resolve_run_log_path(job)), joined(run)) << what;
    EXPECT_EQ(path_text(resolve_step_log_path(job)), joined(step)) << what;
    EXPECT_EQ(fs::exists(install / "logs"), c.logs_folder) << "the logs folder is never made here; " << what;
  }
}

TEST(LogPaths, AFileNamedLogsIsNoLogsFolder) {
  TempDir dir;
  write_text(dir / "layout.json", "{\"layout\": 2}");
  write_text(dir / "logs", "");
  EXPECT_EQ(resolve_run_log_path(job_for(dir.path(), true)), dir / "update-setup.log");
}

TEST(InstallFolderFile, NeedsLocalAppData) {
  {
    ScopedEnv unset("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(install_folder_file(), std::nullopt);
  }
  TempDir dir;
  ScopedEnv set("LOCALAPPDATA", path_text(dir.path()));
  const auto file = install_folder_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(path_text(*file), joined({path_text(dir.path()), "ZendrovarKelvastSetup", "install_folder.txt"}));
}

TEST(RememberInstallFolder, WithoutLocalAppDataDoesNothing) {
  TempDir dir;
  ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  {
    // Run from the empty folder, so that a file written to a relative path
    // would show up in it.
    ScopedCurrentDir here(dir.path());
    remember_install_folder(dir / "install");
  }
  EXPECT_TRUE(folder_is_empty(dir.path()));
}

TEST(RememberInstallFolder, WritesExactlyThePathWithoutALineBreak) {
  TempDir dir;
  // The folder does not exist yet: it is made with its parents.
  const fs::path local = dir / "Local App Data" / "deeper";
  ScopedEnv set("LOCALAPPDATA", path_text(local));
  const fs::path file = local / "ZendrovarKelvastSetup" / "install_folder.txt";

  const fs::path long_install = dir / "a much longer install folder name than the next one";
  remember_install_folder(long_install);
  EXPECT_EQ(read_text(file), path_text(long_install));

  // A shorter path replaces the whole content (no tail of the earlier one).
  const fs::path install = dir.path() / text_path("Spiele \xC3\x84\xE2\x82\xAC");
  remember_install_folder(install);
  const std::string content = read_text(file);
  EXPECT_EQ(content, path_text(install));
  EXPECT_EQ(content.find('\n'), std::string::npos);
  EXPECT_EQ(content.find('\r'), std::string::npos);
  EXPECT_NE(content.find("Spiele \xC3\x84\xE2\x82\xAC"), std::string::npos) << "written as UTF-8";
}

TEST(RememberInstallFolder, AFolderThatCannotBeMadeIsIgnored) {
  TempDir dir;
  write_text(dir / "a file", "in the way");
  ScopedEnv set("LOCALAPPDATA", path_text(dir / "a file"));
  remember_install_folder(dir / "install");
  EXPECT_EQ(read_text(dir / "a file"), "in the way");
  EXPECT_FALSE(fs::exists(dir / "install"));
}

TEST(InstallSetupCopy, StartedFromElsewhereReplacesTheCopy) {
  TempDir dir;
  const auto self = current_exe_path();
  ASSERT_TRUE(self);
  const std::string self_bytes = read_text(*self);
  ASSERT_FALSE(self_bytes.empty());

  const fs::path target = setup_copy_path(dir.path());
  EXPECT_EQ(target, dir / (std::string("zkv-setup") + exe_suffix()));
  // A missing copy is made...
  install_setup_copy(dir.path());
  EXPECT_EQ(read_text(target), self_bytes);
  // ...and an older, longer one is replaced whole.
  write_text(target, self_bytes + "an older copy with more bytes");
  install_setup_copy(dir.path());
  EXPECT_EQ(read_text(target), self_bytes);
}

TEST(InstallSetupCopy, AnUnwritableTargetIsIgnored) {
  TempDir dir;
  install_setup_copy(dir / "missing" / "folder");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(InstallSetupCopy, StartedFromTheTargetItselfCopiesNothing) {
  TempDir dir;
  const fs::path install = dir / "install";
  fs::create_directories(install);
  const fs::path target = setup_copy_path(install);
  fs::copy_file(built_program("setup_copy_probe"), target);
  const std::string bytes = read_text(target);
  ASSERT_FALSE(bytes.empty());
  // An old time stamp shows whether the file was written again.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(target, old_time);
  const auto stamp = fs::last_write_time(target);

  // The same folder written two ways: the comparison is of real paths.
  for (const fs::path& folder : {install, install / "." / ""}) {
    ProcessLaunch launch;
    launch.program = path_text(target);
    launch.env.push_back({"ZKV_PROBE_INSTALL_DIR", path_text(folder)});
    auto started = start_process(launch);
    ASSERT_TRUE(started) << started.error;
    auto code = started->process.wait();
    ASSERT_TRUE(code) << code.error;
    EXPECT_EQ(*code, 0u) << path_text(folder);
  }
  EXPECT_EQ(read_text(target), bytes);
  EXPECT_EQ(fs::last_write_time(target), stamp);

  // The same stand-in started from where it was built does copy itself.
  fs::last_write_time(target, old_time);
  write_text(target, "replace me");
  ProcessLaunch launch;
  launch.program = path_text(built_program("setup_copy_probe"));
  launch.env.push_back({"ZKV_PROBE_INSTALL_DIR", path_text(install)});
  auto started = start_process(launch);
  ASSERT_TRUE(started) << started.error;
  auto code = started->process.wait();
  ASSERT_TRUE(code) << code.error;
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(read_text(target), bytes);
}

TEST(SetupRunningFile, RemovedAndAMissingOneIsNoError) {
  TempDir dir;
  EXPECT_EQ(setup_running_path(dir.path()), dir / "setup-running.txt");
  write_text(dir / "setup-running.txt", "1234\n");
  write_text(dir / "other.txt", "stays");
  remove_setup_running_file(dir.path());
  EXPECT_FALSE(fs::exists(dir / "setup-running.txt"));
  EXPECT_TRUE(fs::exists(dir / "other.txt"));
  remove_setup_running_file(dir.path());
  remove_setup_running_file(dir / "missing");
}

TEST(SetupUnfinishedMarker, CreatedEmptyAndRemoved) {
  TempDir dir;
  const fs::path marker = setup_unfinished_path(dir.path());
  EXPECT_EQ(marker, dir / ".setup_unfinished");
  create_setup_unfinished(dir.path());
  ASSERT_TRUE(fs::is_regular_file(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  // An existing one is truncated.
  write_text(marker, "left over");
  create_setup_unfinished(dir.path());
  EXPECT_EQ(fs::file_size(marker), 0u);
  remove_setup_unfinished(dir.path());
  EXPECT_FALSE(fs::exists(marker));
  // Errors are ignored: nothing to remove, no folder to create it in.
  remove_setup_unfinished(dir.path());
  create_setup_unfinished(dir / "missing");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}
