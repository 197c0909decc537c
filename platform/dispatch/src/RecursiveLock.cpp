/*
 * Pairs a mutex with an owner id and a nesting depth, so that unlock() can refuse a thread that is
 * not the holder, while Guard reports entry and exit to one process-wide observer with the lock
 * held.
 */
#include "platform/dispatch/RecursiveLock.h"

#include "platform/dispatch/DispatchError.h"

namespace platform {

namespace {
std::atomic<LockObserver*> gObserver{nullptr};
}

void RecursiveLock::lock() {
  mutex_.lock();
  if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool RecursiveLock::tryLock() {
  if (!mutex_.try_lock()) return false;
  if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void RecursiveLock::unlock() {
  if (!isHeldByCurrentThread()) throw DispatchMisuseError("RecursiveLock::unlock by a thread that does not hold it");
  // Cleared before the mutex is released; afterwards the store could erase the next holder's id.
  if (--depth_ == 0) owner_.store(std::thread::id{}, std::memory_order_relaxed);
  mutex_.unlock();
}

bool RecursiveLock::isHeldByCurrentThread() const {
  // Relaxed order is enough: only this thread ever stores its own id, and it sees its own latest
  // store.
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void RecursiveLock::setObserver(LockObserver* observer) { gObserver.store(observer, std::memory_order_release); }
LockObserver* RecursiveLock::observer() { return gObserver.load(std::memory_order_acquire); }

RecursiveLock::Guard::Guard(RecursiveLock& lock, const void* object, const char* function)
    : lock_(&lock), object_(object), function_(function) {
  lock_->lock();
  // Kept for the guard's lifetime, so didEnter and willExit reach the same observer even if
  // setObserver() runs in between.
  observer_ = RecursiveLock::observer();
  if (observer_ != nullptr) observer_->didEnter(object_, function_);
}

RecursiveLock::Guard::Guard(Guard&& other) noexcept
    : lock_(other.lock_), object_(other.object_), function_(other.function_), observer_(other.observer_) {
  other.lock_ = nullptr;
}

RecursiveLock::Guard::~Guard() {
  if (lock_ == nullptr) return;
  if (observer_ != nullptr) observer_->willExit(object_, function_);
  lock_->unlock();
}

}  // namespace platform
