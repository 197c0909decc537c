// Hops: main queue -> serial queue -> back to the main queue, serviced by the
// main run loop. A million of them with a window in flight give the rate; one
// at a time they give the round trip of a hop, in paired rounds beside a plain
// condition-variable handoff between the main thread and one other thread
// (what a hand-written client pays for the same two crossings).
//
// Prints: dispatch_hops_per_s, dispatch_round_trip_us (ours, median),
//         dispatch_round_trip_plain_us and dispatch_round_trip_vs_plain
//         (ours / plain, median and spread; also a figure of the table,
//         held to 1.5: a hop does a queue's bookkeeping on both sides, the
//         handoff none, so "as cheap as a handoff" is within half again).
//         On an idle machine a sleeping thread's wake-up costs tens of
//         microseconds and dominates both; on a loaded one it costs a few.
//         Prints only; asserts nothing.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/Figure.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

using namespace platform;

namespace {

struct Hops {
  std::shared_ptr<DispatchQueue> serial = DispatchQueue::createSerial("bench.serial");
  long total = 0;
  long sent = 0;
  long returned = 0;

  // Runs on the main queue.
  void send() {
    ++sent;
    serial->async([this] { DispatchQueue::main()->async([this] { back(); }); });
  }
  void back() {
    ++returned;
    if (sent < total) send();
  }

  // Runs `count` hops with `window` in flight.
  bool run(long count, long window) {
    total = count;
    sent = returned = 0;
    DispatchQueue::main()->async([this, window] {
      for (long i = 0; i < window && sent < total; ++i) send();
    });
    return RunLoop::main().runUntil([this] { return returned == total; }, 600);
  }
};

// The baseline: the main thread hands a turn to a waiting thread and waits for
// it to hand the turn back, one mutex and one condition variable per side.
class PlainHandoff {
 public:
  PlainHandoff() : other_([this] { serve(); }) {}
  ~PlainHandoff() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    toOther_.notify_one();
    other_.join();
  }

  bool run(long count) {
    for (long i = 0; i < count; ++i) {
      std::unique_lock lock(mutex_);
      otherTurn_ = true;
      lock.unlock();
      toOther_.notify_one();
      lock.lock();
      back_.wait(lock, [this] { return !otherTurn_; });
    }
    return true;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      toOther_.wait(lock, [this] { return otherTurn_ || stop_; });
      if (stop_) return;
      otherTurn_ = false;
      lock.unlock();
      back_.notify_one();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable toOther_, back_;
  bool otherTurn_ = false;
  bool stop_ = false;
  std::thread other_;
};

}  // namespace

int main() {
  Hops hops;
  hops.run(10000, 256);  // warm the pool up
  constexpr long kHops = 1000000;
  const auto start = std::chrono::steady_clock::now();
  if (!hops.run(kHops, 256)) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("dispatch_hops_per_s %.0f\n", static_cast<double>(kHops) / seconds);

  constexpr long kRoundTrips = 20000;
  PlainHandoff plain;
  const auto pairs = bench::pairedRounds(
      9, [&] { return hops.run(kRoundTrips, 1); }, [&] { return plain.run(kRoundTrips); });
  if (!pairs.complete) return 1;
  const double perTrip = 1e6 / static_cast<double>(kRoundTrips);
  const auto ours = bench::Pairs::of(pairs.ours, &bench::Sample::seconds).scaled(perTrip);
  const auto baseline = bench::Pairs::of(pairs.plain, &bench::Sample::seconds).scaled(perTrip);
  const auto ratio = pairs.ratio(&bench::Sample::seconds, true);
  bench::print("dispatch_round_trip_us", ours, "%.2f");
  bench::print("dispatch_round_trip_plain_us", baseline, "%.2f");
  bench::print("dispatch_round_trip_vs_plain", ratio);
  bench::printFigure({.name = "hop main queue -> serial queue -> main queue, ours / plain condition-variable handoff "
                              "(round trip)",
                      .ours = bench::amount(ours.median, "%.2f", "us"),
                      .baseline = bench::amount(baseline.median, "%.2f", "us"),
                      .ratio = ratio,
                      .goal = bench::atMost(1.5, ratio)});
  return 0;
}
