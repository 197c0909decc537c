/*
 * Normalises a timer's settings at creation, then leaves scheduling, validity and fire dates to
 * the shared MainLoop, to which each later call is forwarded.
 */
#include "platform/dispatch/Timer.h"

#include "MainLoop.h"

namespace platform {

using dispatch_detail::MainLoop;

namespace {
constexpr double kMinimumRepeatInterval = 0.0001;
}

// The negated test also catches NaN: a repeating timer given 0, -1 or NaN gets 0.0001, while a
// one-shot keeps its interval as given. A negative or NaN tolerance becomes 0.
Timer::Timer(Token, double interval, bool repeats, double tolerance, Block block)
    : interval_(repeats && !(interval > 0) ? kMinimumRepeatInterval : interval),
      repeats_(repeats),
      tolerance_(tolerance > 0 ? tolerance : 0),
      block_(std::make_shared<Block>(std::move(block))) {}

std::shared_ptr<Timer> Timer::scheduled(double intervalSeconds, bool repeats, Block block, double toleranceSeconds) {
  auto timer = std::make_shared<Timer>(Token{}, intervalSeconds, repeats, toleranceSeconds, std::move(block));
  MainLoop::shared().addTimer(timer);
  return timer;
}

void Timer::invalidate() { MainLoop::shared().invalidate(*this); }
bool Timer::isValid() const { return MainLoop::shared().isValid(*this); }
void Timer::setFireDate(Date when) { MainLoop::shared().setFireDate(*this, when); }
Date Timer::fireDate() const { return MainLoop::shared().fireDate(*this); }

}  // namespace platform
