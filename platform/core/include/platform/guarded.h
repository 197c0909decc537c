#pragma once
// A value that several threads read and write, each access indivisible.
//
// get() copies the value under the lock; set() and exchange() swap the new
// value in under the lock, and the old one dies outside it (after set()
// returns, or wherever the caller lets exchange()'s result go), so a value
// whose destructor runs client code (a callback holding objects) never does so
// with the lock held. Apart from update(), no access runs anything of the
// value but its copy, move and destructor.
//
// For several values that must change together, use the owner's own lock:
// each Guarded is indivisible only on its own.

#include <mutex>
#include <utility>

#include "platform/thread_annotations.h"

namespace platform {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] T get() const {
    Hold hold(mutex_);
    return value_;
  }

  void set(T value) { (void)exchange(std::move(value)); }

  // Stores `value` and hands back the one it replaces.
  [[nodiscard]] T exchange(T value) {
    Hold hold(mutex_);
    std::swap(value_, value);
    return value;
  }

  // Changes the value in place under the lock (a container grown piece by
  // piece). `change` must be short and must neither call client code nor let
  // go of anything whose destructor may.
  template <class Change>
  void update(Change&& change) {
    Hold hold(mutex_);
    change(value_);
  }

 private:
  // std::mutex and its hold, with the annotations clang needs to check value_'s guard.
  class PK_CAPABILITY("mutex") Mutex {
   public:
    void lock() PK_ACQUIRE() { mutex_.lock(); }
    void unlock() PK_RELEASE() { mutex_.unlock(); }

   private:
    std::mutex mutex_;
  };

  class PK_SCOPED_CAPABILITY Hold {
   public:
    explicit Hold(Mutex& mutex) PK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Hold() PK_RELEASE() { mutex_.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Mutex& mutex_;
  };

  mutable Mutex mutex_;
  T value_ PK_GUARDED_BY(mutex_);
};

}  // namespace platform
