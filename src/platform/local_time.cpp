/*
 * Copies std::localtime's shared result under one lock; a failed conversion gives an all-zero tm.
 */
#include "platform/local_time.h"

#include <mutex>

std::tm current_local_time() {
  static std::mutex lock;
  const std::time_t now = std::time(nullptr);
  std::lock_guard guard(lock);
  std::tm out{};
  if (const std::tm* t = std::localtime(&now)) out = *t;
  return out;
}
