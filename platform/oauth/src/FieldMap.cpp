/*
 * Sorts the parameters of an OAuth message into known fields and additional ones, following a
 * FieldMap of wire name to field name, kind and optional conversion. A value lands in the fields
 * if its key is mapped and it has the expected kind after conversion; otherwise it is kept
 * unchanged among the additional ones, so no input key is dropped silently. encode and decode
 * store both halves under the same two archive keys.
 */
#include "platform/oauth/FieldMap.h"

#include <charconv>

#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"

namespace platform::oauth {
namespace {

bool hasKind(const Value& value, FieldKind kind) {
  switch (kind) {
    case FieldKind::String: return value.isString();
    case FieldKind::Number: return value.isInteger() || value.isDouble();
    case FieldKind::Date: return value.isDate();
    case FieldKind::Dictionary: return value.isDictionary();
    case FieldKind::Array: return value.isArray();
  }
  return false;
}

}  // namespace

// Turns a lifetime in seconds into a date counted from now: 3600 or "3600" gives the moment one
// hour ahead. Text must be a whole number from end to end, so "3600.5" and "1h" come back
// unchanged, as does a number too large for long long. An unchanged value then fails the Date kind
// in apply and ends up among the additional parameters.
Value secondsFromNowToDate(const Value& value) {
  double seconds = 0;
  if (value.isInteger() || value.isDouble()) {
    seconds = value.doubleValue();
  } else if (value.isString()) {
    const std::string& text = value.string();
    long long parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return value;
    seconds = static_cast<double>(parsed);
  } else {
    return value;
  }
  return Value(Date{Date::now().secondsSince1970 + seconds});
}

MappedParameters MappedParameters::apply(const Dictionary& parameters, const FieldMap& map) {
  MappedParameters out;
  for (const auto& [key, raw] : parameters) {
    const auto entry = map.find(key);
    if (entry != map.end()) {
      // The raw value is kept beside the converted one, because a value of the wrong kind is
      // stored as it came.
      const Value converted = entry->second.conversion ? entry->second.conversion(raw) : raw;
      if (hasKind(converted, entry->second.kind)) {
        out.fields_[entry->second.field] = converted;
        continue;
      }
    }
    out.additional_[key] = raw;
  }
  return out;
}

// An absent field gives an empty Value, which lets the typed getters below skip a test for
// presence.
Value MappedParameters::field(std::string_view name) const {
  const auto it = fields_.find(name);
  return it == fields_.end() ? Value() : it->second;
}

std::optional<std::string> MappedParameters::stringField(std::string_view name) const { return field(name).stringIf(); }

std::optional<Date> MappedParameters::dateField(std::string_view name) const { return field(name).date(); }

void MappedParameters::encode(archive::KeyedArchiver& coder) const {
  coder.encodeValue(Value(fields_), "fields");
  coder.encodeValue(Value(additional_), "additionalParameters");
}

// A missing half is left empty and is not an error. The keys must stay the same as in encode, or
// stored data will lose its parameters.
MappedParameters MappedParameters::decode(archive::KeyedUnarchiver& coder) {
  MappedParameters out;
  if (auto fields = coder.decodeDictionary("fields")) out.fields_ = *fields;
  if (auto additional = coder.decodeDictionary("additionalParameters")) out.additional_ = *additional;
  return out;
}

}  // namespace platform::oauth
