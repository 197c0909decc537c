#include "event_pump.h"

#include <iterator>
#include <utility>

namespace platform::url_session_detail {

namespace {
constexpr std::size_t kEventsPerTurn = 64;
}

void EventPump::post(Event event) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(event));
    if (std::exchange(scheduled_, true)) return;
  }
  schedule();
}

void EventPump::post(std::vector<Event>& batch) {
  if (batch.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      pending_.swap(batch);  // the caller keeps the storage handed over last time
    } else {
      pending_.insert(pending_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    batch.clear();
    if (std::exchange(scheduled_, true)) return;
  }
  schedule();
}

// Called once `scheduled_` was set, outside the lock: the queue's own locking
// and the wake-up of a pool thread need not hold up the poster's next post.
void EventPump::schedule() {
  queue_->addOperation([self = shared_from_this()] { self->runNext(); });
}

// Runs a bounded number of events (so other operations of the queue get
// their turn), one after the other, then schedules the rest. Events posted
// meanwhile wait behind those already taken, so the order holds.
void EventPump::runNext() {
  if (next_ == running_.size()) {
    running_.clear();
    next_ = 0;
    std::lock_guard lock(mutex_);
    running_.swap(pending_);
  }
  const std::size_t end = std::min(running_.size(), next_ + kEventsPerTurn);
  for (; next_ < end; ++next_) {
    Event& event = running_[next_];
    event.deliver();
    event = Event();  // release what the event held before the next one runs
  }
  {
    std::lock_guard lock(mutex_);
    if (next_ == running_.size() && pending_.empty()) {
      scheduled_ = false;
      return;
    }
  }
  schedule();
}

}  // namespace platform::url_session_detail
