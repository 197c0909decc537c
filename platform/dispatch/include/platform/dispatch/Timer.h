#pragma once
// A timer in the main run loop; its block runs on the main thread while the
// loop runs (in modal runs too). The loop keeps a scheduled timer alive until it
// is invalidated; invalidate() releases the block (after a running firing).
//
// A one-shot timer becomes invalid after it fired. A repeating timer fires
// again `timeInterval` after its previous fire date, skipping missed firings.
// The tolerance is how late the timer may fire; it never fires early.
// Every member is callable from any thread, the block included (invalidate or
// set the fire date from inside it).

#include <functional>
#include <memory>

#include "platform/value.h"

namespace platform {

namespace dispatch_detail {
class MainLoop;
}

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Block = std::function<void(const std::shared_ptr<Timer>&)>;

  // A repeating interval of 0 or less is taken as 0.1 ms.
  [[nodiscard]] static std::shared_ptr<Timer> scheduled(double intervalSeconds, bool repeats, Block block,
                                                        double toleranceSeconds = 0);

  void invalidate();
  [[nodiscard]] bool isValid() const;
  // Moves the next firing (no effect once invalid).
  void setFireDate(Date when);
  [[nodiscard]] Date fireDate() const;
  [[nodiscard]] double timeInterval() const { return interval_; }
  [[nodiscard]] bool repeats() const { return repeats_; }
  [[nodiscard]] double tolerance() const { return tolerance_; }

 private:
  struct Token {};

 public:
  Timer(Token, double interval, bool repeats, double tolerance, Block block);

 private:
  friend class dispatch_detail::MainLoop;

  const double interval_;
  const bool repeats_;
  const double tolerance_;
  // Guarded by the main loop's lock.
  std::shared_ptr<Block> block_;
  double fireSteady_ = 0;  // seconds on the loop's steady clock
  bool valid_ = true;
  bool firing_ = false;
  bool fireDateMoved_ = false;
  unsigned long long seq_ = 0;
};

}  // namespace platform
