// The POSIX side of program starting, for the native build: posix_spawn with
// the child in a process group of its own (the stand-in for a job object).
#include "platform/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/os.h"
#include "platform/wait_status_posix.h"

extern char** environ;

Process::~Process() = default;

// The source is left with pid 0, so its valid() is false and its wait() fails with "no process";
// destruction of either side never touches the child.
Process::Process(Process&& o) noexcept : native_(o.native_), pid_(o.pid_), exit_code_(o.exit_code_) {
  o.native_ = -1;
  o.pid_ = 0;
}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    native_ = o.native_;
    pid_ = o.pid_;
    exit_code_ = o.exit_code_;
    o.native_ = -1;
    o.pid_ = 0;
  }
  return *this;
}

// The exit code is kept after the first success, because a pid can be reaped only once; later
// calls return the kept code.
Result<uint32_t> Process::wait() {
  if (exit_code_) return Result<uint32_t>::ok(*exit_code_);
  if (pid_ == 0) return Result<uint32_t>::fail("no process");
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Result<uint32_t>::fail(std::strerror(errno));
    break;
  }
  exit_code_ = exit_code_of(status);
  return Result<uint32_t>::ok(*exit_code_);
}

// WNOHANG makes waitpid return 0 while the child still runs, which becomes an empty optional.
Result<std::optional<uint32_t>> Process::try_wait() {
  using R = Result<std::optional<uint32_t>>;
  if (exit_code_) return R::ok(exit_code_);
  if (pid_ == 0) return R::fail("no process");
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // Unlike wait(), this failure also carries errno as error_code.
  if (r < 0) return R::fail(std::strerror(errno), static_cast<uint32_t>(errno));
  if (r == 0) return R::ok(std::nullopt);
  exit_code_ = exit_code_of(status);
  return R::ok(exit_code_);
}

namespace {

// Copies this process's environment into a map keyed by name; entries without '=' are dropped.
// Changes apply in order with case-sensitive names, so of two changes to one name the later wins.
// The map's order also sorts the block handed to the child.
std::map<std::string, std::string> child_environment(const ProcessLaunch& launch) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    env[std::string(static_cast<const char*>(*e), eq)] = std::string(eq + 1);
  }
  for (const EnvChange& c : launch.env) {
    if (c.value) {
      env[c.name] = *c.value;
    } else {
      env.erase(c.name);
    }
  }
  return env;
}

// Splits the value at each ':' and tries the folders in order. For "/usr/bin:bin:/opt/x" and name
// "zenity", it tries /usr/bin/zenity, passes over the relative "bin", then tries /opt/x/zenity. A
// candidate counts only when it is executable and not a folder.
std::optional<fs::path> search_folders(const std::string& name, const std::string& path_value) {
  size_t start = 0;
  for (;;) {
    const size_t at = path_value.find(':', start);
    const std::string dir = path_value.substr(start, at == std::string::npos ? std::string::npos : at - start);
    // Relative entries would make the lookup depend on the current folder,
    // which a program search must never do.
    if (!dir.empty() && dir.front() == '/') {
      const fs::path candidate = fs::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    }
    if (at == std::string::npos) return std::nullopt;
    start = at + 1;
  }
}

std::optional<fs::path> lookup(const ProcessLaunch& launch, const std::map<std::string, std::string>& env) {
  // A name with a slash is never searched for; it is resolved against this program's current
  // folder, and if that fails it is kept as given.
  if (launch.program.find('/') != std::string::npos) {
    // A relative program path means this program's current folder, as on
    // Windows; the child's own working folder must not change that.
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(launch.program), ec);
    return ec ? fs::path(launch.program) : absolute;
  }
  if (launch.program.empty()) return std::nullopt;
  if (launch.search_child_path) {
    auto it = env.find("PATH");
    if (it != env.end()) {
      if (auto found = search_folders(launch.program, it->second)) return found;
    }
  }
  if (auto exe = current_exe_path()) {
    // The program's own folder is passed as a one-entry list, so it is searched like a PATH entry.
    if (auto found = search_folders(launch.program, exe->parent_path().string())) return found;
  }
  if (auto own = get_env("PATH")) {
    if (auto found = search_folders(launch.program, *own)) return found;
  }
  return std::nullopt;
}

// A descriptor of -1 means the child inherits this program's own. to_close holds the descriptors
// that the parent drops once the child has its copies; the read ends of output pipes stay out of
// it, because the caller takes them.
struct Fds {
  int in = -1, out = -1, err = -1;
  int out_read = -1, err_read = -1;
  std::vector<int> to_close;
  ~Fds() {
    for (int fd : to_close) ::close(fd);
  }
};

