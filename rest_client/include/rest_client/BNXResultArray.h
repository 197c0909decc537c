#pragma once
// A response whose JSON is a top-level array; JSON() holds that array. The
// items, made once, are served from the child cache under
// "result_array_items" (also when asked with another item class later).

#include "rest_client/BNXCollectionObject.h"

class BNXResultArray : public BNXCollectionObject {
  BNX_OBJECT_BOILERPLATE(BNXResultArray)

 public:
  static constexpr const char* kItemsCacheKey = "result_array_items";
  // The items as objects of the item class (or what the resolver picks);
  // absent without JSON. A JSON value that is no array is logged (unless it
  // is null) and gives absent.
  [[nodiscard]] platform::Value itemsWithItemClass(const BNXClass& itemClass) const;
  // "[<count>]"
  [[nodiscard]] std::string JSONDescription() const override;
};
