// The warning box behind a seam: tests replace the modal box, which would
// block them forever.
#include <functional>
#include <mutex>
#include <string>

#include "platform/winapi.h"

namespace {
std::mutex handler_mutex;
std::function<void(const std::string&)> blocked_message_handler;
}  // namespace

void show_blocked_message(const std::string& text) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex);
    handler = blocked_message_handler;
  }
  if (handler) {
    handler(text);
    return;
  }
  show_platform_blocked_message(text);
}

void set_blocked_message_handler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(handler_mutex);
  blocked_message_handler = std::move(handler);
}
