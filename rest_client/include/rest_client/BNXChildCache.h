#pragma once
// The child cache of a JSON owner (record or query): the object made from,
// or given for, the JSON under a key, so repeated reads return that same
// object. Created on first store. No locks: used by its owner's thread.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/value.h"

class BNXChildCache {
 public:
  // Stores the child under the key; an absent child removes the key.
  void set(platform::Value child, std::string_view key);
  // The child under the key, or absent.
  [[nodiscard]] platform::Value get(std::string_view key) const;

 private:
  std::unique_ptr<std::map<std::string, platform::Value, std::less<>>> children_;
};
