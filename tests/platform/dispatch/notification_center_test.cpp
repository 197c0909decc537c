/*
 * Checks who receives a posted notification, in what order and on which thread. An observer
 * registered without a queue runs inside post(), in registration order; one with a queue has its
 * block handed over and run later. Observers are chosen by name and by sender identity, and
 * removal takes effect even for deliveries already under way or waiting. The blocks capture test
 * locals by reference, so the queue tests wait for delivery before they read the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"

using namespace platform;

namespace {

// Carries no data, so two senders can differ in identity alone.
struct Sender : Object {};

class NotificationCenterTest : public ::testing::Test {
 protected:
  NotificationCenter center;  // a private centre: no leftovers between tests
};

TEST_F(NotificationCenterTest, SynchronousObserversMatchByNameAndObjectIdentity) {
  auto a = std::make_shared<Sender>();
  auto b = std::make_shared<Sender>();
  std::vector<std::string> seen;
  // A null object accepts every sender, and an empty name, as in the third observer, accepts every
  // name.
  center.addObserver("started", nullptr, nullptr, [&](const Notification& n) { seen.push_back("any:" + n.name); });
  center.addObserver("started", a, nullptr, [&](const Notification& n) {
    seen.push_back("a:" + n.userInfo["k"].string());
  });
  center.addObserver("", b, nullptr, [&](const Notification& n) { seen.push_back("b-all:" + n.name); });

  auto info = Value::dictionary();
  info.set("k", Value("v"));
  center.post("started", a, info);
  center.post("started", b);
  center.post("stopped", b);
  center.post("stopped", nullptr);
  // The first post reaches "any" and "a", the second "any" and "b-all", the third "b-all" alone.
  // The last has no sender and a name that nobody asked for, so it adds nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"any:started", "a:v", "any:started", "b-all:started", "b-all:stopped"}));
}

TEST_F(NotificationCenterTest, ObserversMayPostAddAndRemoveDuringDelivery) {
  std::vector<std::string> seen;
  // Declared ahead of the first observer, which captures it by reference; the real token is filled
  // in before anything is posted.
  NotificationCenter::ObserverToken second = 0;
  center.addObserver("ping", nullptr, nullptr, [&](const Notification&) {
    seen.push_back("first");
    center.removeObserver(second);  // before its turn: not called
    // The nested post delivers before it returns, so "pong" is recorded while "ping" is still
    // being delivered.
    center.post("pong");
    center.addObserver("ping", nullptr, nullptr, [&](const Notification&) { seen.push_back("late"); });
  });
  second = center.addObserver("ping", nullptr, nullptr, [&](const Notification&) { seen.push_back("second"); });
  center.addObserver("pong", nullptr, nullptr, [&](const Notification&) { seen.push_back("pong"); });
  center.post("ping");
  // "late" is missing because an observer added during a delivery does not take part in it.
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "pong"}));
}

TEST_F(NotificationCenterTest, QueueObserversRunOnTheirQueue) {
  auto queue = OperationQueue::create("test.observer");
  std::atomic<int> onQueue{0};
  center.addObserver("n", nullptr, queue, [&](const Notification&) {
    // Counts just the calls made on the queue, so a total of 3 rules out delivery on the posting
    // thread.
    if (queue->isCurrent()) ++onQueue;
  });
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) center.post("n");
  });
  // Joining first ensures that all three deliveries are queued; otherwise the wait below could
  // find the queue empty and return too soon.
  poster.join();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(onQueue.load(), 3);

  // Main operation queue: delivered by the main run loop, not inside post().
  bool delivered = false;
  auto token = center.addObserver("m", nullptr, OperationQueue::main(), [&](const Notification&) { delivered = true; });
  center.post("m");
  EXPECT_FALSE(delivered);
  // The 60 seconds are an upper bound for a slow machine; the loop stops once the block has run.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return delivered; }, 60));

  // Removed while its delivery waits in the queue: not delivered.
  delivered = false;
  center.post("m");
  center.removeObserver(token);
  // Gives the waiting delivery its chance to run; without turning the loop, the flag would stay
  // false whether or not removal worked.
  RunLoop::main().runFor(0.02);
  EXPECT_FALSE(delivered);
}

TEST_F(NotificationCenterTest, ObserverOfAnObjectThatDiedIgnoresAnImpostor) {
  int calls = 0;
  auto sender = std::make_shared<Sender>();
  center.addObserver("n", sender, nullptr, [&](const Notification&) { ++calls; });
  center.post("n", sender);
  sender.reset();
  // Matching by address alone could take this new object for the dead sender and raise the count
  // to 2.
  center.post("n", std::make_shared<Sender>());  // may reuse the address
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterDefault, IsOneProcessWideCentre) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
  int calls = 0;
  auto token = NotificationCenter::defaultCenter().addObserver("test.default", nullptr, nullptr,
                                                               [&](const Notification&) { ++calls; });
  NotificationCenter::defaultCenter().post("test.default");
  // Besides being what is tested, removal is needed because the shared centre outlives `calls`,
  // which the block refers to.
  NotificationCenter::defaultCenter().removeObserver(token);
  NotificationCenter::defaultCenter().post("test.default");
  EXPECT_EQ(calls, 1);
}

}  // namespace
