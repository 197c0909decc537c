#pragma once
// A counting semaphore. wait() takes one unit, blocking until one is there or
// the timeout passes; signal() gives one back. Thread-safe.

#include <cstddef>
#include <semaphore>

namespace platform {

class Semaphore {
 public:
  // A negative count is taken as 0.
  explicit Semaphore(long count);
  void signal();
  // Negative timeout = forever. False when the timeout passed first.
  bool wait(double timeoutSeconds);

 private:
  std::counting_semaphore<> units_;
};

}  // namespace platform
