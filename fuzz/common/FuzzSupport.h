#pragma once
// What every fuzz target shares. An invariant that does not hold is a finding
// like a crash: PK_FUZZ_CHECK prints what broke and aborts, so libFuzzer
// keeps the input as a crash artifact. Inputs are split into the pieces a
// target needs with clang's FuzzedDataProvider.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#define PK_FUZZ_CHECK(condition, what)                                   \
  do {                                                                   \
    if (!(condition)) ::pk_fuzz::fail(#condition, what, __FILE__, __LINE__); \
  } while (0)

namespace pk_fuzz {

[[noreturn]] void fail(const char* condition, std::string_view what, const char* file, int line);

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at line feeds (a line keeps no "\n"; a trailing "\n" ends
// the last line rather than starting an empty one).
std::vector<std::string_view> lines(std::string_view text);

}  // namespace pk_fuzz
