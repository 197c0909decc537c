/*
 * Keeps items in a map in memory, so they last only as long as the object. The methods take mutex_
 * and answer a missing or duplicate item with the same statuses as the file store.
 */
#include "platform/keychain/MemoryKeychain.h"

#include "platform/keychain/KeychainStatus.h"

namespace platform::keychain {

Result<Bytes> MemoryKeychain::findGenericPassword(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(Key(service, account));
  if (it == items_.end()) return statusError(kItemNotFound, "find generic password");
  // The bytes are copied while the lock is still held, so a later delete cannot affect the
  // caller's result.
  return it->second;
}

Status MemoryKeychain::findGenericPasswordItem(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!items_.contains(Key(service, account))) return statusError(kItemNotFound, "find generic password");
  return {};
}

Status MemoryKeychain::addGenericPassword(std::string_view service, std::string_view account, const Bytes& data) {
  std::lock_guard lock(mutex_);
  // emplace leaves an existing entry as it is and reports false, so an add never overwrites.
  if (!items_.emplace(Key(service, account), data).second) return statusError(kDuplicateItem, "add generic password");
  return {};
}

Status MemoryKeychain::deleteGenericPassword(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (items_.erase(Key(service, account)) == 0) return statusError(kItemNotFound, "delete generic password");
  return {};
}

std::size_t MemoryKeychain::count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace platform::keychain
