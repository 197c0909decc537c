#include "MainLoop.h"

#include <chrono>
#include <cmath>

#include "ThreadState.h"
#include "platform/dispatch/DispatchQueue.h"

namespace platform::dispatch_detail {

namespace {
// Longest idle sleep, in seconds, before a run asks its `done` again.
constexpr double kDonePoll = 0.005;
}

MainLoop& MainLoop::shared() {
  // Never destroyed: other threads may still post to the main queue at exit.
  static MainLoop* const loop = new MainLoop();
  return *loop;
}

double MainLoop::steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Needs mutex_ held. The generation lets a sleeping run tell a real change from a spurious wakeup.
void MainLoop::wakeLocked() {
  ++generation_;
  changed_.notify_all();
}

void MainLoop::enqueue(Work work) {
  bool sleeping;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(work));
    ++generation_;
    sleeping = sleeping_;
  }
  // Outside the lock, so the main thread does not wake into our lock; and only
  // when it sleeps: a busy loop finds the item at its next turn.
  if (sleeping) changed_.notify_all();
}

// ---- timers ----

void MainLoop::insertLocked(const std::shared_ptr<Timer>& timer) {
  // A fresh number at each insertion keeps keys unique and fires timers with equal dates in
  // insertion order. Both key fields must stay unchanged while the timer is in the map, or it
  // could no longer be found there.
  timer->seq_ = timerSeq_++;
  timers_.emplace(TimerKey{timer->fireSteady_, timer->seq_}, timer);
  wakeLocked();
}

void MainLoop::eraseLocked(Timer& timer) { timers_.erase(TimerKey{timer.fireSteady_, timer.seq_}); }

void MainLoop::addTimer(const std::shared_ptr<Timer>& timer) {
  std::lock_guard lock(mutex_);
  timer->fireSteady_ = steadyNow() + std::max(timer->interval_, 0.0);
  insertLocked(timer);
}

void MainLoop::invalidate(Timer& timer) {
  std::shared_ptr<Timer::Block> block;  // released after the lock
  std::shared_ptr<Timer> keep;
  {
    std::lock_guard lock(mutex_);
    if (!timer.valid_) return;
    timer.valid_ = false;
    block = std::move(timer.block_);
    // A firing timer is already out of the map; afterFiring() sees valid_ false and does not put
    // it back.
    if (!timer.firing_) {
      auto it = timers_.find(TimerKey{timer.fireSteady_, timer.seq_});
      if (it != timers_.end()) {
        // The map may hold the last reference, so it is moved out to let the timer die after the
        // lock is released.
        keep = std::move(it->second);
        timers_.erase(it);
      }
    }
  }
}

bool MainLoop::isValid(const Timer& timer) {
  std::lock_guard lock(mutex_);
  return timer.valid_;
}

void MainLoop::setFireDate(Timer& timer, Date when) {
  std::lock_guard lock(mutex_);
  if (!timer.valid_) return;
  // Carries a wall-clock date over to the steady clock by its distance from now: a date 10 s
  // ahead, set at steady time 500, becomes 510. A past date gives a time already due.
  const double steady = steadyNow() + (when.secondsSince1970 - Date::now().secondsSince1970);
  // The timer is out of the map while its block runs, so the new date is only noted here and
  // afterFiring() inserts it.
  if (timer.firing_) {
    timer.fireSteady_ = steady;
    timer.fireDateMoved_ = true;
    return;
  }
  auto it = timers_.find(TimerKey{timer.fireSteady_, timer.seq_});
  if (it == timers_.end()) return;
  auto strong = std::move(it->second);
  timers_.erase(it);
  strong->fireSteady_ = steady;
  insertLocked(strong);
}

Date MainLoop::fireDate(const Timer& timer) {
  std::lock_guard lock(mutex_);
  return Date{Date::now().secondsSince1970 + (timer.fireSteady_ - steadyNow())};
}

std::optional<MainLoop::Due> MainLoop::takeDueTimer(double now) {
  std::lock_guard lock(mutex_);
  // The map is ordered by fire time, so if the first timer is not due, none is.
  if (timers_.empty() || timers_.begin()->first.first > now) return std::nullopt;
  auto timer = std::move(timers_.begin()->second);
  timers_.erase(timers_.begin());
  timer->firing_ = true;
  timer->fireDateMoved_ = false;
  // Sharing the block keeps it alive for the call even if the callback invalidates its own timer.
  return Due{timer, timer->block_};
}

