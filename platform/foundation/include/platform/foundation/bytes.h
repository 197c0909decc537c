#pragma once
// Small conversions between byte buffers and text.

#include <string>
#include <string_view>

#include "platform/value.h"

namespace platform {

// The bytes as text, unchanged (no UTF-8 check).
[[nodiscard]] std::string toString(const Bytes& bytes);
[[nodiscard]] Bytes toBytes(std::string_view text);
// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string hexString(const Bytes& bytes);
// True when the text is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
[[nodiscard]] bool isValidUTF8(std::string_view text);

}  // namespace platform
