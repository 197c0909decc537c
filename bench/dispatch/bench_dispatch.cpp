// A million hops: main queue -> serial queue -> back to the main queue, with a
// window of hops in flight, serviced by the main run loop. Prints the rate and,
// for one hop at a time, the round-trip latency.

#include <chrono>
#include <cstdio>
#include <memory>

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

  // Answers the seconds taken for `count` hops with `window` in flight.
  double run(long count, long window) {
    total = count;
    sent = returned = 0;
    const auto start = std::chrono::steady_clock::now();
    DispatchQueue::main()->async([this, window] {
      for (long i = 0; i < window && sent < total; ++i) send();
    });
    RunLoop::main().runUntil([this] { return returned == total; }, -1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

}  // namespace

int main() {
  Hops hops;
  hops.run(10000, 256);  // warm the pool up
  constexpr long kHops = 1000000;
  const double seconds = hops.run(kHops, 256);
  std::printf("dispatch_hops_per_s %.0f\n", static_cast<double>(kHops) / seconds);
  constexpr long kRoundTrips = 20000;
  const double serialSeconds = hops.run(kRoundTrips, 1);
  std::printf("dispatch_round_trip_us %.2f\n", serialSeconds / static_cast<double>(kRoundTrips) * 1e6);
  return 0;
}
