#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the object's
// lifetime. flock locks belong to the open file, so two objects in one
// process exclude each other just as two processes do.

#include <string>

#include "platform/result.h"

namespace platform::defaults_detail {

class FileLock {
 public:
  // Blocks until the lock is held; creates the lock file (0600) if needed.
  [[nodiscard]] static Result<FileLock> acquire(const std::string& path);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform::defaults_detail
