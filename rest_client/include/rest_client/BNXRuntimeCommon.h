#pragma once
// The typed-field machinery shared by records (BNXObject) and queries: the
// interface an owner of a JSON dictionary offers to the accessors, and the
// accessors themselves, one getter and one setter per field kind, which read
// and write the owner's JSON under the field's key (BNXResolvedField).
//
// Child cache: the date-time, duration, array, any-object (when cacheable)
// and record kinds keep the object they made or were given in the owner's
// child cache, so repeated reads return the same object; scalars, strings
// and numbers never touch it.
//
// No locks: an owner is used by one thread at a time. Wiring problems and
// JSON of the wrong shape are logged ("BNXRuntimeCommon:", "BNXObject:"),
// never reported as errors.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"
#include "rest_client/BNXClass.h"

class BNXObjectClassResolver;

class BNXRuntimeCommon {
 public:
  virtual ~BNXRuntimeCommon() = default;

  // --- What an owner offers the accessors.
  // Stores the value under the key, creating the JSON dictionary for the first
  // present value; an absent value removes the key.
  virtual void setJSONValue(std::string_view key, platform::Value value) = 0;
  // The value under the key; absent when the key or the JSON is absent.
  [[nodiscard]] virtual platform::Value JSONValueForKey(std::string_view key) const = 0;
  // The child cache (logically part of the owner's reads, hence const).
  virtual void setCacheChild(platform::Value child, std::string_view key) const = 0;
  [[nodiscard]] virtual platform::Value cacheChildForKey(std::string_view key) const = 0;
  // The resolver passed on to records made from the JSON; queries have none.
  [[nodiscard]] virtual std::shared_ptr<const BNXObjectClassResolver> objectClassResolver() const = 0;
  [[nodiscard]] virtual const BNXClass& objectClass() const = 0;

  // What every owner's setJSONValue does to its JSON: stores the value under
  // the key, making `json` a dictionary for the first present value; an
  // absent value removes the key.
  static void storeJSONValue(platform::Value& json, std::string_view key, platform::Value value);

  // --- Conversions between JSON values and objects.
  // A JSON dictionary becomes a record (of `defaultClass` or what the resolver
  // picks; BNXObject without either), an array element by element, text a
  // BNXDateTime / BNXDuration / number where the default class asks for one.
  // `isCacheable` (optional) tells whether the result may go to a child cache.
  [[nodiscard]] static platform::Value objectFromJSON(const platform::Value& json, const BNXClass* defaultClass,
                                                      const std::shared_ptr<const BNXObjectClassResolver>& resolver,
                                                      bool* isCacheable = nullptr);
  // The JSON of an object: a record's own dictionary (shared, created when
  // missing), date-time and duration text, arrays element by element.
  [[nodiscard]] static platform::Value jsonFromAPIObject(const platform::Value& object, const BNXClass* expectedClass,
                                                         bool* isCacheable = nullptr);

  // --- Accessors by kind.
  [[nodiscard]] static std::int64_t int64Value(const BNXRuntimeCommon& owner, const BNXResolvedField& field);
  [[nodiscard]] static std::uint64_t uint64Value(const BNXRuntimeCommon& owner, const BNXResolvedField& field);
  [[nodiscard]] static float floatValue(const BNXRuntimeCommon& owner, const BNXResolvedField& field);
  [[nodiscard]] static double doubleValue(const BNXRuntimeCommon& owner, const BNXResolvedField& field);
  [[nodiscard]] static bool boolValue(const BNXRuntimeCommon& owner, const BNXResolvedField& field);
  // A string field's text; nullopt when absent or not a string.
  [[nodiscard]] static std::optional<std::string> stringValue(const BNXRuntimeCommon& owner,
                                                              const BNXResolvedField& field);
  // Any kind, as a Value: scalars as numbers, strings unchanged, objects in
  // the object slot, JSON null as null, absent as absent. This is the getter
  // every typed accessor is a view of.
  [[nodiscard]] static platform::Value getValue(const BNXRuntimeCommon& owner, const BNXResolvedField& field);
  // Any kind, from a Value shaped as getValue gives it (absent removes the
  // key; null stores JSON null for the object kinds).
  static void setValue(BNXRuntimeCommon& owner, const BNXResolvedField& field, platform::Value value);
};

// Numeric text to a number: "1.5" a double, "-5" a signed integer, other text
// an unsigned integer (leading white space skipped, reading stops at the first
// non-digit, clamped to the 64-bit range); anything else unchanged.
[[nodiscard]] platform::Value BNX_EnsureNSNumber(const platform::Value& value);
