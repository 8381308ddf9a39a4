#include "platform/shell.h"

#include "platform/subprocess.h"
#include "platform/threads.h"

// Natively the folder goes to the desktop's own opener, when there is one.
void open_folder(const std::string& folder) {
  ProcessLaunch launch;
  launch.program = "xdg-open";
  launch.args = {folder};
  launch.std_in = {StdKind::Null, nullptr};
  launch.std_out = {StdKind::Null, nullptr};
  launch.std_err = {StdKind::Null, nullptr};
  auto started = start_process(launch);
  if (!started) return;
  // Reaped on a thread of its own, so no zombie stays behind the window.
  (void)start_detached_thread(shared_work([process = std::move(started->process)]() mutable { (void)process.wait(); }));
}

// No keyboard state without a window system connection of our own.
bool shift_held() { return false; }
