// zkv-close-window: closes a program's window the way the player's close
// button does, for tests of a window that would otherwise stay open.
//
//   zkv-close-window TITLE PID MS
//       Waits up to MS milliseconds for a top-level window of process PID
//       whose title is exactly TITLE, then sends it WM_CLOSE.
//
// Exit codes: 0 the window was asked to close; 1 none appeared in time (or,
// outside Windows, there is no window list to search); 2 bad arguments.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "main.h"
#include "platform/os.h"
#include "platform/text.h"
#include "support/desktop.h"

int zkv_main(const std::vector<std::string>& args) {
  const auto pid = args.size() == 3 ? parse_u64(args[1]) : std::nullopt;
  const auto ms = args.size() == 3 ? parse_u64(args[2]) : std::nullopt;
  if (!pid || *pid > UINT32_MAX || !ms) {
    write_standard_error("usage: zkv-close-window TITLE PID MS\n");
    return 2;
  }
  return close_window_titled(args[0], static_cast<uint32_t>(*pid), std::chrono::milliseconds(*ms)) ? 0 : 1;
}
