/*
 * Converts between bytes and text unchanged, writes bytes as lower-case hexadecimal, and checks
 * text for strict UTF-8.
 */
#include "platform/foundation/bytes.h"

namespace platform {

std::string toString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string hexString(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint32_t cp;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms, and bytes above
    // 0xF4 because they would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence must end inside the text, which also keeps the reads below in bounds.
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The lead byte alone can't rule these out: E0 80 80 has the right shape but yields 0, which
    // belongs in one byte.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;  // overlong
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;                                 // surrogate
    if (cp > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace platform
