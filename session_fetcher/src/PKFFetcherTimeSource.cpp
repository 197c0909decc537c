/*
 * Supplies the system clock and timers behind the time source interface. Scheduling creates a
 * platform timer and wraps it in an adapter that forwards invalidation and interval queries to it.
 */
#include "session_fetcher/PKFFetcherTimeSource.h"

#include "platform/dispatch/Timer.h"

namespace {

class RunLoopTimer final : public PKFFetcherTimer {
 public:
  explicit RunLoopTimer(std::shared_ptr<platform::Timer> timer) : timer_(std::move(timer)) {}
  void invalidate() override { timer_->invalidate(); }
  [[nodiscard]] double timeInterval() const override { return timer_->timeInterval(); }

 private:
  std::shared_ptr<platform::Timer> timer_;
};

class SystemTimeSource final : public PKFFetcherTimeSource {
 public:
  platform::Date now() override { return platform::Date::now(); }
  std::shared_ptr<PKFFetcherTimer> scheduleTimer(double intervalSeconds, double toleranceSeconds,
                                                 std::function<void()> fire) override {
    // The platform passes the timer to its callback; the lambda drops it because fire takes no
    // argument, and owns fire by move.
    auto timer = platform::Timer::scheduled(
        intervalSeconds, false, [fire = std::move(fire)](const std::shared_ptr<platform::Timer>&) { fire(); },
        toleranceSeconds);
    return std::make_shared<RunLoopTimer>(std::move(timer));
  }
};

}  // namespace

std::shared_ptr<PKFFetcherTimeSource> PKFFetcherTimeSource::system() {
  // Initialised once, even with concurrent first calls, so callers share one instance.
  static const std::shared_ptr<PKFFetcherTimeSource> source = std::make_shared<SystemTimeSource>();
  return source;
}
