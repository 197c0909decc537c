#include "event_pump.h"

namespace platform::url_session_detail {

void EventPump::post(Work work) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(work));
  if (scheduled_) return;
  scheduled_ = true;
  queue_->addOperation([self = shared_from_this()] { self->runNext(); });
}

// Runs the events queued so far (a bounded batch, so other operations of the
// queue get their turn), one after the other, then schedules the rest.
void EventPump::runNext() {
  for (int i = 0; i < 64; ++i) {
    Work work;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        scheduled_ = false;
        return;
      }
      work = std::move(pending_.front());
      pending_.pop_front();
    }
    work();
    work = nullptr;  // release what the event captured before the next one runs
  }
  std::lock_guard lock(mutex_);
  if (pending_.empty()) {
    scheduled_ = false;
    return;
  }
  queue_->addOperation([self = shared_from_this()] { self->runNext(); });
}

}  // namespace platform::url_session_detail
