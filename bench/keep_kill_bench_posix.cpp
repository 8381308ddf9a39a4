// Kills the keeping of the player's own changes at random moments, the way a
// closed window, a crash or a power cut would, and looks at what the next run
// does: it must either go through or stop with a text that names a file to
// delete, and once that is deleted it must go through; nothing of the
// player's may be lost on the way. Native only (process groups, the real git).
//
//   keep_kill_bench_posix [KILLS] [AIMED] [SEED]     (default 150, 20, the time)
//
// KILLS at any moment of the keep per repository, and AIMED kills for each
// git command that takes a lock, a few milliseconds after it starts.
//
// Each kill: a fresh copy of a fixture repository, this program started again
// as "--keep <copy>" in a session of its own, killed with everything in that
// session (its git commands too) after a random delay between 0 and the time
// an uninterrupted keep takes, or up to 4 ms after the git command aimed at
// has started; then the keep again in this process, to its
// end, deleting each file that a failure text names (as a player would),
// then the update's pull, and the check that every file and commit of the
// player's is on a keep branch.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/git.h"
#include "engine/git_locks.h"
#include "engine/keep_changes.h"
#include "figures.h"
#include "platform/os.h"
#include "platform/text.h"
#include "support/git_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The driver: one keep, to its end unless killed.
int keep_once(const fs::path& repo) {
  auto [tx, rx] = make_channel<JobEvent>();
  const KeepResult kept = keep_own_changes(repo, tx, RunLog());
  if (!kept) std::fprintf(stderr, "%s\n", kept.error.c_str());
  return kept ? 0 : 1;
}

// The processes of a session that have not ended yet.
std::vector<pid_t> session_members(pid_t sid) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    // pid (comm) state ppid pgrp session ...; comm may hold blanks.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    const auto fields = split_words(std::string_view(stat).substr(close + 1));
    if (fields.size() < 4 || fields[0] == "Z") continue;
    if (parse_u64(fields[3]).value_or(0) == static_cast<uint64_t>(sid)) pids.push_back(std::stoi(name));
  }
  return pids;
}

struct KillOutcome {
  bool finished_before_kill = false;
  bool git_killed_too = false;  // git commands of the driver's were running
};

pid_t start_driver(const fs::path& self, const fs::path& repo) {
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const std::string program = path_text(self), copy = path_text(repo);
    // dup2, not freopen: the parent's unwritten output must not go out twice.
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execl(program.c_str(), program.c_str(), "--keep", copy.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool run_to_end(const fs::path& self, const fs::path& repo) {
  int status = 0;
  return waitpid(start_driver(self, repo), &status, 0) > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a child of the driver runs the git command (the word after git's
// options, such as "add"). Only the driver's children are looked at, so that
// a command of a few milliseconds is seen.
bool driver_runs(pid_t driver, const std::string& command) {
  const std::string framed = std::string(1, '\0') + command + '\0';
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(driver) / "task", ec)) {
    const std::string children = read_text(task.path() / "children");
    for (std::string_view child : split_words(children)) {
      const std::string cmdline = read_text(fs::path("/proc") / std::string(child) / "cmdline");
      if (cmdline.find(framed) != std::string::npos) return true;
    }
  }
  return false;
}

// Starts the driver in a session of its own, kills the session after the
// delay (counted from the start, or from the moment the aimed-at git command
// is seen), and waits until none of it is left.
KillOutcome run_and_kill(const fs::path& self, const fs::path& repo, std::chrono::microseconds delay,
                         const std::optional<std::string>& aim = std::nullopt) {
  const pid_t pid = start_driver(self, repo);
  KillOutcome out;
  int status = 0;
  if (aim) {
    while (!driver_runs(pid, *aim)) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        out.finished_before_kill = true;
        return out;
      }
    }
  }
  std::this_thread::sleep_for(delay);
  if (waitpid(pid, &status, WNOHANG) == pid) {
    out.finished_before_kill = true;
    return out;
  }
  // The driver first, so that it starts nothing more; then its git
  // commands, which have groups of their own but stay in its session.
  kill(pid, SIGKILL);
  for (int round = 0; round < 1000; ++round) {
    const auto left = session_members(pid);
    if (left.empty()) break;
    out.git_killed_too = true;
    for (pid_t p : left) kill(p, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waitpid(pid, &status, 0);
  return out;
}

// Every file and lock that a killed run may leave in the git folder.
std::vector<std::string> leftovers(const fs::path& repo) {
  std::vector<std::string> found;
  const fs::path git_dir = repo / ".git";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(git_dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".lock") || name == KEEP_INDEX_NAME) {
      std::string rel = fs::relative(it->path(), git_dir).generic_string();
      if (rel.starts_with("refs/heads/my-changes-")) rel = "refs/heads/my-changes-*.lock";
      found.push_back(rel);
    }
  }
  return found;
}

