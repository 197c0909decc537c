#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"

using namespace platform;

namespace {

RunLoop& loop() { return RunLoop::main(); }

// Every run variant services the main queue, also for items posted from other
// threads while it waits.
TEST(RunLoop, EveryVariantServicesTheMainQueue) {
  const std::vector<std::pair<std::string, std::function<void(std::function<void()>)>>> variants = {
      {"run", [](auto arm) { arm(); DispatchQueue::main()->async([] { loop().stop(); }); loop().run(); }},
      {"runUntil", [](auto arm) {
         arm();
         bool done = false;
         DispatchQueue::main()->async([&] { done = true; });
         EXPECT_TRUE(loop().runUntil([&] { return done; }, 60));
       }},
      {"runFor", [](auto arm) { arm(); loop().runFor(0.1); }},
      {"runModal", [](auto arm) {
         arm();
         DispatchQueue::main()->async([] { loop().stopModal(7); });
         EXPECT_EQ(loop().runModal(), 7);
       }},
  };
  for (const auto& [name, variant] : variants) {
    SCOPED_TRACE(name);
    std::atomic<int> ran{0};
    std::thread poster;
    variant([&] {
      DispatchQueue::main()->async([&] {
        EXPECT_TRUE(DispatchQueue::isMainThread());
        EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main());
        ++ran;
      });
      poster = std::thread([&] { DispatchQueue::main()->async([&] { ++ran; }); });
      poster.join();
    });
    loop().runUntil([&] { return ran.load() == 2; }, 60);
    EXPECT_EQ(ran.load(), 2);
  }
}

TEST(RunLoop, RunUntilTimesOutAndRunForReturns) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop().runUntil([] { return false; }, 0.03));
  loop().runFor(0.02);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(50));
  EXPECT_LT(elapsed, std::chrono::seconds(30)) << "neither waits on after its time, however busy the machine";
}

TEST(RunLoop, DelaysAndTimersFireInDeadlineOrder) {
  std::vector<std::string> seen;
  DispatchQueue::main()->asyncAfter(0.06, [&] { seen.push_back("after-60"); });
  auto t1 = Timer::scheduled(0.02, false, [&](const auto&) { seen.push_back("timer-20"); });
  DispatchQueue::main()->asyncAfter(0.04, [&] { seen.push_back("after-40"); });
  auto t2 = Timer::scheduled(0.08, false, [&](const auto&) { seen.push_back("timer-80"); }, 0.01);
  EXPECT_TRUE(loop().runUntil([&] { return seen.size() == 4; }, 60));
  EXPECT_EQ(seen, (std::vector<std::string>{"timer-20", "after-40", "after-60", "timer-80"}));
  EXPECT_FALSE(t1->isValid());  // a one-shot timer is done once it fired
  EXPECT_DOUBLE_EQ(t2->tolerance(), 0.01);
}

// One mode: what was scheduled before a modal run fires inside it, also in a
// modal run nested in another. The delay that ends the nested run is
// scheduled just before that run begins, so however late the main thread
// gets there, the delay cannot fire in the outer run instead.
TEST(RunLoop, DelaysAndTimersFireInsideNestedModalRuns) {
  std::vector<std::string> seen;
  bool timerFiredInModalRun = false;
  long innerCode = 0;
  DispatchQueue::main()->async([&] {
    DispatchQueue::main()->async([&] {
      DispatchQueue::main()->asyncAfter(0.06, [&] {
        seen.push_back("after");
        loop().stopModal(2);  // ends the inner run only
      });
      innerCode = loop().runModal();  // nested inside the outer modal run
      seen.push_back("inner-ended");
      loop().stopModal(1);
    });
  });
  auto timer = Timer::scheduled(0.03, false, [&](const auto&) {
    timerFiredInModalRun = loop().isInModalRun();
    seen.push_back("timer");
  });
  EXPECT_FALSE(loop().isInModalRun());
  EXPECT_EQ(loop().runModal(), 1);
  EXPECT_FALSE(loop().isInModalRun());
  EXPECT_TRUE(timerFiredInModalRun);
  EXPECT_EQ(innerCode, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"timer", "after", "inner-ended"}));
}

