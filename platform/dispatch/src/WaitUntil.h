#pragma once
// Condition waits with this layer's timeout convention (negative = forever),
// telling the pool that a worker blocks.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Pool.h"

namespace platform::dispatch_detail {

template <class Predicate>
bool waitWithTimeout(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double timeoutSeconds,
                     Predicate ready) {
  if (ready()) return true;
  BlockingScope blocking;
  if (timeoutSeconds < 0) {
    cv.wait(lock, ready);
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                               std::chrono::duration<double>(timeoutSeconds));
  return cv.wait_until(lock, deadline, ready);
}

}  // namespace platform::dispatch_detail