// The path that a failure text names after "The file ", or none.
std::optional<fs::path> named_lock(const std::string& failure) {
  const std::string lead = "The file ";
  const std::string tail = " is left over from a git command that was interrupted";
  const size_t at = failure.find(lead);
  if (at == std::string::npos) return std::nullopt;
  const size_t end = failure.find(tail, at);
  if (end == std::string::npos) return std::nullopt;
  return text_path(failure.substr(at + lead.size(), end - at - lead.size()));
}

// path -> blob id of every file of the player's in a copy (tracked, or new
// and not ignored), as git would store it.
std::map<std::string, std::string> player_blobs(const fs::path& repo) {
  std::map<std::string, std::string> blobs;
  GitCall listed = git_call(repo, {"ls-files", "-z", "--cached", "--others", "--exclude-standard"});
  std::vector<std::string> paths;
  for (std::string_view p : split_on(listed.out, '\0')) {
    if (p.empty() || p == "update.log") continue;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(repo / std::string(p), ec))) continue;
    paths.emplace_back(p);
  }
  std::vector<std::string> call = {"hash-object", "--"};
  call.insert(call.end(), paths.begin(), paths.end());
  GitCall hashed = git_call(repo, call);
  const auto ids = split_words(hashed.out);
  for (size_t i = 0; i < paths.size() && i < ids.size(); ++i) blobs[paths[i]] = std::string(ids[i]);
  return blobs;
}

std::map<std::string, std::string> tree_blobs(const fs::path& repo, const std::string& rev) {
  std::map<std::string, std::string> blobs;
  GitCall listed = git_call(repo, {"ls-tree", "-r", "-z", rev});
  for (std::string_view entry : split_on(listed.out, '\0')) {
    // <mode> SP <type> SP <id> TAB <path>
    const size_t tab = entry.find('\t');
    if (tab == std::string_view::npos) continue;
    const auto head = split_words(entry.substr(0, tab));
    if (head.size() == 3) blobs[std::string(entry.substr(tab + 1))] = std::string(head[2]);
  }
  return blobs;
}

// What of the player's is on no keep branch: files (path) and commits.
std::vector<std::string> lost(const fs::path& repo, const std::map<std::string, std::string>& players,
                              const std::string& own_head) {
  std::vector<std::string> branches;
  GitCall refs = git_call(repo, {"for-each-ref", "--format=%(refname:short)", "refs/heads/my-changes-*"});
  for (std::string_view b : split_on(refs.out, '\n')) {
    if (!b.empty()) branches.emplace_back(b);
  }
  std::vector<std::map<std::string, std::string>> trees;
  for (const auto& b : branches) trees.push_back(tree_blobs(repo, b));
  std::vector<std::string> missing;
  for (const auto& [path, id] : players) {
    bool found = false;
    for (const auto& t : trees) {
      auto it = t.find(path);
      found = found || (it != t.end() && it->second == id);
    }
    if (!found) missing.push_back(path);
  }
  bool reachable = false;
  for (const auto& b : branches) {
    reachable = reachable || git_call(repo, {"merge-base", "--is-ancestor", own_head, b}).ok();
  }
  if (!reachable) missing.push_back("commit " + own_head);
  return missing;
}

