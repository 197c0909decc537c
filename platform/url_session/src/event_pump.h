#pragma once
// Delivers a session's events as operations on its delegate queue, one at a
// time and in the order they were posted, whatever the queue's concurrency.
// post() is thread-safe and never runs the work itself; a batch posted at
// once costs one lock and at most one operation.

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/OperationQueue.h"

namespace platform::url_session_detail {

class EventPump : public std::enable_shared_from_this<EventPump> {
 public:
  explicit EventPump(std::shared_ptr<OperationQueue> queue) : queue_(std::move(queue)) {}
  void post(Work work);
  void post(std::vector<Work>& batch);  // takes every item, in order
  [[nodiscard]] const std::shared_ptr<OperationQueue>& queue() const { return queue_; }

 private:
  void runNext();
  const std::shared_ptr<OperationQueue> queue_;
  std::mutex mutex_;
  std::deque<Work> pending_;
  bool scheduled_ = false;
};

}  // namespace platform::url_session_detail
