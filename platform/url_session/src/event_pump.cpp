#include "event_pump.h"

namespace platform::url_session_detail {

namespace {
constexpr std::size_t kEventsPerTurn = 64;
}

void EventPump::post(Work work) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(work));
  if (scheduled_) return;
  scheduled_ = true;
  queue_->addOperation([self = shared_from_this()] { self->runNext(); });
}

void EventPump::post(std::vector<Work>& batch) {
  if (batch.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto& work : batch) pending_.push_back(std::move(work));
  batch.clear();
  if (scheduled_) return;
  scheduled_ = true;
  queue_->addOperation([self = shared_from_this()] { self->runNext(); });
}

// Runs the events queued so far (a bounded batch, taken under one lock, so
// other operations of the queue get their turn), one after the other, then
// schedules the rest.
void EventPump::runNext() {
  std::vector<Work> batch;
  {
    std::lock_guard lock(mutex_);
    std::size_t n = std::min(pending_.size(), kEventsPerTurn);
    batch.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
  }
  for (auto& work : batch) {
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