struct Scenario {
  const char* name;
  void (*make)(GitFixture&);
  int cost;  // the kills are divided by it: a large copy takes long
};

// The git commands of a keep that take a lock, and how long after one is
// seen the kill comes (at most).
constexpr const char* AIMED_AT[] = {"fetch", "status", "add", "reset", "write-tree", "commit-tree", "branch", "checkout"};
constexpr double AIM_SPREAD_MS = 4;

FileChanges numbered(const std::string& folder, int count, const std::string& text) {
  FileChanges files;
  for (int i = 0; i < count; ++i) files.push_back({folder + "/f" + std::to_string(i) + ".txt", text + std::to_string(i) + "\n"});
  return files;
}

void small_copy(GitFixture& fx) {
  fx.commit(fx.repo(), {{"port/mine.txt", "my commit\n"}}, "my own commit");
  apply_files(fx.repo(), {{"README.md", "my notes\n"}, {"port/new.txt", "new\n"}, {"port/deep/n.txt", "deep\n"}});
  fx.publish({{"port/theirs.txt", "update\n"}}, "the update");
}

void many_files(GitFixture& fx) {
  fx.publish(numbered("port/data", 1500, "published "), "the game's files");
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
  // An own commit that changes 600 files: the move back rewrites them all.
  fx.commit(fx.repo(), numbered("port/data", 600, "my commit "), "my own commit");
  apply_files(fx.repo(), numbered("port/mods", 300, "my new file "));
  apply_files(fx.repo(), numbered("port/data", 200, "edited "));
  fx.publish(numbered("port/update", 300, "update "), "the update");
}

void detached(GitFixture& fx) {
  fx.publish(numbered("port/data", 200, "published "), "the game's files");
  git_ok(fx.repo(), {"pull", "-q", "--ff-only"});
  git_ok(fx.repo(), {"checkout", "-q", "--detach", "HEAD"});
  fx.commit(fx.repo(), numbered("port/data", 50, "detached work "), "work while detached");
  apply_files(fx.repo(), {{"port/data/f7.txt", std::nullopt}, {"notes.txt", "notes\n"}});
  fx.publish_empty("the update");
}

struct Tally {
  std::map<std::string, int> counts;
  void add(const std::string& what) { ++counts[what]; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--keep") return keep_once(argv[2]);
  const int kills = argc > 1 ? std::atoi(argv[1]) : 150;
  const int aimed = argc > 2 ? std::atoi(argv[2]) : 20;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoll(argv[3]))
                                 : static_cast<unsigned>(Clock::now().time_since_epoch().count());
  const fs::path self = fs::canonical("/proc/self/exe");
  std::mt19937 random(seed);
  std::printf("seed %u; per repository %d kills at any moment and %d aimed at each git command that locks "
              "(halved for the large copy)\n", seed, kills, aimed);

