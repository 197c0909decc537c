/*
 * Counts outstanding enters under one mutex; the leave that brings the count to zero wakes the
 * waiters and passes the stored notifications to their queues. The group can then be entered
 * again.
 */
#include "platform/dispatch/DispatchGroup.h"

#include "WaitUntil.h"
#include "platform/dispatch/DispatchError.h"
#include "platform/dispatch/DispatchQueue.h"

namespace platform {

std::shared_ptr<DispatchGroup> DispatchGroup::create() { return std::make_shared<DispatchGroup>(); }

void DispatchGroup::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void DispatchGroup::leave() {
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, Work>> ready;
  {
    std::lock_guard lock(mutex_);
    if (count_ == 0) throw DispatchMisuseError("DispatchGroup::leave without a matching enter");
    if (--count_ > 0) return;
    ready.swap(notifications_);
    emptied_.notify_all();
  }
  // Submitted after unlocking, so no queue's lock is taken while the group's is held.
  for (auto& [queue, work] : ready) queue->async(std::move(work));
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, Work work) {
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) {
      notifications_.emplace_back(queue, std::move(work));
      return;
    }
  }
  // The count is already zero, so no later leave would deliver this work.
  queue->async(std::move(work));
}

bool DispatchGroup::wait(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  return dispatch_detail::waitWithTimeout(emptied_, lock, timeoutSeconds, [&] { return count_ == 0; });
}

}  // namespace platform
