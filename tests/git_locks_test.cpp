// Git's error output about a lock file in its way, turned into the text the
// player sees. Runs in both builds.
#include <gtest/gtest.h>

#include "engine/git_locks.h"
#include "platform/os.h"
#include "support/test_support.h"

namespace {

// ADVICE is git's closing advice. It is appended to several outputs so that the lock must be found
// before it, and so that its "remove the file manually" line alone never counts as a lock.
const std::string ADVICE =
    "\n\nAnother git process seems to be running in this repository, e.g.\n"
    "an editor opened by 'git commit'. Please make sure all processes\n"
    "are terminated then try again. If it still fails, a git process\n"
    "may have crashed in this repository earlier:\n"
    "remove the file manually to continue.";

}  // namespace

// Taken together, the cases require the following. The lock is a quoted text ending in ".lock"
// inside a folder named exactly ".git", with either slash kind, and it may be relative. It is
// found without relying on git's English words, as the German case shows. A quote inside the path
// stays part of it. A quoted ref name without ".lock" is skipped, and the first lock of several
// wins. Names ending in ".locked", unquoted paths, other programs' lock files and folders like
// "my.git" give nullopt.
TEST(GitLocks, TheLockFileIsFoundInGitsErrorOutput) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> lock;
  };
  const std::vector<Case> cases = {
      {"the index", "fatal: Unable to create '/games/zendrovar/.git/index.lock': File exists." + ADVICE,
       "/games/zendrovar/.git/index.lock"},
      {"the keep index", "fatal: Unable to create '/r/.git/zkv-keep.index.lock': File exists." + ADVICE,
       "/r/.git/zkv-keep.index.lock"},
      // The ref's own name is quoted first and is no file.
      {"a branch",
       "fatal: cannot lock ref 'refs/heads/main': Unable to create '/r/.git/refs/heads/main.lock': File exists." +
           ADVICE,
       "/r/.git/refs/heads/main.lock"},
      {"HEAD", "error: Unable to create '/r/.git/HEAD.lock': File exists." + ADVICE + "\nfatal: unable to update HEAD",
       "/r/.git/HEAD.lock"},
      {"a remote-tracking branch after other lines of a pull",
       "remote: Enumerating objects: 5, done.\nerror: cannot lock ref 'refs/remotes/origin/main': Unable to create "
       "'/r/.git/refs/remotes/origin/main.lock': File exists." +
           ADVICE + "\nFrom /origin\n ! a1b2c3d..d4e5f6a  main -> origin/main  (unable to update local ref)",
       "/r/.git/refs/remotes/origin/main.lock"},
      {"a Windows path with a quote in a folder's name and CRLF line ends",
       "fatal: cannot lock ref 'refs/heads/my-changes-2025-03-03-0905': Unable to create "
       "'C:/Users/O'Brien/Games/zendrovar/.git/refs/heads/my-changes-2025-03-03-0905.lock': File exists.\r\n\r\n"
       "remove the file manually to continue.\r\n",
       "C:/Users/O'Brien/Games/zendrovar/.git/refs/heads/my-changes-2025-03-03-0905.lock"},
      {"git in German", "Schwerwiegend: Konnte '/r/.git/index.lock' nicht erstellen: Die Datei existiert bereits.",
       "/r/.git/index.lock"},
      {"a relative path", "fatal: Unable to create '.git/index.lock': File exists.", ".git/index.lock"},
      {"the first of two", "error: Unable to create '/r/.git/a.lock': File exists.\nerror: Unable to create "
                           "'/r/.git/b.lock': File exists.",
       "/r/.git/a.lock"},
      {"git's last line alone", "remove the file manually to continue.", std::nullopt},
      {"another failure", "fatal: 'origin' does not appear to be a git repository", std::nullopt},
      {"a name that only starts like a lock", "error: pathspec 'notes.locked' did not match any file(s)",
       std::nullopt},
      {"an unquoted lock", "error: could not write /r/.git/index.lock", std::nullopt},
      {"nothing", "", std::nullopt},
      // A build script's failure reaches the player through the same text.
      {"another program's lock file",
       "The process cannot access the file 'C:\\Games\\zendrovar\\build\\Cargo.lock' because it is being used by "
       "another process.",
       std::nullopt},
      {"a folder only named like git's", "error: Unable to create '/r/my.git/index.lock': File exists.",
       std::nullopt},
      {"a Windows path with back slashes", "fatal: Unable to create 'C:\\r\\.git\\index.lock': File exists.",
       "C:\\r\\.git\\index.lock"},
  };
  // Each case is checked on its own, and its name is shown on failure.
  for (const auto& c : cases) {
    EXPECT_EQ(git_lock_file(c.output), c.lock) << c.name;
  }
}

TEST(GitLocks, TheTextNamesTheFileAndSaysWhatToDo) {
  EXPECT_EQ(git_lock_text("/r/.git/index.lock"),
            "The file /r/.git/index.lock is left over from a git command that was interrupted, and git cannot go on "
            "while it is there. When no other git program is working in that folder, delete the file, then try "
            "again.");
}

// with_git_lock_explanation appends git_lock_text only when the named file exists now. The default
// separator is a blank line, and the optional fourth argument replaces it. A relative path is
// looked up under the given folder but quoted as git wrote it. Output that names no lock returns
// the failure unchanged.
TEST(GitLocks, AFailureNamesALockOnlyWhileItIsThere) {
  TempDir dir;
  const fs::path lock = dir.path() / ".git" / "index.lock";
  const std::string output = "fatal: Unable to create '" + path_text(lock) + "': File exists." + ADVICE;
  const std::string failure = "git: remove the file manually to continue.";

  // Git could not make the lock for another reason (no rights): no leftover.
  EXPECT_EQ(with_git_lock_explanation(failure, output, dir.path()), failure);

  // The file only exists from here on, so the same output now counts as a leftover.
  fs::create_directories(lock.parent_path());
  write_text(lock, "");
  EXPECT_EQ(with_git_lock_explanation(failure, output, dir.path()),
            failure + "\n\n" + git_lock_text(path_text(lock)));
  // A relative path is the folder's.
  EXPECT_EQ(with_git_lock_explanation(failure, "fatal: Unable to create '.git/index.lock': File exists.", dir.path()),
            failure + "\n\n" + git_lock_text(".git/index.lock"));
  // The separator argument takes the place of the blank line.
  EXPECT_EQ(with_git_lock_explanation(failure, output, dir.path(), " "),
            failure + " " + git_lock_text(path_text(lock)));
  EXPECT_EQ(with_git_lock_explanation(failure, "fatal: something else", dir.path()), failure);
}
