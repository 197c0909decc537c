#pragma once
// The process-wide notification centre.
//
// post() delivers to every observer whose name (empty = all) and object
// (nullptr = any; else the very same object, by identity) match. Observers
// without a queue run synchronously inside post() on the posting thread, in
// the order they were added; observers with a queue get an operation added to
// that queue. An observer removed before its turn (also from inside another
// observer, also while its operation waits in the queue) is not called.
// Observers run with no lock held, so they may post, add and remove freely.
// The centre does not keep the observed object alive.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Notification.h"

namespace platform {

class OperationQueue;

class NotificationCenter {
 public:
  using ObserverToken = std::uint64_t;
  using Block = std::function<void(const Notification&)>;

  [[nodiscard]] static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  ObserverToken addObserver(std::string name, ObjectRef object, std::shared_ptr<OperationQueue> queue,
                            Block block);
  void removeObserver(ObserverToken token);
  void post(std::string name, ObjectRef object = nullptr, Value userInfo = {});

 private:
  struct Observer;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Observer>> observers_;
  ObserverToken nextToken_ = 1;
};

}  // namespace platform
