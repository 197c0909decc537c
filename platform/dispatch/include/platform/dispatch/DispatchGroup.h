#pragma once
// A count of outstanding work. notify() blocks run once when the count drops to
// zero (at once when it is zero already); wait() blocks the caller.
// Thread-safe; notify blocks are dispatched asynchronously to their queue,
// never called under the group's lock.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/Work.h"

namespace platform {

class DispatchQueue;

class DispatchGroup {
 public:
  [[nodiscard]] static std::shared_ptr<DispatchGroup> create();

  void enter();
  // Throws DispatchMisuseError when the group was not entered.
  void leave();
  void notify(const std::shared_ptr<DispatchQueue>& queue, Work work);
  // Negative timeout = forever. True when the group is (or became) empty.
  bool wait(double timeoutSeconds);

 private:
  std::mutex mutex_;
  std::condition_variable emptied_;
  long count_ = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, Work>> notifications_;
};

}  // namespace platform
