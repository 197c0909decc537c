/*
 * Checks a recursive lock from two sides: ownership and exclusion between threads, and the reports
 * it makes to an observer. The first test takes the lock twice on one thread, probes it from a
 * second, then lets four threads compete for it. The second installs an observer that asks the
 * lock who holds it during the callbacks, and compares the order of enter and exit events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/RecursiveLock.h"

using namespace platform;

namespace {

TEST(RecursiveLock, ReentersOnItsThreadAndExcludesOthers) {
  RecursiveLock lock;
  EXPECT_FALSE(lock.isHeldByCurrentThread());
  lock.lock();
  lock.lock();
  EXPECT_TRUE(lock.isHeldByCurrentThread());
  // Both start as true, so the checks for false pass only if the other thread really stored its
  // results.
  std::atomic<bool> otherGot{true}, otherHeld{true};
  std::thread([&] {
    otherGot = lock.tryLock();
    otherHeld = lock.isHeldByCurrentThread();
  }).join();
  EXPECT_FALSE(otherGot);
  EXPECT_FALSE(otherHeld);
  lock.unlock();
  EXPECT_TRUE(lock.isHeldByCurrentThread());
  lock.unlock();
  EXPECT_FALSE(lock.isHeldByCurrentThread());
  EXPECT_THROW(lock.unlock(), std::logic_error);

  // A plain long, so the lock alone prevents lost updates: 4 threads times 2000 rounds must give
  // 8000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto guard = lock.guard(&counter, "increment");
        auto inner = lock.guard(&counter, "incrementAgain");
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

class RecordingObserver : public LockObserver {
 public:
  void didEnter(const void* object, const char* function) override {
    // A wrong object pointer adds " ?" to the event, so comparing the strings also checks the
    // pointer.
    events.push_back(std::string("enter ") + function + (object == expected ? "" : " ?"));
    heldAtEnter = lock->isHeldByCurrentThread();
  }
  void willExit(const void* object, const char* function) override {
    events.push_back(std::string("exit ") + function + (object == expected ? "" : " ?"));
    heldAtExit = lock->isHeldByCurrentThread();
  }
  std::vector<std::string> events;
  const void* expected = nullptr;
  RecursiveLock* lock = nullptr;
  bool heldAtEnter = false, heldAtExit = false;
};

TEST(RecursiveLock, GuardedRegionsAreReportedToTheObserver) {
  RecursiveLock lock;
  RecordingObserver observer;
  int owner = 0;
  observer.expected = &owner;
  observer.lock = &lock;
  RecursiveLock::setObserver(&observer);
  {
    auto outer = lock.guard(&owner, "outer");
    { auto inner = lock.guard(&owner, "inner"); }
  }
  lock.lock();  // plain locking is not reported
  lock.unlock();
  // The observer is set on the class, not on one lock, so it is cleared before the local observer
  // is destroyed.
  RecursiveLock::setObserver(nullptr);
  { auto unobserved = lock.guard(&owner, "after"); }
  EXPECT_EQ(observer.events, (std::vector<std::string>{"enter outer", "enter inner", "exit inner", "exit outer"}));
  EXPECT_TRUE(observer.heldAtEnter);
  EXPECT_TRUE(observer.heldAtExit);
  EXPECT_FALSE(lock.isHeldByCurrentThread());
}

}  // namespace
