/*
 * Hashes, keyed hashes and random numbers on top of OpenSSL. The random integers are all built
 * from secureRandomBytes, so a failure of the random source reaches their callers as an exception
 * and no partly filled buffer is returned.
 */
#include "platform/foundation/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <limits>
#include <stdexcept>

namespace platform {

Bytes sha256(std::string_view bytes) {
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

Bytes sha256(const Bytes& bytes) {
  return sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Bytes hmacSHA256(const Bytes& key, const Bytes& message) {
  // Sized for the largest digest, then cut to the length HMAC reports.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(),
           &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  out.resize(length);
  return out;
}

Bytes secureRandomBytes(std::size_t count) {
  Bytes out(count);
  std::size_t done = 0;
  while (done < count) {  // RAND_bytes takes an int count
    const std::size_t chunk = std::min<std::size_t>(count - done, 1 << 20);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      throw std::runtime_error("the system's random source failed");
    }
    done += chunk;
  }
  return out;
}

std::uint32_t secureRandomUInt32() {
  const Bytes b = secureRandomBytes(4);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Uniform in [0, upperBound); bounds 0 and 1 give 0, which also avoids a division by zero below.
std::uint32_t secureRandomUniform(std::uint32_t upperBound) {
  if (upperBound < 2) return 0;
  // Reject the low values that would make some results more likely.
  const std::uint32_t threshold = (std::numeric_limits<std::uint32_t>::max() - upperBound + 1) % upperBound;
  // The threshold is 2^32 mod upperBound. For 10 it is 6: draws 0 to 5 are repeated, and the
  // 4294967290 values left divide evenly among the ten results.
  while (true) {
    const std::uint32_t r = secureRandomUInt32();
    if (r >= threshold) return r % upperBound;
  }
}

}  // namespace platform