void MainLoop::afterFiring(const std::shared_ptr<Timer>& timer) {
  std::shared_ptr<Timer::Block> released;  // a finished one-shot's block dies after the lock
  std::lock_guard lock(mutex_);
  timer->firing_ = false;
  if (!timer->valid_) return;
  // Tested before repeats_, so a one-shot timer whose block set a new date stays valid and fires
  // again.
  if (timer->fireDateMoved_) {
    insertLocked(timer);
  } else if (timer->repeats_) {
    // Next multiple of the interval after now: missed firings are skipped.
    const double now = steadyNow();
    if (timer->fireSteady_ + timer->interval_ > now) {
      timer->fireSteady_ += timer->interval_;
    } else {
      // With a fire date of 10, an interval of 2 and now at 15, floor(5 / 2) + 1 = 3 intervals are
      // added: the next firing is at 16, still on the original grid.
      timer->fireSteady_ += (std::floor((now - timer->fireSteady_) / timer->interval_) + 1) * timer->interval_;
    }
    insertLocked(timer);
  } else {
    timer->valid_ = false;
    released = std::move(timer->block_);
  }
}

// ---- runs ----

bool MainLoop::hasItems() {
  std::lock_guard lock(mutex_);
  return !items_.empty();
}

std::optional<Work> MainLoop::takeItem() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  Work work = std::move(items_.front());
  items_.pop_front();
  return work;
}

void MainLoop::run(Frame& frame, const std::function<bool()>* done, std::optional<double> deadline) {
  {
    std::lock_guard lock(mutex_);
    frames_.push_back(&frame);
  }
  struct Pop {
    MainLoop& loop;
    ~Pop() {
      std::lock_guard lock(loop.mutex_);
      loop.frames_.pop_back();
    }
  } pop{*this};

  const DispatchQueue* mainQueue = DispatchQueue::main().get();
  auto finished = [&] {
    {
      std::lock_guard lock(mutex_);
      if (frame.stopped) return true;
    }
    return done != nullptr && (*done)();
  };

  for (;;) {
    if (finished()) return;
    // One round: the timers due now, then the items queued now. Anything that
    // arrives meanwhile waits for the next round, so neither starves the other.
    const double roundStart = steadyNow();
    while (auto due = takeDueTimer(roundStart)) {
      if (due->block) {
        QueueScope scope(mainQueue);
        runDetached("timer", "main run loop", [&] { (*due->block)(due->timer); });
      }
      due->block.reset();
      afterFiring(due->timer);
      if (finished()) return;
    }
    std::size_t count;
    {
      std::lock_guard lock(mutex_);
      count = items_.size();
    }
    for (; count > 0; --count) {
      auto item = takeItem();
      if (!item) break;
      {
        QueueScope scope(mainQueue);
        runDetached("main queue", "main", *item);
      }
      item.reset();
      if (finished()) return;
    }

    std::unique_lock lock(mutex_);
    if (frame.stopped) return;
    const double now = steadyNow();
    if (deadline && now >= *deadline) return;
    const bool timerDue = !timers_.empty() && timers_.begin()->first.first <= now;
    if (!items_.empty() || timerDue) continue;
    std::optional<double> wake = deadline;
    if (!timers_.empty() && (!wake || timers_.begin()->first.first < *wake)) wake = timers_.begin()->first.first;
    // `done` may turn true on another thread without waking the loop.
    if (done != nullptr && (!wake || now + kDonePoll < *wake)) wake = now + kDonePoll;
    const auto generation = generation_;
    const auto changed = [&] { return generation_ != generation; };
    sleeping_ = true;
    if (wake) {
      const auto until = std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*wake)));
      changed_.wait_until(lock, until, changed);
    } else {
      changed_.wait(lock, changed);
    }
    sleeping_ = false;
  }
}

void MainLoop::stopInnermost() {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return;
  frames_.back()->stopped = true;
  wakeLocked();
}

// Skips plain runs nested inside the modal one, and modal runs already stopped but not yet
// returned. With modal B inside modal A, two calls in a row stop B and then A; A returns only once
// B has.
void MainLoop::stopInnermostModal(long code) {
  std::lock_guard lock(mutex_);
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if ((*it)->modal && !(*it)->stopped) {
      (*it)->stopped = true;
      (*it)->code = code;
      wakeLocked();
      return;
    }
  }
}

bool MainLoop::inModalRun() {
  std::lock_guard lock(mutex_);
  for (const Frame* f : frames_) {
    if (f->modal) return true;
  }
  return false;
}

}  // namespace platform::dispatch_detail
