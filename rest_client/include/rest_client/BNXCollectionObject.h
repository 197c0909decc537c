#pragma once
// The base of every list response: a resource object whose items live in the
// array field named by the class's items key (the class hook
// collectionItemsKey, "items" unless the class's BNXClass says otherwise).
// One thread at a time, like every resource object.

#include <cstddef>

#include "rest_client/BNXObject.h"

class BNXCollectionObject : public BNXObject {
  BNX_OBJECT_BOILERPLATE(BNXCollectionObject)

 public:
  // The items key of this object's class.
  [[nodiscard]] const char* collectionItemsKey() const { return objectClass().collectionItemsKey(); }
  // The items as the items field gives them (objects of the item class), or
  // absent when the JSON has none.
  [[nodiscard]] platform::Value items() const;
  // The item at the index. Throws std::out_of_range "index <i> beyond bounds
  // (<class> property "<key>" is nil)" without items, and std::out_of_range
  // for an index at or beyond the number of items.
  [[nodiscard]] platform::Value objectAtIndexedSubscript(std::size_t index) const;
  // The items for enumeration; empty without items.
  [[nodiscard]] platform::Array enumerateItems() const;
};
