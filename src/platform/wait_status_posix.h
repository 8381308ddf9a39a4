// How the native build turns a wait status into a Windows-like exit code.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cstdint>

// A job killed by the stand-in of TerminateJobObject (SIGKILL) ends with 1,
// the code Windows gives it; other signals keep the shell's convention.
inline uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return sig == SIGKILL ? 1u : 128u + static_cast<uint32_t>(sig);
  }
  return 0;
}
