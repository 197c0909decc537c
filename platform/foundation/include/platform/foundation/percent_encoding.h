#pragma once
// Percent-encoding (RFC 3986 §2.1) with named sets of characters that stay as
// they are. Every byte outside the allowed set, and every non-ASCII byte, is
// written as "%" and two upper-case hexadecimal digits.

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The sets a URL's components allow, as the desktop platform defines them:
//   URLQueryAllowed, URLFragmentAllowed  unreserved, sub-delims, ":", "@", "/", "?"
//   URLPathAllowed                       unreserved, sub-delims but ";", ":", "@", "/"
//   URLHostAllowed                       unreserved, sub-delims, ":", "[", "]"
//   URLUserAllowed, URLPasswordAllowed   unreserved, sub-delims
//   Unreserved                           ALPHA, DIGIT, "-", ".", "_", "~" (RFC 3986 §2.3)
enum class CharacterSet {
  URLQueryAllowed,
  URLPathAllowed,
  URLHostAllowed,
  URLFragmentAllowed,
  URLUserAllowed,
  URLPasswordAllowed,
  Unreserved,
};

// A set of ASCII characters; immutable value.
class AllowedCharacters {
 public:
  // Exactly the characters of the text (non-ASCII bytes are ignored).
  explicit AllowedCharacters(std::string_view characters);
  [[nodiscard]] static AllowedCharacters of(CharacterSet set);

  [[nodiscard]] AllowedCharacters adding(std::string_view characters) const;
  [[nodiscard]] AllowedCharacters removing(std::string_view characters) const;
  [[nodiscard]] bool contains(char c) const;

 private:
  AllowedCharacters() = default;
  std::bitset<128> bits_;
};

[[nodiscard]] std::string percentEncode(std::string_view text, CharacterSet allowed);
[[nodiscard]] std::string percentEncode(std::string_view text, const AllowedCharacters& allowed);
// `allowedCharacters` lists every character that stays as it is.
[[nodiscard]] std::string percentEncode(std::string_view text, std::string_view allowedCharacters);

// Decodes every "%XX" triplet. None when a "%" is not followed by two
// hexadecimal digits or the decoded bytes are not UTF-8. "+" stays "+".
[[nodiscard]] std::optional<std::string> percentDecode(std::string_view text);

}  // namespace platform
