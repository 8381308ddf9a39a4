#include "platform/process_end.h"

#include <windows.h>

#include <cstdio>

#include "platform/threads.h"

void end_process(int exit_code) {
  bring_threads_to_rest();
  // The program's own output is written unbuffered; this is for anything
  // that went through the C runtime.
  std::fflush(nullptr);
  // No library's exit code runs under threads that were stopped mid-way.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
  ExitProcess(static_cast<UINT>(exit_code));
}
