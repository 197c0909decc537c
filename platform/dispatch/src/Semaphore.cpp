/*
 * Counts units that signal() adds and wait() takes, telling the pool when a worker may block.
 */
#include "platform/dispatch/Semaphore.h"

#include <algorithm>
#include <chrono>

#include "Pool.h"

namespace platform {

Semaphore::Semaphore(long count) : units_(static_cast<std::ptrdiff_t>(std::max(count, 0L))) {}

void Semaphore::signal() { units_.release(); }

bool Semaphore::wait(double timeoutSeconds) {
  // A free unit is taken without entering BlockingScope and its pool lock.
  if (units_.try_acquire()) return true;
  dispatch_detail::BlockingScope blocking;
  if (timeoutSeconds < 0) {
    units_.acquire();
    return true;
  }
  return units_.try_acquire_for(std::chrono::duration<double>(timeoutSeconds));
}

}  // namespace platform
