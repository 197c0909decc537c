#pragma once
// A queue of operations run on the global default queue (the main operation
// queue: on the main queue), at most maxConcurrentOperationCount at a time
// (-1: as many as the pool runs; 1: one after the other in order of adding).
// Thread-safe. Operations run with no lock of this layer held.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>

#include "platform/dispatch/Operation.h"
#include "platform/dispatch/Work.h"

namespace platform {

class DispatchQueue;

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
 public:
  [[nodiscard]] static std::shared_ptr<OperationQueue> create(std::string name = {});
  // Runs its operations one at a time on the main queue.
  [[nodiscard]] static std::shared_ptr<OperationQueue> main();

  [[nodiscard]] std::string name() const;
  void setName(std::string name);
  [[nodiscard]] long maxConcurrentOperationCount() const;
  // 0 or less than -1 is taken as -1. The main operation queue stays at 1.
  void setMaxConcurrentOperationCount(long count);

  std::shared_ptr<Operation> addOperation(Work work);
  // Blocks until every operation added so far (and any added meanwhile) has
  // finished. Inside one of this queue's operations it waits for the others.
  // On the main thread for the main operation queue it runs the main run loop
  // meanwhile.
  void waitUntilAllOperationsAreFinished();
  // True inside one of this queue's operations; for the main operation queue,
  // true on the main thread.
  [[nodiscard]] bool isCurrent() const;
  // The queue of the innermost operation running on this thread; on the main
  // thread outside any operation, main(); elsewhere nullptr.
  [[nodiscard]] static std::shared_ptr<OperationQueue> current();
  // Operations added and not yet finished.
  [[nodiscard]] std::size_t operationCount() const;

 private:
  struct Token {};

 public:
  OperationQueue(Token, std::string name, std::shared_ptr<DispatchQueue> target, long maxConcurrent);

 private:
  // The next operation that may start now, counted as running; null if none.
  std::shared_ptr<Operation> takeNextLocked();
  // Starts what may start, each in a job on the target queue.
  void pump();
  // Runs `operation` and then those that may start after it (a job's body).
  void runFrom(std::shared_ptr<Operation> operation);

  const std::shared_ptr<DispatchQueue> target_;
  const bool isMain_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string name_;
  long maxConcurrent_;
  std::deque<std::shared_ptr<Operation>> pending_;
  long running_ = 0;
};

}  // namespace platform
