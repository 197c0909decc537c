/*
 * Maps a regular file read-only into memory and hands out bounds-checked copies of its bytes.
 * map() opens, checks and maps in turn, and the object it returns owns the mapping until its
 * destructor unmaps it.
 */
#include "platform/foundation/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_error.h"

namespace platform {

Result<std::shared_ptr<const MappedFile>> MappedFile::map(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return detail::fileError(errno, "open", path);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close() may overwrite it.
    const int err = errno;
    ::close(fd);
    return detail::fileError(err, "stat", path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return detail::fileError(EINVAL, "map non-regular file", path);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::uint8_t* data = nullptr;
  if (size > 0) {  // mmap refuses a zero length; an empty file maps to nothing
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      return detail::fileError(err, "map", path);
    }
    // The mapping outlives the descriptor, so closing fd leaves the data readable.
    data = static_cast<const std::uint8_t*>(p);
  }
  ::close(fd);
  return std::shared_ptr<const MappedFile>(new MappedFile(data, size));
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

std::optional<Bytes> MappedFile::copyRange(std::uint64_t offset, std::uint64_t length) const {
  // Comparing against size_ - offset avoids the wrap that offset + length could suffer. With size_
  // 10, offset 8 and length 3 fail since 3 > 2, while offset 10 with length 0 gives empty bytes.
  if (offset > size_ || length > size_ - offset) return std::nullopt;
  return Bytes(data_ + offset, data_ + offset + length);
}

}  // namespace platform
