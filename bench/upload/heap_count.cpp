/*
 * Replaces the C allocation functions with versions that add the requested size to one atomic
 * total, then forward to glibc. The size is added before the allocation is tried, so failed
 * requests count too. Nothing resets the total, so the cost of a stretch of work is the difference
 * between two readings.
 */
#include "heap_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if BENCH_UPLOAD_COUNT_HEAP

namespace {
// Constant-initialized because allocations can arrive before dynamic initializers run.
constinit std::atomic<std::uint64_t> gAsked{0};
// Relaxed order is enough: the sum orders no other memory.
inline void asked(std::size_t bytes) { gAsked.fetch_add(bytes, std::memory_order_relaxed); }
}  // namespace

// The C library's own entry points, which these forward to; defining the
// public names in the executable puts every library's allocations through them.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) noexcept {
  asked(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  asked(count * size);
  return __libc_calloc(count, size);
}
// Adds the whole new size, not the growth: malloc(100) then realloc to 150 adds 250.
void* realloc(void* pointer, std::size_t size) noexcept {
  asked(size);
  return __libc_realloc(pointer, size);
}
void free(void* pointer) noexcept { __libc_free(pointer); }
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  asked(size);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  asked(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  asked(size);
  void* pointer = __libc_memalign(alignment, size);
  // The error is the return value, and *out stays untouched.
  if (!pointer) return ENOMEM;
  *out = pointer;
  return 0;
}
}

namespace bench_upload {
std::optional<std::uint64_t> heapBytesAsked() { return gAsked.load(std::memory_order_relaxed); }
}  // namespace bench_upload

#else

namespace bench_upload {
std::optional<std::uint64_t> heapBytesAsked() { return std::nullopt; }
}  // namespace bench_upload

#endif
