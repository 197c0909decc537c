// The lock-discipline monitor logs re-entry, lost registrations and broken
// must-hold / must-not-hold rules, and never changes what the caller does.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/dispatch/RecursiveLock.h"
#include "platform/log.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

// Counts the allocations of this test binary, per thread, so a test can see
// that the monitor's bookkeeping allocates nothing.
namespace {
// Being thread_local, the count covers the calling thread alone, so allocations made by other
// threads do not disturb a test that compares two readings.
thread_local long tAllocations = 0;
}  // namespace

// Replaces the global allocator for the whole binary. A request for 0 bytes becomes 1, because
// malloc(0) may return null and would then be taken for exhausted memory.
void* operator new(std::size_t size) {
  ++tAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
// Memory from the operator new above comes from malloc, so each form of delete has to end in free.
// The sized forms are there because the compiler may call them instead of the plain ones.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The tests pass the address of the whole struct, not that of the lock, as the object under which
// regions are recorded.
struct Guarded {
  platform::RecursiveLock lock;
  int value = 0;
};

TEST(LockMonitor, ReentryFromASecondOperationIsLoggedThenBothUnregisterQuietly) {
  PKFSessionSyncMonitorInternal::install();
  Guarded service;
  platform::log::Recorder log;
  {
    // The inner block ends both guards before the expectations run, so anything logged on leaving
    // is in the recorder by then.
    auto outer = service.lock.guard(&service, "PKFSessionFetcherService::fetcherDidStop");
    // The lock is recursive, so the same thread gets it again instead of deadlocking; the entry
    // under a second name is what gets logged.
    auto inner = service.lock.guard(&service, "PKFSessionFetcherService::issuedFetchers");
    service.value = 1;  // the work carries on
  }
  // The object is named by the part of the region name before "::", and the earlier holder stands
  // in parentheses.
  EXPECT_TRUE(log.contains("*** Recursive sync on PKFSessionFetcherService at PKFSessionFetcherService::issuedFetchers; "
                           "previous sync at (PKFSessionFetcherService::fetcherDidStop)"));
  EXPECT_FALSE(log.contains("Sync not found"));
  EXPECT_EQ(service.value, 1);
  // With both regions gone the query gives no list at all, rather than an empty one.
  EXPECT_FALSE(PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(&service));
}

TEST(LockMonitor, RegionsOfOtherPackagesAreNotWatched) {
  PKFSessionSyncMonitorInternal::install();
  Guarded other;
  platform::log::Recorder log;
  {
    // This is the same nesting as in the test above, and just the prefix of the names differs.
    auto outer = other.lock.guard(&other, "BNXService::a");
    auto inner = other.lock.guard(&other, "BNXService::b");
    EXPECT_FALSE(PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(&other));
  }
  // Leaving must skip these regions as entering did; otherwise each exit would log "Sync not
  // found".
  EXPECT_EQ(log.text(), "");
}

TEST(LockMonitor, SeparateObjectsAndThreadsLogNothing) {
  PKFSessionSyncMonitorInternal::install();
  Guarded a, b;
  platform::log::Recorder log;
  auto work = [](Guarded& g) {
    for (int i = 0; i < 200; ++i) {
      auto guard = g.lock.guard(&g, "PKFSessionCookieStorage::setCookie");
      ++g.value;
    }
  };
  // The first and third threads contend for one object under one name, while the second works on
  // its own object.
  std::thread t1(work, std::ref(a)), t2(work, std::ref(b)), t3(work, std::ref(a));
  t1.join();
  t2.join();
  t3.join();
  // Two threads add 200 each to a plain int, so a lost update would show as less than 400. The
  // joins above make the read valid.
  EXPECT_EQ(a.value, 400);
  EXPECT_EQ(log.text(), "");
}

TEST(LockMonitor, ChecksLogAndTheOperationCarriesOn) {
  PKFSessionSyncMonitorInternal::install();
  Guarded fetcher;
  platform::log::Recorder log;
  // No region is open yet, so the must-hold check has to log, and the test then goes on.
  PKFSessionCheckSynchronized(&fetcher, "statusCodeUnsynchronized");
  EXPECT_TRUE(log.contains("PKFSessionCheckSynchronized(self) failed: not sync'd on self in statusCodeUnsynchronized. "
                           "Call stack:\n"));
  {
    auto guard = fetcher.lock.guard(&fetcher, "PKFSessionFetcher::stopFetchReleasingCallbacks");
    PKFSessionCheckSynchronized(&fetcher, "statusCodeUnsynchronized");
    // The region opened above is still held, so the must-not-hold check logs and names its holder.
    PKFSessionCheckNotSynchronized(&fetcher, "beginFetchForRetry");
  }
  EXPECT_TRUE(log.contains("PKFSessionCheckNotSynchronized(self) failed: was sync'd on self in beginFetchForRetry by "
                           "(PKFSessionFetcher::stopFetchReleasingCallbacks). Call stack:\n"));
  auto text = log.text();
  // First and last occurrence coincide when the phrase appears once, and the expectation before
  // the block has shown that it is there.
  EXPECT_EQ(text.find("not sync'd"), text.rfind("not sync'd")) << "the held check must not log";
}

TEST(LockMonitor, AMissingRegistrationIsReported) {
  platform::log::Recorder log;
  int object = 0;
  // Nothing was registered for this object. The test calls the monitor directly, with no lock
  // involved.
  PKFSessionSyncMonitorInternal::unregisterRegion(&object, "PKFSessionFetcher::response");
  EXPECT_TRUE(log.contains("Sync not found on PKFSessionFetcher at PKFSessionFetcher::response\n"));
  {
    // A monitor object registers its region on construction and unregisters it on destruction, so
    // the end of this block balances both entries.
    PKFSessionSyncMonitorInternal record(&object, true, "PKFSessionFetcher::a");
    PKFSessionSyncMonitorInternal nested(&object, true, "PKFSessionFetcher::a");  // allowed re-entry
    auto holders = PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(&object);
    ASSERT_TRUE(holders);
    // Two entries under one name are listed as one holder.
    EXPECT_EQ(*holders, std::vector<std::string>{"PKFSessionFetcher::a"});
  }
  EXPECT_FALSE(log.contains("Recursive"));
  EXPECT_FALSE(PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(&object));
}

// Entering, leaving and checking regions is bookkeeping on every locked
// region of the package: it allocates nothing, nested or not.
TEST(LockMonitor, RegionsAndChecksAllocateNothing) {
  PKFSessionSyncMonitorInternal::install();
  Guarded fetcher, jar;
  platform::log::Recorder log;
  // Read after the setup, so what install(), the two objects and the recorder allocate stays out
  // of the difference.
  const long before = tAllocations;
  for (int i = 0; i < 1000; ++i) {
    auto outer = fetcher.lock.guard(&fetcher, "PKFSessionFetcher::didReceiveData");
    PKFSessionCheckSynchronized(&fetcher, "invokeOnCallbackQueueUnlessStopped:");
    // The thread holds the fetcher but not yet the jar, so both checks pass and no message has to
    // be built.
    PKFSessionCheckNotSynchronized(&jar, "setCookie");
    auto other = jar.lock.guard(&jar, "PKFSessionCookieStorage::setCookie");
    ++fetcher.value;
  }
  EXPECT_EQ(tAllocations - before, 0);
  EXPECT_EQ(fetcher.value, 1000);
  EXPECT_EQ(log.text(), "");
}

// Regions that end out of order, and the same name held twice, still balance.
TEST(LockMonitor, RegionsEndingOutOfOrderBalance) {
  platform::log::Recorder log;
  int a = 0, b = 0;
  PKFSessionSyncMonitorInternal::registerRegion(&a, true, "PKFSessionFetcher::first");
  PKFSessionSyncMonitorInternal::registerRegion(&b, true, "PKFSessionFetcher::other");
  // With true as the second argument, entering a held object under another name is allowed as
  // well; the empty log at the end confirms it.
  PKFSessionSyncMonitorInternal::registerRegion(&a, true, "PKFSessionFetcher::second");
  PKFSessionSyncMonitorInternal::registerRegion(&a, true, "PKFSessionFetcher::first");
  // Four registrations are open, three of them on this object. Names come in order of first entry,
  // each listed once.
  EXPECT_EQ(*PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(&a),
            (std::vector<std::string>{"PKFSessionFetcher::first", "PKFSessionFetcher::second"}));
  // Removes one of the two entries with this name; "second" and the other "first" stay open.
  PKFSessionSyncMonitorInternal::unregisterRegion(&a, "PKFSessionFetcher::first");
  PKFSessionSyncMonitorInternal::unregisterRegion(&b, "PKFSessionFetcher::other");
  EXPECT_FALSE(PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(&b));
  // Succeeds because the name was counted twice. Had the earlier call dropped both entries, this
  // one would log "Sync not found".
  PKFSessionSyncMonitorInternal::unregisterRegion(&a, "PKFSessionFetcher::first");
  EXPECT_EQ(*PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(&a),
            std::vector<std::string>{"PKFSessionFetcher::second"});
  PKFSessionSyncMonitorInternal::unregisterRegion(&a, "PKFSessionFetcher::second");
  EXPECT_FALSE(PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(&a));
  EXPECT_EQ(log.text(), "");
}

}  // namespace