  const Scenario scenarios[] = {{"small copy", small_copy, 1}, {"many files", many_files, 2}, {"detached HEAD", detached, 1}};
  Tally total;
  int total_lost = 0;
  size_t total_kills = 0;
  for (const Scenario& scenario : scenarios) {
    GitFixture fx;
    scenario.make(fx);
    const fs::path model = fx.repo();
    const std::map<std::string, std::string> players = player_blobs(model);
    const std::string own_head = rev_parse(model, "HEAD");
    const std::string newest = rev_parse(fx.publisher(), "HEAD");
    const fs::path trial = fx.root() / "trial";
    auto fresh_copy = [&] {
      fs::remove_all(trial);
      fs::copy(model, trial, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    };

    // How long an uninterrupted keep takes, started the same way.
    std::vector<double> whole_ms;
    for (int i = 0; i < 3; ++i) {
      fresh_copy();
      const auto t0 = Clock::now();
      if (!run_to_end(self, trial)) {
        std::fprintf(stderr, "%s: an uninterrupted keep failed\n", scenario.name);
        return 2;
      }
      whole_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double span_ms = median(whole_ms);

    Tally tally;
    int lost_here = 0;
    std::uniform_real_distribution<double> when(0, span_ms);
    // Kills at any moment, then kills aimed at each git command that
    // takes a lock, a little after it starts.
    std::vector<std::optional<std::string>> plan(static_cast<size_t>(kills / scenario.cost), std::nullopt);
    for (const char* command : AIMED_AT) {
      for (int k = 0; k < aimed / scenario.cost; ++k) plan.emplace_back(command);
    }
    std::uniform_real_distribution<double> shortly(0, AIM_SPREAD_MS);
    for (const std::optional<std::string>& aim : plan) {
      fresh_copy();
      const double ms = aim ? shortly(random) : when(random);
      const auto delay = std::chrono::microseconds(static_cast<int64_t>(ms * 1000));
      tally.add(aim ? "kill: aimed at git " + *aim : std::string("kill: at any moment"));
      const KillOutcome killed = run_and_kill(self, trial, delay, aim);
      if (killed.finished_before_kill) tally.add("kill: the keep had already ended");
      if (killed.git_killed_too) tally.add("kill: git commands were running and were killed with it");
      const std::vector<std::string> left = leftovers(trial);
      if (!left.empty()) tally.add("kill: left something in the git folder");
      for (const std::string& l : left) tally.add("left: " + l);

      // The next runs: the keep, then the update's pull, again after each
      // file that a failure text names is deleted (as the player would).
      int deleted = 0;
      std::string outcome;
      for (int round = 0; outcome.empty(); ++round) {
        auto [tx, rx] = make_channel<JobEvent>();
        const KeepResult next = keep_own_changes(trial, tx, RunLog());
        std::string failure;
        const char* by = "the keep";
        if (!next) {
          failure = next.error;
        } else {
          GitOutcome pulled = run_git(trial, {"pull", "-q", "--ff-only"});
          if (pulled) break;
          failure = with_git_lock_explanation(pulled.text, pulled.error_output, trial);
          by = "the pull";
        }
        const std::optional<fs::path> lock = named_lock(failure);
        std::error_code ec;
        if (!lock || round > 8 || !fs::remove(*lock, ec)) {
          outcome = std::string("next run: ") + by + " stopped with no file to delete: " + failure;
          break;
        }
        ++deleted;
        tally.add(std::string("named by ") + by + ": " + fs::relative(*lock, trial / ".git").generic_string());
      }
      if (outcome.empty()) {
        outcome = deleted == 0 ? "next run: went through"
                               : "next run: went through once " + std::to_string(deleted) + " named file(s) were deleted";
      }
      tally.add(outcome);
      if (rev_parse(trial, "HEAD") != newest) tally.add("after the pull: not at the newest commit");

      const std::vector<std::string> missing = lost(trial, players, own_head);
      if (!missing.empty()) {
        ++lost_here;
        tally.add("LOST: " + missing.front() + (missing.size() > 1 ? " and more" : ""));
      }
    }

    std::printf("\n%s: %zu files of the player's, an uninterrupted keep takes %.0f ms; %zu kills\n", scenario.name,
                players.size(), span_ms, plan.size());
    total_kills += plan.size();
    for (const auto& [what, n] : tally.counts) {
      std::printf("  %5d  %s\n", n, what.c_str());
      total.counts[what] += n;
    }
    std::printf("  %5d  kills after which something of the player's was lost\n", lost_here);
    total_lost += lost_here;
  }
  std::printf("\nall repositories: %zu kills\n", total_kills);
  for (const auto& [what, n] : total.counts) std::printf("  %5d  %s\n", n, what.c_str());
  std::printf("  %5d  kills after which something of the player's was lost\n", total_lost);
  return total_lost == 0 ? 0 : 1;
}
