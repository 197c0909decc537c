/*
 * Runs queues, groups and semaphores on real threads and checks order, exclusion and progress.
 * Most tests submit items under a DispatchGroup or signal a Semaphore, then wait with a bound, so
 * lost work shows as a failed wait. A successful wait also orders the items' writes before the
 * assertions, which is why counters and vectors touched from one serial queue can be plain, while
 * state shared by concurrent items is atomic. Items capture the test's locals by reference, so the
 * wait must come before those locals go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log.h"

using namespace platform;

namespace {

// Threads of this process now (Linux).
int processThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is 8 characters long, so a line holding the label, a tab and 12 leaves the tab and
    // 12, and stoi skips the tab.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  // Reached when the file cannot be opened or has no such line; two such results differ by 0.
  return -1;
}

TEST(DispatchQueue, SerialQueueRunsItemsOneAtATimeInOrder) {
  auto queue = DispatchQueue::createSerial("test.serial");
  std::vector<int> seen;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto group = DispatchGroup::create();
  for (int i = 0; i < 2000; ++i) {
    queue->async(group, [&, i] {
      // fetch_add returns the count before the increment, so anything but 0 means another item is
      // still between its add and its subtract.
      if (inside.fetch_add(1) != 0) overlapped = true;
      seen.push_back(i);
      inside.fetch_sub(1);
    });
  }
  ASSERT_TRUE(group->wait(60));
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), 2000u);
  // Both the submission order and the absence of gaps or repeats follow from index and value
  // agreeing.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(seen[i], i);
}

TEST(DispatchQueue, ManySerialQueuesShareAFewThreads) {
  constexpr int kQueues = 300;
  std::vector<std::shared_ptr<DispatchQueue>> queues;
  std::vector<int> counts(kQueues, 0);
  auto group = DispatchGroup::create();
  // Taken before the queues exist, so threads started on their behalf count towards the
  // difference.
  const int threadsBefore = processThreads();
  for (int q = 0; q < kQueues; ++q) queues.push_back(DispatchQueue::createSerial("test.many"));
  for (int round = 0; round < 20; ++round) {
    for (int q = 0; q < kQueues; ++q) {
      queues[q]->async(group, [&, q] { ++counts[q]; });  // serial per queue: no race
    }
  }
  ASSERT_TRUE(group->wait(60));
  for (int c : counts) EXPECT_EQ(c, 20);
  // One thread per queue would add about 300; the 6000 items must get by with at most 8 more.
  EXPECT_LE(processThreads() - threadsBefore, 8);
}

TEST(DispatchQueue, GroupWaitAndNotify) {
  auto group = DispatchGroup::create();
  auto queue = DispatchQueue::global();
  Semaphore release(0);
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    queue->async(group, [&] {
      // A negative timeout waits without limit, which keeps all eight items in the group until the
      // signals below.
      release.wait(-1);
      ++done;
    });
  }
  EXPECT_FALSE(group->wait(0.02));
  Semaphore notified(0);
  // Starts at -1 so that a block that did not run cannot be mistaken for one that saw no finished
  // items.
  std::atomic<int> doneAtNotify{-1};
  auto serial = DispatchQueue::createSerial("test.notify");
  // Registered while the eight items are still blocked, so the block has to be held back until the
  // last one leaves.
  group->notify(serial, [&] {
    EXPECT_TRUE(serial->isCurrent());
    doneAtNotify = done.load();
    notified.signal();
  });
  for (int i = 0; i < 8; ++i) release.signal();
  EXPECT_TRUE(group->wait(60));
  // The group's wait covers the eight items but not the notify block, which uses this test's
  // locals and needs its own wait.
  ASSERT_TRUE(notified.wait(60));
  EXPECT_EQ(doneAtNotify.load(), 8);

  // Notify on an empty group runs at once (asynchronously).
  Semaphore again(0);
  group->notify(serial, [&] { again.signal(); });
  EXPECT_TRUE(again.wait(60));
}

TEST(DispatchQueue, GroupLeftTooOftenIsMisuse) {
  auto group = DispatchGroup::create();
  // A new group has nothing entered, so the first leave is already one too many.
  EXPECT_THROW(group->leave(), std::logic_error);
}

TEST(DispatchQueue, SemaphoreCountsAndTimesOut) {
  Semaphore s(2);
  EXPECT_TRUE(s.wait(0));
  EXPECT_TRUE(s.wait(0));
  // The two waits above used up the initial count of 2; this one finds 0 and gives up after 10 ms.
  EXPECT_FALSE(s.wait(0.01));
  std::thread t([&] { s.signal(); });
  EXPECT_TRUE(s.wait(60));
  t.join();
}

TEST(DispatchQueue, SyncReentryRunsInlineInsteadOfDeadlocking) {
  auto a = DispatchQueue::createSerial("test.a");
  auto b = DispatchQueue::createSerial("test.b");
  std::vector<std::string> trail;
  a->sync([&] {
    trail.push_back("a");
    // The outer block occupies the queue, so queueing this one and waiting for it could not
    // finish.
    a->sync([&] { trail.push_back("a-again"); });
    b->sync([&] {
      trail.push_back("b");
      EXPECT_TRUE(a->isCurrent());  // still held further up the stack
      EXPECT_EQ(DispatchQueue::current(), b);
      a->sync([&] { trail.push_back("a-inside-b"); });
    });
  });
  EXPECT_EQ(trail, (std::vector<std::string>{"a", "a-again", "b", "a-inside-b"}));

  // The same from an asynchronous item of the queue.
  Semaphore done(0);
  a->async([&] {
    a->sync([&] { done.signal(); });
  });
  EXPECT_TRUE(done.wait(60));
}

TEST(DispatchQueue, SyncWaitsForQueuedItemsAndKeepsOrder) {
  auto queue = DispatchQueue::createSerial("test.sync-order");
  std::vector<int> seen;
  Semaphore gate(0);
  // Holding the first item at the gate makes the later submissions pile up behind it, so the order
  // is tested on a queue with a backlog.
  queue->async([&] { gate.wait(-1); seen.push_back(1); });
  queue->async([&] { seen.push_back(2); });
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.signal();
  });
  queue->sync([&] { seen.push_back(3); });
  queue->async([&] { seen.push_back(4); });
  // An empty sync serves as a barrier: once it returns, the item that appends 4 has run and seen
  // can be read here.
  queue->sync([] {});
  opener.join();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

TEST(DispatchQueue, SyncPassesExceptionsToTheCaller) {
  auto queue = DispatchQueue::createSerial("test.throw");
  EXPECT_THROW(queue->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  bool ran = false;
  queue->sync([&] { ran = true; });  // the queue was given back
  EXPECT_TRUE(ran);
}

TEST(DispatchQueue, EscapingExceptionIsLoggedAndTheQueueGoesOn) {
  // Must exist before the item is queued, or the message could be logged with nobody recording.
  log::Recorder recorder;
  auto queue = DispatchQueue::createSerial("test.escaping");
  queue->async([] { throw std::runtime_error("lost item"); });
  bool after = false;
  // Queued behind the throwing item, so its return also means that item is over and the recorder
  // can be checked.
  queue->sync([&] { after = true; });
  EXPECT_TRUE(after);
  EXPECT_TRUE(recorder.contains("lost item"));
  EXPECT_TRUE(recorder.contains("test.escaping"));
}

TEST(DispatchQueue, IdentityNotLabel) {
  auto one = DispatchQueue::createSerial("same");
  auto two = DispatchQueue::createSerial("same");
  EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main());  // gtest runs on the main thread
  EXPECT_TRUE(DispatchQueue::isMainThread());
  EXPECT_TRUE(DispatchQueue::main()->isCurrent());
  one->sync([&] {
    EXPECT_TRUE(one->isCurrent());
    EXPECT_FALSE(two->isCurrent());
    EXPECT_EQ(DispatchQueue::current(), one);
  });
  Semaphore done(0);
  std::atomic<bool> offMainOk{false};
  std::thread([&] {
    // A thread that belongs to no queue has a null current queue, not the main one.
    offMainOk = !DispatchQueue::isMainThread() && DispatchQueue::current() == nullptr &&
                !DispatchQueue::main()->isCurrent();
    done.signal();
  }).detach();
  ASSERT_TRUE(done.wait(60));
  EXPECT_TRUE(offMainOk);
  auto global = DispatchQueue::global(DispatchQueue::Priority::Low);
  global->sync([&] { EXPECT_TRUE(global->isCurrent()); });
  EXPECT_EQ(DispatchQueue::global(DispatchQueue::Priority::Low), global);
  EXPECT_NE(DispatchQueue::global(DispatchQueue::Priority::High), global);
}

TEST(DispatchQueue, AsyncAfterOnASerialQueueFiresInDeadlineOrder) {
  auto queue = DispatchQueue::createSerial("test.after");
  std::mutex m;
  std::vector<int> seen;
  auto group = DispatchGroup::create();
  const auto start = std::chrono::steady_clock::now();
  // Submitted as 60, 20 and 40 ms, so submission order and deadline order differ.
  for (int i : {3, 1, 2}) {
    // asyncAfter is given no group here, so each item is entered by hand and leaves by itself.
    group->enter();
    queue->asyncAfter(0.02 * i, [&, i] {
      {
        // Released before leave(), since the wait may then return and the mutex be destroyed.
        std::lock_guard lock(m);
        seen.push_back(i);
      }
      group->leave();  // last: the test's locals die once the group is empty
    });
  }
  ASSERT_TRUE(group->wait(60));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueue, BlockedWorkersDoNotStarveQueuedWork) {
  // More blocked items than the pool has threads: the one that releases them
  // must still get a thread.
  constexpr int kBlocked = 40;
  Semaphore release(0);
  auto group = DispatchGroup::create();
  auto global = DispatchQueue::global();
  std::atomic<int> passed{0};
  for (int i = 0; i < kBlocked; ++i) {
    global->async(group, [&] {
      release.wait(-1);
      ++passed;
    });
  }
  global->async(group, [&] {
    // One signal lets one waiter through, so 40 are needed. With every thread stuck in a wait,
    // this item would not start and the group would time out.
    for (int i = 0; i < kBlocked; ++i) release.signal();
  });
  EXPECT_TRUE(group->wait(60));
  EXPECT_EQ(passed.load(), kBlocked);

  // The same when the workers block where the pool cannot see it.
  std::atomic<bool> open{false};
  for (int i = 0; i < 10; ++i) {
    global->async(group, [&] {
      while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  global->async(group, [&] { open = true; });
  EXPECT_TRUE(group->wait(60));
}

TEST(DispatchQueue, ConcurrentProducersKeepPerProducerOrder) {
  auto queue = DispatchQueue::createSerial("test.producers");
  constexpr int kProducers = 4, kEach = 500;
  // One vector per producer, all filled from the single serial queue; how the producers interleave
  // is left open.
  std::vector<std::vector<int>> seen(kProducers);
  auto group = DispatchGroup::create();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) queue->async(group, [&, p, i] { seen[p].push_back(i); });
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(group->wait(60));
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(s[i], i);
  }
}

// Work that hops back to the pool within microseconds (a worker still watching
// for it) and bursts larger than the pool (sleepers to be woken) both run, in
// order and alone on each serial queue: no turn is lost between a spinning
// worker and the sleepers.
TEST(DispatchQueue, HopChainsAndBurstsAllRunInOrder) {
  constexpr int kChains = 4, kHops = 3000, kBurst = 200;
  struct Chain {
    std::shared_ptr<DispatchQueue> queue;
    std::atomic<int> inside{0};
    int next = 0;
    bool ordered = true, alone = true;
  };
  // Sized once and not grown: the atomic makes Chain impossible to move, and the items hold
  // references to the elements.
  std::vector<Chain> chains(kChains);
  for (auto& c : chains) c.queue = DispatchQueue::createSerial("test.chain");
  auto group = DispatchGroup::create();
  std::atomic<int> burstRan{0};
  std::function<void(Chain&, int)> hop = [&](Chain& c, int n) {
    // n is copied because hop returns before the item runs; c refers to an element of chains,
    // which outlives the group's work.
    c.queue->async(group, [&, n] {
      // Both flags can only turn from true to false, so one violation in 3000 hops is still
      // visible at the end.
      c.alone = c.alone && c.inside.fetch_add(1) == 0;
      c.ordered = c.ordered && c.next == n;
      c.next = n + 1;
      if (n % 500 == 0) {
        for (int i = 0; i < kBurst; ++i) DispatchQueue::global()->async(group, [&] { ++burstRan; });
      }
      c.inside.fetch_sub(1);
      // Back through a global queue, so each hop crosses the pool twice.
      if (n + 1 < kHops) DispatchQueue::global()->async(group, [&, n] { hop(c, n + 1); });
    });
  };
  for (auto& c : chains) hop(c, 0);
  ASSERT_TRUE(group->wait(120));
  for (const auto& c : chains) {
    EXPECT_EQ(c.next, kHops);
    EXPECT_TRUE(c.ordered);
    EXPECT_TRUE(c.alone);
  }
  // Bursts start at hops 0, 500, up to 2500, six per chain: 4 * 6 * 200 = 4800.
  EXPECT_EQ(burstRan.load(), kChains * (kHops / 500) * kBurst);
}

}  // namespace
