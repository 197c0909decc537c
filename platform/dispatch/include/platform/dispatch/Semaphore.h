#pragma once
// A counting semaphore. wait() takes one unit, blocking until one is there or
// the timeout passes; signal() gives one back. Thread-safe.

#include <condition_variable>
#include <mutex>

namespace platform {

class Semaphore {
 public:
  explicit Semaphore(long count);
  void signal();
  // Negative timeout = forever. False when the timeout passed first.
  bool wait(double timeoutSeconds);

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  long count_;
};

}  // namespace platform
