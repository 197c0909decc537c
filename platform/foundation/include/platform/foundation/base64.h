#pragma once
// base64 and base64url (RFC 4648 §4 and §5), without line breaks.

#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace platform {

// Standard alphabet with "=" padding.
[[nodiscard]] std::string base64Encode(const Bytes& bytes);
[[nodiscard]] std::string base64Encode(std::string_view bytes);
// Strict: standard alphabet only, length a multiple of 4, padding only at the
// end; no white space. None on anything else.
[[nodiscard]] std::optional<Bytes> base64Decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), padded only when asked.
[[nodiscard]] std::string base64URLEncode(const Bytes& bytes, bool padding = false);
// Accepts the text with or without its padding; none on bad input.
[[nodiscard]] std::optional<Bytes> base64URLDecode(std::string_view text);

}  // namespace platform
