#pragma once
// Reading JSON text into platform::Value.
//
// Numbers keep the kind they were written in: an integer that fits int64 is
// an Int, a larger non-negative one a UInt (up to 18446744073709551615), one
// with a fraction or exponent a Double (so 1.0 stays a Double); an integer too
// large for 64 bits becomes a Double. Strings must be well-formed UTF-8 (bare
// surrogates in \u escapes are refused). Duplicate keys: the last one wins.
// Errors come back as values (JSONError.h), never as exceptions. Pure
// functions: safe from any thread.

#include <string_view>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::json {

struct ReadOptions {
  // Accept a bare scalar (string, number, true, false, null) at the top level.
  bool allowFragments = false;
};

[[nodiscard]] Result<Value> parse(std::string_view text, ReadOptions options = {});
[[nodiscard]] Result<Value> parse(const Bytes& bytes, ReadOptions options = {});

// Typed conveniences for the common response shapes: the top level must be a
// dictionary (respectively an array), else kUnexpectedType.
[[nodiscard]] Result<DictionaryRef> parseDictionary(std::string_view text);
[[nodiscard]] Result<ArrayRef> parseArray(std::string_view text);

}  // namespace platform::json
