// The standard handles of a program without a console: what a parent
// redirected (a pipe, a file) is written with WriteFile, so no C runtime
// turns "\n" into "\r\n" and nothing waits in a buffer.
#include <windows.h>

#include "platform/os.h"

namespace {
void write_to(DWORD which, std::string_view bytes) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}
}  // namespace

void write_standard_output(std::string_view bytes) { write_to(STD_OUTPUT_HANDLE, bytes); }
void write_standard_error(std::string_view bytes) { write_to(STD_ERROR_HANDLE, bytes); }