TEST(RunLoop, StopEndsTheInnermostRunFromACallback) {
  std::vector<std::string> seen;
  DispatchQueue::main()->async([&] {
    loop().runFor(600);  // ended early by the stop below
    seen.push_back("nested-returned");
    loop().stopModal(3);
  });
  DispatchQueue::main()->asyncAfter(0.02, [&] { loop().stop(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loop().runModal(), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(300));
  EXPECT_EQ(seen, (std::vector<std::string>{"nested-returned"}));

  // stop() on a modal run ends it with the stop code; stop from another thread works.
  std::thread stopper([] {
    while (!loop().isInModalRun()) std::this_thread::yield();  // a stop before the run began would be lost
    loop().stop();
  });
  EXPECT_EQ(loop().runModal(), RunLoop::kModalStopped);
  stopper.join();
  loop().stop();  // with no run active: no effect on the next run
  EXPECT_FALSE(loop().runUntil([] { return false; }, 0.01));
}

TEST(RunLoop, RepeatingTimerRepeatsUntilInvalidatedFromItsBlock) {
  int fired = 0;
  std::shared_ptr<Timer> timer = Timer::scheduled(0.005, true, [&](const std::shared_ptr<Timer>& t) {
    if (++fired == 5) t->invalidate();
  });
  EXPECT_DOUBLE_EQ(timer->timeInterval(), 0.005);
  EXPECT_TRUE(timer->isValid());
  EXPECT_TRUE(loop().runUntil([&] { return !timer->isValid(); }, 60));
  loop().runFor(0.03);
  EXPECT_EQ(fired, 5);
}

TEST(RunLoop, FireDateCanBeMovedAndInvalidationCancels) {
  bool cancelledFired = false;
  auto cancelled = Timer::scheduled(0.01, false, [&](const auto&) { cancelledFired = true; });
  cancelled->invalidate();
  EXPECT_FALSE(cancelled->isValid());

  int fired = 0;
  auto moved = Timer::scheduled(10, false, [&](const auto&) { ++fired; });
  const Date soon{Date::now().secondsSince1970 + 0.02};
  moved->setFireDate(soon);
  EXPECT_NEAR(moved->fireDate().secondsSince1970, soon.secondsSince1970, 0.005);
  EXPECT_TRUE(loop().runUntil([&] { return fired == 1; }, 60));
  EXPECT_FALSE(cancelledFired);

  // Rescheduling from inside the block fires the one-shot timer again.
  int again = 0;
  auto rescheduled = Timer::scheduled(0.005, false, [&](const std::shared_ptr<Timer>& t) {
    if (++again == 1) t->setFireDate(Date{Date::now().secondsSince1970 + 0.005});
  });
  EXPECT_TRUE(loop().runUntil([&] { return again == 2; }, 60));
  EXPECT_FALSE(rescheduled->isValid());
}

TEST(RunLoop, SyncOntoTheMainQueueFromAnotherThread) {
  std::atomic<bool> onMain{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    DispatchQueue::main()->sync([&] { onMain = DispatchQueue::isMainThread(); });
    returned = true;
  });
  EXPECT_TRUE(loop().runUntil([&] { return returned.load(); }, 60));
  worker.join();
  EXPECT_TRUE(onMain);
  // On the main thread itself it runs inline.
  bool inline_ = false;
  DispatchQueue::main()->sync([&] { inline_ = true; });
  EXPECT_TRUE(inline_);
}

TEST(RunLoop, RunningOffTheMainThreadIsMisuse) {
  std::atomic<bool> threw{false};
  std::thread([&] {
    try {
      loop().runFor(0.01);
    } catch (const DispatchMisuseError&) {
      threw = true;
    }
  }).join();
  EXPECT_TRUE(threw);
}

TEST(RunLoop, TimerScheduledFromAnotherThreadWakesTheLoop) {
  bool fired = false;
  std::shared_ptr<Timer> timer;
  std::thread([&] { timer = Timer::scheduled(0.01, false, [&](const auto&) { fired = true; }); }).join();
  EXPECT_TRUE(loop().runUntil([&] { return fired; }, 60));
}

// The end of a process waits for the work in flight, wherever it hops, but
// not for delays not yet due, and it gives up on work that never ends.
TEST(RunLoop, RunUntilIdleWaitsForWorkInFlightButNotForLaterDelays) {
  DispatchQueue::global()->asyncAfter(3600, [] {});
  std::atomic<int> hops{0};
  const auto serial = DispatchQueue::createSerial("idle test");
  DispatchQueue::global()->async([&] {
    ++hops;
    serial->async([&] {
      ++hops;
      DispatchQueue::main()->async([&] {
        ++hops;
        DispatchQueue::global()->async([&] { ++hops; });
      });
    });
  });
  EXPECT_TRUE(loop().runUntilIdle(60));
  EXPECT_EQ(hops.load(), 4);

  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  DispatchQueue::global()->async([&] {
    running = true;
    while (!release) std::this_thread::yield();
  });
  ASSERT_TRUE(loop().runUntil([&] { return running.load(); }, 60));
  EXPECT_FALSE(loop().runUntilIdle(0.05)) << "a worker still runs";
  release = true;
  EXPECT_TRUE(loop().runUntilIdle(60));
}

}  // namespace
