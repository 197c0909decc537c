/*
 * Converts string maps to and from the archiver's dictionary values, checking on the way back that
 * every value is a string.
 */
#pragma once
// Archiving of the string maps the records carry.
#include <string_view>

#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/oauth/QueryUtilities.h"

namespace platform::oauth::detail {

inline void encodeParameters(archive::KeyedArchiver& coder, const Parameters& parameters, std::string_view key) {
  Dictionary dictionary;
  // Each string is wrapped in a Value because the archiver takes the map as one dictionary Value.
  for (const auto& [name, value] : parameters) dictionary[name] = Value(value);
  coder.encodeValue(Value(std::move(dictionary)), key);
}

inline Parameters decodeParameters(archive::KeyedUnarchiver& coder, std::string_view key) {
  Parameters out;
  const auto dictionary = coder.decodeDictionary(key);
  // A missing key gives an empty map and does not fail the coder.
  if (!dictionary) return out;
  for (const auto& [name, value] : *dictionary) {
    if (!value.isString()) {
      // The failure is recorded in the coder; the empty map returned looks the same as an absent
      // one.
      coder.failWithReason("parameter \"" + name + "\" is not a string");
      return {};
    }
    out[name] = value.string();
  }
  return out;
}

}  // namespace platform::oauth::detail
