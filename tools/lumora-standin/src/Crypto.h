#pragma once
// Small wrappers over OpenSSL that the stand-in needs: random secrets, digests,
// base64 forms and the signature of ID tokens. Every function is thread-safe
// (OpenSSL 3 needs no global locking) and throws std::runtime_error only when
// OpenSSL itself fails, which means the process cannot work at all.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace lumora_standin::crypto {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// A fresh P-256 key pair.
[[nodiscard]] Pkey generateEcKey();

// `bytes` random bytes from the system's generator, as URL-safe base64 text
// without padding (so the value can stand in a URL query unescaped).
[[nodiscard]] std::string randomToken(std::size_t bytes = 32);

[[nodiscard]] std::string sha256(std::string_view data);
[[nodiscard]] std::string hmacSha256Hex(std::string_view key, std::string_view data);

[[nodiscard]] std::string base64UrlEncode(std::string_view data);
[[nodiscard]] std::string base64Encode(std::string_view data);
// Standard alphabet with "=" padding; false for anything else.
[[nodiscard]] bool isStandardBase64(std::string_view text);

// Compares two secrets without leaking where they differ through timing.
[[nodiscard]] bool secretsEqual(std::string_view a, std::string_view b);

// A compact JWS (header.payload.signature) signed with ES256.
[[nodiscard]] std::string signEs256Jwt(EVP_PKEY* key, const std::string& keyId,
                                       const std::string& payloadJson);

}  // namespace lumora_standin::crypto
