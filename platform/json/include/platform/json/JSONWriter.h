#pragma once
// Writing platform::Value as JSON text, deterministically: dictionary keys in
// their sorted order, shortest round-trip numbers (an integral Double gets a
// ".0" so it reads back as a Double; a Double that came as a float is written
// with float precision), "/" not escaped, control characters as \uXXXX.
//
// Refused with an error value (JSONError.h): NaN or infinity, bytes, dates,
// object slots and absent values anywhere in the tree, strings that are not
// UTF-8, nesting deeper than kMaxDepth, and — unless allowed — a top level that
// is not an array or dictionary. Pure functions: safe from any thread, as long
// as no other thread changes the containers while they are written.

#include <string>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::json {

struct WriteOptions {
  // Two-space indentation, one entry per line, "key": value.
  bool pretty = false;
  bool allowFragments = false;
};

[[nodiscard]] Result<std::string> write(const Value& value, WriteOptions options = {});
[[nodiscard]] Result<Bytes> writeBytes(const Value& value, WriteOptions options = {});

// Whether write() would accept the value (same rules, no text built).
[[nodiscard]] bool isWritable(const Value& value, bool allowFragments = false);

}  // namespace platform::json
