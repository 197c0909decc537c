/*
 * Checks how operation queues limit, order, cancel and wait for their work, and how the main queue
 * ties in with the main thread. Operations run on other threads while the test waits, so shared
 * results are atomics or guarded by a mutex, or are read after a wait has returned. Semaphores and
 * short sleeps hold operations in place where a test needs one still running or still waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Semaphore.h"

using namespace platform;

namespace {

TEST(OperationQueue, NeverRunsMoreThanTheMaximumAtOnce) {
  for (long limit : {1L, 3L}) {
    SCOPED_TRACE(limit);
    auto queue = OperationQueue::create("test.ops");
    queue->setMaxConcurrentOperationCount(limit);
    EXPECT_EQ(queue->maxConcurrentOperationCount(), limit);
    std::atomic<int> running{0}, peak{0};
    std::mutex m;
    std::vector<int> order;
    for (int i = 0; i < 24; ++i) {
      queue->addOperation([&, i] {
        // The increment returns the new count, so `now` includes this operation.
        const int now = ++running;
        int seen = peak.load();
        // Raises `peak` to `now` without a lock. A failed exchange reloads `seen`, and the loop
        // ends as soon as another thread has recorded a value at least as high.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Each one stays until the maximum has run at once, however late the
        // machine starts their threads (bounded: a queue that runs fewer
        // never gets there), and a little longer, so a queue that runs more
        // shows it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (peak.load() < limit && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
          std::lock_guard lock(m);
          order.push_back(i);
        }
        // Comes last, so an operation counts as running for the whole of its body.
        --running;
      });
    }
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue->operationCount(), 0u);
    // Equality checks both directions: the queue never went over the maximum, and it did reach it.
    EXPECT_EQ(peak.load(), limit);
    ASSERT_EQ(order.size(), 24u);
    // With one slot, operations finish in the order they were added. With three, neighbours may
    // overtake each other, so only their number is checked.
    if (limit == 1) {
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
  }
}

TEST(OperationQueue, DefaultsAndNaming) {
  auto queue = OperationQueue::create();
  EXPECT_EQ(queue->name(), "");
  queue->setName("uploads");
  EXPECT_EQ(queue->name(), "uploads");
  EXPECT_EQ(queue->maxConcurrentOperationCount(), -1);
  queue->setMaxConcurrentOperationCount(0);
  // Zero does not pause the queue: it falls back to -1, the default seen above.
  EXPECT_EQ(queue->maxConcurrentOperationCount(), -1);
  EXPECT_EQ(OperationQueue::main(), OperationQueue::main());
  EXPECT_EQ(OperationQueue::main()->maxConcurrentOperationCount(), 1);
}

TEST(OperationQueue, CurrentAndIsCurrentByIdentity) {
  auto one = OperationQueue::create("same");
  auto two = OperationQueue::create("same");
  std::atomic<bool> ok{false};
  one->addOperation([&] {
    // Both queues carry the name "same", so a comparison by name would wrongly make `two` current
    // as well.
    ok = one->isCurrent() && !two->isCurrent() && OperationQueue::current() == one &&
         !OperationQueue::main()->isCurrent();
  });
  one->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(ok);
  EXPECT_FALSE(one->isCurrent());
  EXPECT_EQ(OperationQueue::current(), OperationQueue::main());  // the main thread
}

TEST(OperationQueue, CancelledBeforeStartDoesNotRun) {
  auto queue = OperationQueue::create("test.cancel");
  queue->setMaxConcurrentOperationCount(1);
  Semaphore gate(0);
  // Occupies the single slot until the gate opens, so the second operation is certainly still
  // waiting when it is cancelled.
  queue->addOperation([&] { gate.wait(-1); });
  bool ran = false;
  auto second = queue->addOperation([&] { ran = true; });
  second->cancel();
  gate.signal();
  // A cancelled operation still becomes finished, so its waiters return. The gate has to be opened
  // first, as the cancelled one is queued behind the blocked one.
  second->waitUntilFinished();
  EXPECT_TRUE(second->isFinished());
  EXPECT_TRUE(second->isCancelled());
  EXPECT_FALSE(ran);
}

TEST(OperationQueue, WaitFromInsideAnOperationWaitsForTheOthersOnly) {
  auto queue = OperationQueue::create("test.wait-inside");
  std::atomic<bool> otherDone{false};
  queue->addOperation([&] {
    // Keeps this operation busy long enough for the waiter to start waiting while it still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    otherDone = true;
  });
  std::atomic<bool> sawOther{false};
  auto waiter = queue->addOperation([&] {
    // The calling operation must leave itself out of the wait, or it would wait for its own end.
    queue->waitUntilAllOperationsAreFinished();
    sawOther = otherDone.load();
  });
  waiter->waitUntilFinished();
  EXPECT_TRUE(sawOther);
}

TEST(OperationQueue, MainOperationQueueRunsOnTheMainThread) {
  std::vector<int> order;
  bool allOnMain = true;
  std::thread adder([&] {
    for (int i = 0; i < 5; ++i) {
      OperationQueue::main()->addOperation([&, i] {
        // These plain variables need no lock, because every operation is expected to run on the
        // main thread, one after another.
        allOnMain = allOnMain && DispatchQueue::isMainThread() && OperationQueue::main()->isCurrent();
        order.push_back(i);
      });
    }
  });
  // The main thread is blocked here, so the five operations collect in the queue and are run by
  // the wait that follows.
  adder.join();
  // On the main thread the wait runs the loop instead of deadlocking.
  OperationQueue::main()->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
