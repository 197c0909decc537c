#pragma once
// Small helpers of the REST client: equality where values may be absent,
// array look-ups by key path, and the address shown in descriptions.

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/value.h"

// Deep equality, or both absent. Records, date-times and durations in object
// slots compare with their own equality, other objects by identity.
[[nodiscard]] bool BNX_AreEqualOrBothNil(const platform::Value& a, const platform::Value& b);
[[nodiscard]] bool BNX_AreEqualOrBothNil(const platform::ErrorRef& a, const platform::ErrorRef& b);
// The object's address as descriptions show it ("0x55d0c0a1b2c0").
[[nodiscard]] std::string BNX_AddressText(const void* object);
// Both set or both clear, whatever non-zero values they hold.
[[nodiscard]] constexpr bool BNX_AreBoolsEqual(long a, long b) { return (a != 0) == (b != 0); }

class BNXUtilities {
 public:
  // The items whose value at the dot-separated key path equals `value`
  // (absent matches absent). Each step reads the named field of a record
  // (declared or additional) or the key of a dictionary.
  [[nodiscard]] static platform::Array objectsFromArray(const platform::Array& array, const platform::Value& value,
                                                        std::string_view keyPath);
  // The first such item, or absent.
  [[nodiscard]] static platform::Value firstObjectFromArray(const platform::Array& array, const platform::Value& value,
                                                            std::string_view keyPath);
  // The value at a key path of one item.
  [[nodiscard]] static platform::Value valueForKeyPath(const platform::Value& item, std::string_view keyPath);
};
