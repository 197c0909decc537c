#pragma once
// One unit of work added to an OperationQueue. Cancelling an operation that has
// not started keeps its work from running (it still counts as finished then);
// cancelling a running one only sets the flag. Thread-safe.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/Work.h"

namespace platform {

class Operation {
 public:
  void cancel() { cancelled_.store(true); }
  [[nodiscard]] bool isCancelled() const { return cancelled_.load(); }
  [[nodiscard]] bool isFinished() const;
  [[nodiscard]] bool isExecuting() const { return executing_.load(); }
  // Blocks until finished. Called from inside this very operation it returns;
  // on the main thread for an operation of the main operation queue it runs
  // the main run loop meanwhile.
  void waitUntilFinished();

  explicit Operation(Work work) : work_(std::move(work)) {}
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

 private:
  friend class OperationQueue;
  void run();

  Work work_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> executing_{false};
  mutable std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool finished_ = false;
  bool onMain_ = false;  // set before the operation is queued
};

}  // namespace platform
