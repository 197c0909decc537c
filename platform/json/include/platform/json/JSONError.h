#pragma once
// Error values of the JSON reader and writer: domain "platform.json", one of
// the codes below, a description, and for syntax errors the byte offset
// at which the text went wrong under kOffsetKey (an Int).

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace platform::json {

inline constexpr const char* kErrorDomain = "platform.json";
inline constexpr const char* kOffsetKey = "offset";

// Containers nested deeper than this are refused by reader and writer alike;
// the writer's cap also stops a container that holds itself.
inline constexpr std::size_t kMaxDepth = 512;

enum ErrorCode : std::int64_t {
  kSyntaxError = 1,          // not JSON text (includes ill-formed UTF-8)
  kTooDeep = 2,              // nesting beyond kMaxDepth
  kFragmentNotAllowed = 3,   // top level is not an array or dictionary
  kUnsupportedValue = 4,     // writer: absent, bytes, date or object slot
  kNotFinite = 5,            // writer: NaN or infinity
  kInvalidString = 6,        // writer: text that is not well-formed UTF-8
  kUnexpectedType = 7,       // a typed read found another top-level kind
};

// Builds an error of this domain; `offset` (when not npos) goes into the details.
[[nodiscard]] ErrorRef makeError(ErrorCode code, std::string description,
                                 std::size_t offset = static_cast<std::size_t>(-1));

}  // namespace platform::json
