/*
 * Wraps OpenSSL for key generation, random tokens, digests, secret comparison and ES256 token
 * signing, and adds its own Base64 encoder and format check. The URL-safe encoding joins the
 * parts: random tokens and all three sections of a signed token pass through it. No function keeps
 * state between calls, and OpenSSL failures detected here are thrown as std::runtime_error.
 */
#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace lumora_standin::crypto {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Only the last two characters differ from kStd, since "+" and "/" have meanings of their own in
// URLs.
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Turns each three bytes into four 6-bit indexes; one or two left-over bytes give two or three
// characters. "Ma" becomes 0x4D6100, whose indexes 19, 22 and 4 give "TWE", or "TWE=" with
// padding.
std::string encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for inputs under two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("OpenSSL: ") + what); }

}  // namespace

// ES256 is defined on this curve, and signEs256Jwt relies on its 32-byte signature halves.
Pkey generateEcKey() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key generation");
  return key;
}

// The argument counts random bytes, not characters: 32 bytes give a token of 43 characters.
std::string randomToken(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) fail("RAND_bytes");
  return base64UrlEncode(raw);
}

// Returns the 32 raw bytes, which may include zeros, unlike the hex text of hmacSha256Hex.
std::string sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (!EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr)) fail("SHA-256");
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string hmacSha256Hex(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length)) {
    fail("HMAC");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

std::string base64UrlEncode(std::string_view data) { return encode(data, kUrl, false); }
std::string base64Encode(std::string_view data) { return encode(data, kStd, true); }

// Checks the form without decoding. "TWE=" passes; "TWE" fails on length, "T=E=" on an early "=",
// and "TW=E" on a letter after padding. Empty text passes.
bool isStandardBase64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++padding;
      // The size is a non-zero multiple of four inside the loop, so the subtraction cannot wrap.
      if (i < text.size() - 2) return false;
      continue;
    }
    if (padding > 0) return false;
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return padding <= 2;
}

// CRYPTO_memcmp takes the same time wherever the contents differ, but reads equal lengths from
// both sides, so the sizes must be compared first.
bool secretsEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string signEs256Jwt(EVP_PKEY* key, const std::string& keyId, const std::string& payloadJson) {
  // keyId is pasted in unescaped, so it must not contain characters that JSON would need escaped.
  const std::string header = R"({"alg":"ES256","typ":"JWT","kid":")" + keyId + R"("})";
  const std::string input = base64UrlEncode(header) + "." + base64UrlEncode(payloadJson);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) fail("sign init");
  std::size_t derLength = 0;
  // With no output buffer this call only reports the largest possible size; the second call sets
  // derLength to the real one, which varies between signatures.
  if (EVP_DigestSign(ctx.get(), nullptr, &derLength, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1) {
    fail("sign size");
  }
  std::vector<unsigned char> der(derLength);
  if (EVP_DigestSign(ctx.get(), der.data(), &derLength, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1) {
    fail("sign");
  }
  // JWS wants the raw r||s form, 32 bytes each, not the DER sequence.
  const unsigned char* cursor = der.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength)),
                                                            ECDSA_SIG_free);
  if (!sig) fail("signature decode");
  unsigned char raw[64];
  // Pads on the left with zeros: a 31-byte r gets one zero in front, so s still starts at byte 32.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw + 32, 32) != 32) {
    fail("signature encode");
  }
  return input + "." + base64UrlEncode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
}

}  // namespace lumora_standin::crypto
