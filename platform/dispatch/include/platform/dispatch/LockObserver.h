#pragma once
// Watches every guarded region of every RecursiveLock (a lock-discipline
// monitor). Called on the locking thread with the lock held: right after it
// was acquired and right before it is released. It must not take the lock it
// is told about, and must not block.

namespace platform {

class LockObserver {
 public:
  virtual ~LockObserver() = default;
  virtual void didEnter(const void* object, const char* function) = 0;
  virtual void willExit(const void* object, const char* function) = 0;
};

}  // namespace platform
