/*
 * Gives list-like records access to their items, by index or as a whole array. The key that holds
 * the items comes from the class description, so subclasses can rename it. The result array is the
 * variant whose JSON is itself the array: it converts the elements to a given class and keeps the
 * outcome in the child cache.
 */
#include "rest_client/BNXCollectionObject.h"

#include <stdexcept>

#include "platform/log.h"
#include "rest_client/BNXResultArray.h"

using platform::Value;

const BNXClass& BNXCollectionObject::bnxClass() {
  static const BNXClass cls("BNXCollectionObject", &BNXObject::bnxClass, &BNXObjectFactory<BNXCollectionObject>, {},
                            BNXClassHooks{"items"});
  [[maybe_unused]] static const bool archivable = BNXObject::registerArchivableClass(cls);
  return cls;
}

Value BNXCollectionObject::items() const {
  const char* key = collectionItemsKey();
  const BNXResolvedField* field = objectClass().findField(key);
  // A list class declares its items field; a plain collection reads the key
  // as an additional property (arrays of dictionaries become records).
  return field && field->dynamic ? getValue(*this, *field) : additionalPropertyForName(key);
}

Value BNXCollectionObject::objectAtIndexedSubscript(std::size_t index) const {
  Value all = items();
  // Absent items get their own message, to tell a missing list from an index that is too large.
  if (all.isAbsent()) {
    throw std::out_of_range("index " + std::to_string(index) + " beyond bounds (" + objectClass().name() +
                            " property \"" + collectionItemsKey() + "\" is nil)");
  }
  auto array = all.arrayRef();
  // A value that is not an array is treated as having size 0, so every index into it throws.
  if (!array || index >= array->size()) {
    throw std::out_of_range("index " + std::to_string(index) + " beyond bounds [0 .. " +
                            std::to_string(array ? array->size() : 0) + ")");
  }
  return (*array)[index];
}

platform::Array BNXCollectionObject::enumerateItems() const {
  auto array = items().arrayRef();
  // Returns the array by value; absent or non-array items give an empty one, so callers can loop
  // without a check.
  return array ? *array : platform::Array{};
}

const BNXClass& BNXResultArray::bnxClass() {
  static const BNXClass cls("BNXResultArray", &BNXCollectionObject::bnxClass, &BNXObjectFactory<BNXResultArray>, {});
  [[maybe_unused]] static const bool archivable = BNXObject::registerArchivableClass(cls);
  return cls;
}

Value BNXResultArray::itemsWithItemClass(const BNXClass& itemClass) const {
  // The cache key does not include itemClass, so once a result is cached, later calls get it
  // whatever class they pass.
  if (Value cached = cacheChildForKey(kItemsCacheKey)) return cached;
  Value result;
  const Value& json = JSON();
  if (json.isArray()) {
    // Absent or null JSON skips both branches and yields a default Value without a warning.
    result = objectFromJSON(json, &itemClass, objectClassResolver());
  } else if (!json.isAbsent() && !json.isNull()) {
    platform::log::warning("BNXObject: unexpected JSON: " + objectClass().name() + " should be an array, actually is a " +
                           platform::kindName(json.kind()) + ":\n" + json.debugDescription());
  }
  setCacheChild(result, kItemsCacheKey);
  return result;
}

std::string BNXResultArray::JSONDescription() const { return "[" + std::to_string(JSON().size()) + "]"; }
