#include "platform/foundation/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_error.h"
#include "read_to_end.h"

namespace platform {
namespace {

// Reads up to count bytes, retrying short reads until the end of the file.
Result<Bytes> readFrom(int fd, std::size_t count, const std::string& path) {
  Bytes out(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, out.data() + done, count - done);
    if (n < 0) {
      // A signal arrived before any byte did, so nothing was consumed and the same read can be
      // repeated.
      if (errno == EINTR) continue;
      return detail::fileError(errno, "read", path);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Shrinks to what arrived: asking for 100 bytes with 30 left gives 30. At the end of the file
  // the result is empty, not an error.
  out.resize(done);
  return out;
}

}  // namespace

Result<std::shared_ptr<FileHandle>> FileHandle::open(const std::string& path, int flags) {
  // The mode 0644 counts only when flags hold O_CREAT, and the umask narrows it. O_CLOEXEC keeps
  // the descriptor from passing to programs started with exec.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return detail::fileError(errno, "open", path);
  return std::shared_ptr<FileHandle>(new FileHandle(fd, path));
}

Result<std::shared_ptr<FileHandle>> FileHandle::openForReading(const std::string& path) { return open(path, O_RDONLY); }

Result<std::shared_ptr<FileHandle>> FileHandle::openForUpdating(const std::string& path) { return open(path, O_RDWR); }

Result<std::shared_ptr<FileHandle>> FileHandle::createForWriting(const std::string& path) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC);
}

FileHandle::~FileHandle() { close(); }

// Takes no lock itself: the callers already hold mutex_.
ErrorRef FileHandle::closedError() const { return detail::fileError(EBADF, "use closed handle of", path_); }

Result<Bytes> FileHandle::readAtOffset(std::uint64_t offset, std::size_t length) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return closedError();
  // Seek and read share one lock, so another thread using this handle can't move the position in
  // between.
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return detail::fileError(errno, "seek in", path_);
  return readFrom(fd_, length, path_);
}

Result<Bytes> FileHandle::read(std::size_t length) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return closedError();
  return readFrom(fd_, length, path_);
}

Result<Bytes> FileHandle::readToEnd() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return closedError();
  return detail::readToEnd(fd_, path_);
}

Status FileHandle::seek(std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return closedError();
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return detail::fileError(errno, "seek in", path_);
  return {};
}

Result<std::uint64_t> FileHandle::seekToEnd() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return closedError();
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return detail::fileError(errno, "seek in", path_);
  return static_cast<std::uint64_t>(end);
}

Result<std::uint64_t> FileHandle::offset() const {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return closedError();
  // Moving by 0 from the current position changes nothing and returns that position.
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return detail::fileError(errno, "seek in", path_);
  return static_cast<std::uint64_t>(at);
}

Result<std::uint64_t> FileHandle::length() const {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return closedError();
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return detail::fileError(errno, "stat", path_);
  return static_cast<std::uint64_t>(st.st_size);
}

Status FileHandle::write(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return closedError();
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return detail::fileError(errno, "write", path_);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status FileHandle::truncate(std::uint64_t length) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return closedError();
  // The file position stays where it was, and a length past the end extends the file with zero
  // bytes.
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return detail::fileError(errno, "truncate", path_);
  return {};
}

Status FileHandle::synchronize() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return closedError();
  if (::fsync(fd_) != 0) return detail::fileError(errno, "fsync", path_);
  return {};
}

void FileHandle::close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close do nothing, such as the destructor's after an explicit one.
  fd_ = -1;
}

bool FileHandle::isOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

}  // namespace platform
