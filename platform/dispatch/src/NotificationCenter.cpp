/*
 * Keeps a list of observers under one lock and delivers each posted notification to those that
 * match. Posting copies the matching observers first and calls them unlocked, directly on the
 * posting thread or through the observer's operation queue. A removed flag on each observer stops
 * deliveries that have not begun.
 */
#include "platform/dispatch/NotificationCenter.h"

#include <algorithm>
#include <atomic>

#include "platform/dispatch/OperationQueue.h"

namespace platform {

struct NotificationCenter::Observer {
  ObserverToken token;
  std::string name;
  const Object* object;  // identity only
  std::weak_ptr<Object> objectAlive;
  std::shared_ptr<OperationQueue> queue;
  Block block;
  std::atomic<bool> removed{false};

  [[nodiscard]] bool matches(const std::string& postedName, const ObjectRef& postedObject) const {
    // An empty name matches every posted name, and a null object matches every sender.
    if (!name.empty() && name != postedName) return false;
    if (object == nullptr) return true;
    // The same address may be reused by a new object once ours is gone.
    return postedObject.get() == object && !objectAlive.expired();
  }
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may be removed from destructors at exit.
  static NotificationCenter* const center = new NotificationCenter();
  return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, ObjectRef object,
                                                                  std::shared_ptr<OperationQueue> queue,
                                                                  Block block) {
  auto observer = std::make_shared<Observer>();
  observer->name = std::move(name);
  observer->object = object.get();
  // Held weakly, so observing an object does not keep it alive.
  observer->objectAlive = object;
  observer->queue = std::move(queue);
  observer->block = std::move(block);
  std::lock_guard lock(mutex_);
  observer->token = nextToken_++;
  observers_.push_back(observer);
  return observer->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
  std::shared_ptr<Observer> removed;  // its block dies after the lock
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(observers_.begin(), observers_.end(), [&](const auto& o) { return o->token == token; });
    if (it == observers_.end()) return;
    removed = std::move(*it);
    observers_.erase(it);
    // Observers already copied by a post, or waiting in an operation queue, learn of the removal
    // through this flag.
    removed->removed.store(true);
  }
}

void NotificationCenter::post(std::string name, ObjectRef object, Value userInfo) {
  // Calling from a copy lets blocks add or remove observers and post again without deadlock. An
  // observer added during the post does not receive it.
  std::vector<std::shared_ptr<Observer>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& o : observers_) {
      if (o->matches(name, object)) matching.push_back(o);
    }
  }
  if (matching.empty()) return;
  auto notification = std::make_shared<const Notification>(Notification{std::move(name), std::move(object), std::move(userInfo)});
  for (const auto& o : matching) {
    // A block called earlier in this loop may have removed this observer.
    if (o->removed.load()) continue;
    if (o->queue) {
      o->queue->addOperation([o, notification] {
        // Checked again because the removal may come between queueing and running.
        if (!o->removed.load()) o->block(*notification);
      });
    } else {
      o->block(*notification);
    }
  }
}

}  // namespace platform
