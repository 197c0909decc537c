#pragma once
// What the calling thread is working for: the queues whose items (or sync()
// calls) are on its stack, innermost last, and the operation queues likewise.

#include <functional>
#include <vector>

namespace platform {
class DispatchQueue;
class OperationQueue;
class Operation;
}  // namespace platform

namespace platform::dispatch_detail {

struct ThreadState {
  std::vector<const DispatchQueue*> queues;
  struct RunningOperation {
    const OperationQueue* queue;
    const Operation* operation;
  };
  std::vector<RunningOperation> operations;
  bool poolWorker = false;
};

ThreadState& threadState();

// Marks the thread as working for `queue` for the scope's lifetime.
class QueueScope {
 public:
  explicit QueueScope(const DispatchQueue* queue) { threadState().queues.push_back(queue); }
  ~QueueScope() { threadState().queues.pop_back(); }
  QueueScope(const QueueScope&) = delete;
  QueueScope& operator=(const QueueScope&) = delete;
};

[[nodiscard]] bool isOnChain(const DispatchQueue* queue);

// Runs an asynchronous item; an escaping exception is logged, never rethrown.
void runDetached(const char* where, const char* label, const std::function<void()>& work);

}  // namespace platform::dispatch_detail
