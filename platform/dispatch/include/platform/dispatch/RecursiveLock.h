#pragma once
// The lock that guards the fields of a stateful object. The holding thread may
// take it again. Regions entered through guard() are reported to the
// process-wide LockObserver, if one is set; plain lock()/unlock() are not.
//
// Never call client code while holding one of these.
//
// It is a capability for clang's thread-safety analysis: fields it guards are
// marked PK_GUARDED_BY(lock_), functions that expect it held PK_REQUIRES(lock_).

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/dispatch/LockObserver.h"
#include "platform/thread_annotations.h"

namespace platform {

class PK_CAPABILITY("mutex") RecursiveLock {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void lock() PK_ACQUIRE();
  void unlock() PK_RELEASE();
  [[nodiscard]] bool tryLock() PK_TRY_ACQUIRE(true);
  [[nodiscard]] bool isHeldByCurrentThread() const;

  // nullptr = none. Set it before the threads that lock start, or accept that
  // a region entered before the change is reported on one side only.
  static void setObserver(LockObserver* observer);
  [[nodiscard]] static LockObserver* observer();

  // Holds the lock for its lifetime and reports the region to the observer
  // with `object` and `function` (a constant text, not copied).
  class [[nodiscard]] PK_SCOPED_CAPABILITY Guard {
   public:
    Guard(RecursiveLock& lock, const void* object, const char* function) PK_ACQUIRE(lock);
    ~Guard() PK_RELEASE();
    Guard(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;

   private:
    RecursiveLock* lock_;
    const void* object_;
    const char* function_;
    LockObserver* observer_;
  };

  // The analysis cannot follow a Guard handed back by a function (nor a
  // moved one): code it checks constructs the Guard in place instead.
  [[nodiscard]] Guard guard(const void* object, const char* function) { return Guard(*this, object, function); }

  // For std::lock_guard / std::unique_lock (unreported regions).
  [[nodiscard]] bool try_lock() PK_TRY_ACQUIRE(true) { return tryLock(); }

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  long depth_ = 0;  // touched only by the owner
};

}  // namespace platform
