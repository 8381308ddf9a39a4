// The standard descriptors, written directly so that nothing waits in a
// buffer. A reader that has gone away must not end the program with
// SIGPIPE: the signal is blocked on this thread for the write and a pending
// one is taken back, so the disposition that children inherit stays as it
// was.
#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "platform/os.h"

namespace {
void write_to(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigset_t old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  const bool blocked = pthread_sigmask(SIG_BLOCK, &pipe_only, &old) == 0;
  bool broken = false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (blocked) {
    if (broken && !sigismember(&old, SIGPIPE)) {
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
}
}  // namespace

void write_standard_output(std::string_view bytes) { write_to(STDOUT_FILENO, bytes); }
void write_standard_error(std::string_view bytes) { write_to(STDERR_FILENO, bytes); }
