#include "window/actions.h"

#include <mutex>

#include "platform/winapi.h"

void cancel_running_step(const RunningChildSlot& slot) {
  if (!slot) return;
  SharedRunningChild child;
  {
    std::lock_guard lock(slot->mutex);
    child = slot->child;
  }
  // The slot keeps its own reference until the step's runner empties it, so
  // a second cancel before then sends the same kill again.
  if (child) kill_job(*child);
}
