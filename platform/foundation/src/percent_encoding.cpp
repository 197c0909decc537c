/*
 * Percent-encodes and decodes text byte by byte. An AllowedCharacters value is a bitset over ASCII
 * that tells which bytes are kept as they are; the encoding overloads end in the one that takes
 * such a set, which writes other bytes as "%" and two uppercase hex digits. Decoding needs no set:
 * it reverses well-formed escapes and then accepts the result only if it is valid UTF-8.
 */
#include "platform/foundation/percent_encoding.h"

#include "platform/foundation/bytes.h"

namespace platform {
namespace {

constexpr std::string_view kAlphaDigit =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kUnreservedMarks = "-._~";
constexpr std::string_view kSubDelims = "!$&'()*+,;=";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

AllowedCharacters::AllowedCharacters(std::string_view characters) {
  for (char c : characters) {
    const auto u = static_cast<unsigned char>(c);
    // Non-ASCII bytes are dropped here and refused by contains(), so each byte of a multi-byte
    // UTF-8 character is escaped whatever the caller lists.
    if (u < 128) bits_.set(u);
  }
}

AllowedCharacters AllowedCharacters::of(CharacterSet set) {
  const AllowedCharacters unreserved = AllowedCharacters(kAlphaDigit).adding(kUnreservedMarks);
  switch (set) {
    case CharacterSet::Unreserved:
      return unreserved;
    case CharacterSet::URLQueryAllowed:
    case CharacterSet::URLFragmentAllowed:
      return unreserved.adding(kSubDelims).adding(":@/?");
    case CharacterSet::URLPathAllowed:
      // The ";" is taken back out of the sub-delimiters, so "/a;b" encodes as "/a%3Bb".
      return unreserved.adding(kSubDelims).removing(";").adding(":@/");
    case CharacterSet::URLHostAllowed:
      return unreserved.adding(kSubDelims).adding(":[]");
    case CharacterSet::URLUserAllowed:
    case CharacterSet::URLPasswordAllowed:
      return unreserved.adding(kSubDelims);
  }
  return unreserved;
}

AllowedCharacters AllowedCharacters::adding(std::string_view characters) const {
  AllowedCharacters out = *this;
  out.bits_ |= AllowedCharacters(characters).bits_;
  return out;
}

AllowedCharacters AllowedCharacters::removing(std::string_view characters) const {
  AllowedCharacters out = *this;
  out.bits_ &= ~AllowedCharacters(characters).bits_;
  return out;
}

bool AllowedCharacters::contains(char c) const {
  const auto u = static_cast<unsigned char>(c);
  return u < 128 && bits_.test(u);
}

std::string percentEncode(std::string_view text, const AllowedCharacters& allowed) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (allowed.contains(c)) {
      out.push_back(c);
    } else {
      // The unsigned value keeps a byte above 127 from becoming a negative index; 0xC3 gives
      // digits 12 and 3, written "%C3".
      const auto u = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kDigits[u >> 4]);
      out.push_back(kDigits[u & 0xF]);
    }
  }
  return out;
}

std::string percentEncode(std::string_view text, CharacterSet allowed) {
  // Built once: the named sets are constants.
  static const AllowedCharacters sets[] = {
      AllowedCharacters::of(CharacterSet::URLQueryAllowed),    AllowedCharacters::of(CharacterSet::URLPathAllowed),
      AllowedCharacters::of(CharacterSet::URLHostAllowed),     AllowedCharacters::of(CharacterSet::URLFragmentAllowed),
      AllowedCharacters::of(CharacterSet::URLUserAllowed),     AllowedCharacters::of(CharacterSet::URLPasswordAllowed),
      AllowedCharacters::of(CharacterSet::Unreserved),
  };
  // The enumerator's value is the index, so the array must stay in the order of the CharacterSet
  // values.
  return percentEncode(text, sets[static_cast<int>(allowed)]);
}

std::string percentEncode(std::string_view text, std::string_view allowedCharacters) {
  return percentEncode(text, AllowedCharacters(allowedCharacters));
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
    i += 2;
  }
  // Checked on the whole output, since one character may span several escapes: "%C3%A9" passes,
  // "%C3" alone does not.
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

}  // namespace platform
