#pragma once
// Digests and random numbers from OpenSSL. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/value.h"

namespace platform {

[[nodiscard]] Bytes sha256(const Bytes& bytes);
[[nodiscard]] Bytes sha256(std::string_view bytes);
[[nodiscard]] Bytes hmacSHA256(const Bytes& key, const Bytes& message);

// Bytes from the system's cryptographic random source. Throws
// std::runtime_error only if that source fails, which ends the program's use
// of randomness altogether.
[[nodiscard]] Bytes secureRandomBytes(std::size_t count);
[[nodiscard]] std::uint32_t secureRandomUInt32();
// Uniform in [0, upperBound) without modulo bias; 0 when upperBound is 0.
[[nodiscard]] std::uint32_t secureRandomUniform(std::uint32_t upperBound);

}  // namespace platform
