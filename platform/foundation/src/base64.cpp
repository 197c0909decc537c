/*
 * Turns bytes into base64 text and back, in the standard and the URL-safe alphabet. The public
 * functions only pick the alphabet and the padding rule; one encoder and one decoder do the work
 * for both. Padded input first loses its "=" signs, then goes through the same decoder as unpadded
 * input. Malformed text gives none, while empty text decodes to empty bytes.
 */
#include "platform/foundation/base64.h"

#include <array>

namespace platform {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(const std::uint8_t* data, std::size_t size, std::string_view alphabet, bool padding) {
  std::string out;
  // Rounds the group count up: 4 bytes reserve 8 characters. Unpadded output may use fewer.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t left = size - i;
  // One left byte gives two characters, two give three, with the missing low bits zero. The byte
  // 0x4D splits into 19 and 16, so it becomes "TQ", or "TQ==" with padding.
  if (left > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (left == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (left == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (padding) out.append(left == 1 ? "==" : "=");
  }
  return out;
}

// Decodes text without padding (its length mod 4 may not be 1).
std::optional<Bytes> decodeUnpadded(std::string_view text, std::string_view alphabet) {
  std::array<int, 256> value{};
  // Characters outside the alphabet keep -1, and that includes "=", so padding in the middle of
  // the text is refused.
  value.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  // A lone last character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of the unsigned accumulator; only the lowest `bits` bits are still
    // waiting for output.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Splits off the padding of a padded text; none when the padding is wrong.
std::optional<std::string_view> stripPadding(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // At most two "=" are removed; a third stays in the body and makes the decoder refuse it.
  return text.substr(0, text.size() - pad);
}

}  // namespace

std::string base64Encode(const Bytes& bytes) { return encode(bytes.data(), bytes.size(), kStandard, true); }

std::string base64Encode(std::string_view bytes) {
  return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kStandard, true);
}

std::optional<Bytes> base64Decode(std::string_view text) {
  const auto body = stripPadding(text);
  if (!body) return std::nullopt;
  return decodeUnpadded(*body, kStandard);
}

std::string base64URLEncode(const Bytes& bytes, bool padding) {
  return encode(bytes.data(), bytes.size(), kURLSafe, padding);
}

std::optional<Bytes> base64URLDecode(std::string_view text) {
  // A trailing "=" commits the text to the padded form, whose length must be a multiple of 4:
  // "TQ==" and "TQ" decode, "TQ=" does not.
  if (!text.empty() && text.back() == '=') {
    const auto body = stripPadding(text);
    if (!body) return std::nullopt;
    return decodeUnpadded(*body, kURLSafe);
  }
  return decodeUnpadded(text, kURLSafe);
}

}  // namespace platform
