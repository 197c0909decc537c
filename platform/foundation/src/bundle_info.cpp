/*
 * Reads and changes the bundle's info entries by key: a missing key reads as none, and setting
 * none removes the entry.
 */
#include "platform/foundation/bundle_info.h"

namespace platform {

std::optional<std::string> BundleInfo::infoValue(std::string_view key) const {
  const auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

void BundleInfo::setInfoValue(std::string key, std::optional<std::string> value) {
  if (value) {
    info_.insert_or_assign(std::move(key), std::move(*value));
  } else {
    info_.erase(key);
  }
}

}  // namespace platform
