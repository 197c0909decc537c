#pragma once
// The clock and the one-shot timers of a fetcher's retry machinery. The
// system source reads the wall clock and schedules platform::Timer in the main
// run loop; tests give a fetcher a source of their own (setTimeSource) so that
// back-off runs without sleeping.

#include <functional>
#include <memory>

#include "platform/value.h"

// A scheduled one-shot timer.
class PKFFetcherTimer {
 public:
  virtual ~PKFFetcherTimer() = default;
  // Cancels the timer; safe on a fired or invalidated timer. Any thread.
  virtual void invalidate() = 0;
  [[nodiscard]] virtual double timeInterval() const = 0;
};

class PKFFetcherTimeSource {
 public:
  virtual ~PKFFetcherTimeSource() = default;
  [[nodiscard]] virtual platform::Date now() = 0;
  // Called on the main thread; `fire` must run on the main thread once the
  // interval has passed, unless the timer was invalidated first.
  [[nodiscard]] virtual std::shared_ptr<PKFFetcherTimer> scheduleTimer(double intervalSeconds, double toleranceSeconds,
                                                                       std::function<void()> fire) = 0;
  // The wall clock and the main run loop's timers; one shared instance.
  [[nodiscard]] static std::shared_ptr<PKFFetcherTimeSource> system();
};
