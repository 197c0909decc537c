#pragma once
// Field maps: how a response record takes its fields from the JSON (or form)
// parameters it is made of. Each entry maps one parameter key to a field
// name, the kind the field must have, and an optional conversion applied
// first. A value that, after conversion, is not of that kind is not set and,
// like every key outside the map, stays in the additional parameters.
// Subclasses of the response records pass maps of their own.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/value.h"

namespace platform::archive {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace platform::archive

namespace platform::oauth {

enum class FieldKind { String, Number, Date, Dictionary, Array };

struct FieldMapEntry {
  std::string field;
  FieldKind kind = FieldKind::String;
  std::function<Value(const Value&)> conversion;  // empty: none
};

// Parameter key -> entry.
using FieldMap = std::map<std::string, FieldMapEntry, std::less<>>;

// A conversion for "expires_in": a number of seconds (or its decimal text)
// becomes the date that many seconds from now; other values pass unchanged.
[[nodiscard]] Value secondsFromNowToDate(const Value& value);

// The fields and the leftover parameters of one record. Immutable once made.
class MappedParameters {
 public:
  MappedParameters() = default;
  [[nodiscard]] static MappedParameters apply(const Dictionary& parameters, const FieldMap& map);

  // Absent when the field is not set.
  [[nodiscard]] Value field(std::string_view name) const;
  [[nodiscard]] std::optional<std::string> stringField(std::string_view name) const;
  [[nodiscard]] std::optional<Date> dateField(std::string_view name) const;
  [[nodiscard]] const Dictionary& fields() const { return fields_; }
  [[nodiscard]] const Dictionary& additionalParameters() const { return additional_; }

  // Archive keys "fields" and "additionalParameters".
  void encode(archive::KeyedArchiver& coder) const;
  [[nodiscard]] static MappedParameters decode(archive::KeyedUnarchiver& coder);

 private:
  Dictionary fields_;
  Dictionary additional_;
};

}  // namespace platform::oauth
