#pragma once
// The state behind RunLoop::main(): the main queue's items, the timers and the
// stack of active runs. One lock guards it all; no callback runs under it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dispatch/Timer.h"
#include "platform/dispatch/Work.h"

namespace platform::dispatch_detail {

class MainLoop {
 public:
  static MainLoop& shared();

  void enqueue(Work work);

  void addTimer(const std::shared_ptr<Timer>& timer);
  void invalidate(Timer& timer);
  [[nodiscard]] bool isValid(const Timer& timer);
  void setFireDate(Timer& timer, Date when);
  [[nodiscard]] Date fireDate(const Timer& timer);

  struct Frame {
    bool modal = false;
    bool stopped = false;
    long code = 0;
  };
  // Runs on the main thread until the frame is stopped, `done` answers true or
  // the deadline (seconds on the steady clock) passes.
  void run(Frame& frame, const std::function<bool()>* done, std::optional<double> deadline);
  void stopInnermost();
  void stopInnermostModal(long code);
  [[nodiscard]] bool inModalRun();
  // Main-queue items waiting to run (timers aside).
  [[nodiscard]] bool hasItems();

  [[nodiscard]] static double steadyNow();

 private:
  using TimerKey = std::pair<double, std::uint64_t>;
  struct Due {
    std::shared_ptr<Timer> timer;
    std::shared_ptr<Timer::Block> block;
  };

  void insertLocked(const std::shared_ptr<Timer>& timer);
  void eraseLocked(Timer& timer);
  std::optional<Due> takeDueTimer(double now);
  void afterFiring(const std::shared_ptr<Timer>& timer);
  std::optional<Work> takeItem();
  void wakeLocked();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
  bool sleeping_ = false;  // the main thread waits on changed_
  std::deque<Work> items_;
  std::map<TimerKey, std::shared_ptr<Timer>> timers_;
  std::uint64_t timerSeq_ = 0;
  std::vector<Frame*> frames_;
};

}  // namespace platform::dispatch_detail
