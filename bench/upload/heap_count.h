#pragma once
// Bytes asked of the heap by the whole process (malloc, calloc, realloc and
// the aligned forms, so operator new, libcurl and OpenSSL alike): what a side
// of bench_upload allocates per file, freed or not.

#include <cstdint>
#include <optional>

namespace bench_upload {

// None where the count is not kept (a sanitizer's build brings its own heap).
[[nodiscard]] std::optional<std::uint64_t> heapBytesAsked();

}  // namespace bench_upload