// On failure, errno is left as open or pipe2 set it. For File, the caller's descriptor is handed
// to the child as it is and remains the caller's to close.
bool prepare(const StdStream& s, int& child_fd, int* parent_read, bool for_input, std::vector<int>& to_close) {
  switch (s.kind) {
    case StdKind::Inherit:
      child_fd = -1;
      return true;
    case StdKind::Null: {
      const int fd = ::open("/dev/null", (for_input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) return false;
      to_close.push_back(fd);
      child_fd = fd;
      return true;
    }
    case StdKind::File:
      if (!s.file || !s.file->valid()) return false;
      child_fd = static_cast<int>(s.file->native());
      return true;
    case StdKind::Pipe: {
      int p[2];
      // O_CLOEXEC keeps both ends out of the child, apart from the copy that dup2 puts on its
      // standard descriptor.
      if (::pipe2(p, O_CLOEXEC) != 0) return false;
      if (for_input) {
        // Nothing is ever written to a child's input: it sees the end of its
        // input at once.
        to_close.push_back(p[0]);
        to_close.push_back(p[1]);
        child_fd = p[0];
        return true;
      }
      to_close.push_back(p[1]);
      child_fd = p[1];
      if (parent_read) *parent_read = p[0];
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<fs::path> find_program(const ProcessLaunch& launch) { return lookup(launch, child_environment(launch)); }

Result<StartedProcess> start_process(const ProcessLaunch& launch) {
  const auto env = child_environment(launch);
  const auto program = lookup(launch, env);
  if (!program) return Result<StartedProcess>::fail(std::strerror(ENOENT));

  Fds fds;
  if (!prepare(launch.std_in, fds.in, nullptr, true, fds.to_close) ||
      !prepare(launch.std_out, fds.out, &fds.out_read, false, fds.to_close) ||
      !prepare(launch.std_err, fds.err, &fds.err_read, false, fds.to_close)) {
    // The read ends are not in to_close, so they are closed here by hand before failing.
    const int e = errno ? errno : EBADF;
    if (fds.out_read >= 0) ::close(fds.out_read);
    if (fds.err_read >= 0) ::close(fds.err_read);
    return Result<StartedProcess>::fail(std::strerror(e));
  }
  OsFile out_read(fds.out_read < 0 ? OsFile::INVALID : fds.out_read);
  OsFile err_read(fds.err_read < 0 ? OsFile::INVALID : fds.err_read);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fds.in >= 0) posix_spawn_file_actions_adddup2(&actions, fds.in, 0);
  if (fds.out >= 0) posix_spawn_file_actions_adddup2(&actions, fds.out, 1);
  if (fds.err >= 0) posix_spawn_file_actions_adddup2(&actions, fds.err, 2);
  // The program path is already absolute by now, so this change of folder never alters which
  // program runs.
  if (launch.cwd) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // With setpgroup 0, the child's group id becomes its own pid.
  const bool own_group = (launch.flags & PROCESS_SHARE_GROUP) == 0;
  posix_spawnattr_setflags(&attr, static_cast<short>((own_group ? POSIX_SPAWN_SETPGROUP : 0) |
                                                     POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no signal blocked and every signal at its default, whatever this thread
  // had blocked or ignored.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  // argv[0] is the program as the caller named it, not the path that was found; argv_store keeps
  // the strings alive until the spawn.
  std::vector<std::string> argv_store;
  argv_store.push_back(launch.program);
  for (const auto& a : launch.args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns the error number itself rather than setting errno.
  const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Result<StartedProcess>::fail(std::strerror(rc));

  StartedProcess started{Process(pid, static_cast<uint32_t>(pid)), std::move(out_read), std::move(err_read)};
  return Result<StartedProcess>::ok(std::move(started));
}

Result<CapturedRun> run_captured(ProcessLaunch launch) {
  // Both outputs go to pipes, and whatever the caller set for them is overwritten.
  launch.std_out = {StdKind::Pipe, nullptr};
  launch.std_err = {StdKind::Pipe, nullptr};
  auto started = start_process(launch);
  if (!started) return Result<CapturedRun>::fail(started.error);
  CapturedRun run;
  pollfd fds[2] = {{static_cast<int>(started->out_pipe.native()), POLLIN, 0},
                   {static_cast<int>(started->err_pipe.native()), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  char buf[65536];
  // Each pipe is read only when poll reports it ready; end of file or a hard error retires it by
  // setting its fd to -1, which poll then skips. The loop ends once both pipes are retired, or
  // when poll fails for any reason other than EINTR.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // The wait comes after both pipes are drained, so a child blocked on a full pipe can still
  // finish.
  auto code = started->process.wait();
  if (!code) return Result<CapturedRun>::fail(code.error);
  run.exit_code = *code;
  return Result<CapturedRun>::ok(std::move(run));
}
