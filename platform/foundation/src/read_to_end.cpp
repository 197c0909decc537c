#include "read_to_end.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_error.h"

namespace platform::detail {

Result<Bytes> readToEnd(int fd, const std::string& path) {
  // What a file of unknown size starts with.
  constexpr std::size_t kUnknownSizeStart = 1 << 16;
  std::size_t expected = 0;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at < st.st_size) expected = static_cast<std::size_t>(st.st_size - at);
  }
  // One byte past the size, so the read that finds the end needs no growth.
  Bytes out(expected > 0 ? expected + 1 : kUnknownSizeStart);
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError(errno, "read", path);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace platform::detail
