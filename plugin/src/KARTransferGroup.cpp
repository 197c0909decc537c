#include "plugin/KARTransferGroup.h"

#include <utility>

std::optional<std::uint64_t> KARTransferGroup::join(Stop stop) {
  std::lock_guard hold(mutex_);
  if (stopped_) return std::nullopt;
  const std::uint64_t key = nextKey_++;
  members_.emplace(key, std::move(stop));
  return key;
}

void KARTransferGroup::leave(std::uint64_t key) {
  Stop dropped;  // destroyed outside the lock
  std::lock_guard hold(mutex_);
  if (const auto it = members_.find(key); it != members_.end()) {
    dropped = std::move(it->second);
    members_.erase(it);
  }
}

void KARTransferGroup::stopAll() {
  std::map<std::uint64_t, Stop> members;
  {
    std::lock_guard hold(mutex_);
    stopped_ = true;
    members.swap(members_);
  }
  for (auto& [key, stop] : members) {
    if (stop) stop();
  }
}

bool KARTransferGroup::stopped() const {
  std::lock_guard hold(mutex_);
  return stopped_;
}
