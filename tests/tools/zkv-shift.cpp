// zkv-shift: holds or releases the Shift key for a test, as a player's hand
// would, and tells whether it is held.
//
//   zkv-shift down    presses the left Shift key (it stays down after this
//                     program ends, until "up")
//   zkv-shift up      releases it
//   zkv-shift state   prints "held" or "free" and a line feed
//
// Exit codes: 0 done; 1 the input was not taken (or, outside Windows, there
// is no keyboard to press); 2 bad arguments.
#include <string>
#include <vector>

#include "main.h"
#include "platform/os.h"
#include "support/desktop.h"

int zkv_main(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    write_standard_error("usage: zkv-shift down|up|state\n");
    return 2;
  }
  if (args[0] == "down" || args[0] == "up") return send_left_shift(args[0] == "down") ? 0 : 1;
  if (args[0] == "state") {
    write_standard_output(shift_is_held() ? "held\n" : "free\n");
    return 0;
  }
  write_standard_error("usage: zkv-shift down|up|state\n");
  return 2;
}
