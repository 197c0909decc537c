#include "platform/dispatch/Semaphore.h"

#include "WaitUntil.h"

namespace platform {

Semaphore::Semaphore(long count) : count_(count) {}

void Semaphore::signal() {
  std::lock_guard lock(mutex_);
  ++count_;
  available_.notify_one();
}

bool Semaphore::wait(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  if (!dispatch_detail::waitWithTimeout(available_, lock, timeoutSeconds, [&] { return count_ > 0; })) return false;
  --count_;
  return true;
}

}  // namespace platform
