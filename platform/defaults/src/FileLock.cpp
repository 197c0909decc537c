/*
 * Opens or creates the lock file and waits in flock() until the exclusive lock is granted; the
 * returned object then owns the descriptor.
 */
#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform::defaults_detail {

Result<FileLock> FileLock::acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return posix_error::fromErrno(errno, "open " + path);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first because close() may overwrite errno.
    int err = errno;
    ::close(fd);
    return posix_error::fromErrno(err, "lock " + path);
  }
  return FileLock(fd);
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace platform::defaults_detail
