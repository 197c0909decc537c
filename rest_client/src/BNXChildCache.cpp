/*
 * Keeps child values by key in a map that is not allocated until the first store. Storing an
 * absent value erases the key, and a failed lookup returns a default-constructed Value.
 */
#include "rest_client/BNXChildCache.h"

void BNXChildCache::set(platform::Value child, std::string_view key) {
  if (child.isAbsent()) {
    if (children_) {
      if (auto it = children_->find(key); it != children_->end()) children_->erase(it);
    }
    return;
  }
  if (!children_) children_ = std::make_unique<std::map<std::string, platform::Value, std::less<>>>();
  (*children_)[std::string(key)] = std::move(child);
}

platform::Value BNXChildCache::get(std::string_view key) const {
  if (!children_) return {};
  auto it = children_->find(key);
  return it == children_->end() ? platform::Value() : it->second;
}
