/*
 * Implements a byte stream that callers open once, read until 0 for the end or -1 for an error,
 * and close. The base class keeps the status and the error, while two private sources, one over
 * memory and one over a file, supply the bytes. open and read call the source's hooks and derive
 * the next status from sourceAtEnd. A source may record its own error through fail(); if it
 * doesn't, read records a general one. Nothing here locks, so a stream should be used by one
 * thread at a time.
 */
#include "platform/foundation/input_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "file_error.h"

namespace platform {
namespace {

class BytesInputStream final : public InputStream {
 public:
  // A null reference becomes an empty buffer, so the other methods can use bytes_ without a check.
  explicit BytesInputStream(BytesRef bytes) : bytes_(bytes ? std::move(bytes) : std::make_shared<const Bytes>()) {}

  // Lends the unread bytes without copying them. The position doesn't move, so a later read
  // returns the same bytes again.
  bool getBuffer(const std::uint8_t** buffer, std::size_t* length) override {
    if (status() != Status::Open && status() != Status::Reading) return false;
    *buffer = bytes_->data() + position_;
    *length = bytes_->size() - position_;
    return true;
  }

 protected:
  std::int64_t readSource(std::uint8_t* buffer, std::size_t maxLength) override {
    const std::size_t count = std::min(maxLength, bytes_->size() - position_);
    // An empty vector may have a null data pointer, which memcpy must not get even for 0 bytes.
    if (count > 0) std::memcpy(buffer, bytes_->data() + position_, count);
    position_ += count;
    return static_cast<std::int64_t>(count);
  }
  [[nodiscard]] bool sourceAtEnd() const override { return position_ >= bytes_->size(); }

 private:
  BytesRef bytes_;
  std::size_t position_ = 0;
};

// A whole file, or exactly one range of it (a file that ends before the
// range does fails the read rather than ending the stream short).
class FileInputStream final : public InputStream {
 public:
  explicit FileInputStream(std::string path) : path_(std::move(path)) {}
  FileInputStream(std::string path, std::uint64_t offset, std::uint64_t length)
      : path_(std::move(path)), offset_(offset), left_(length) {}
  // A base class destructor could no longer reach this override, so the descriptor is closed here.
  // After close() it does nothing.
  ~FileInputStream() override { closeSource(); }

 protected:
  ErrorRef openSource() override {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return detail::fileError(errno, "open", path_);
    return nullptr;
  }
  void closeSource() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::int64_t readSource(std::uint8_t* buffer, std::size_t maxLength) override {
    // The minimum is taken in 64 bits before narrowing, so a large range can't be cut off. With 10
    // bytes left and room for 4096, wanted is 10.
    const std::size_t wanted = left_ ? static_cast<std::size_t>(std::min<std::uint64_t>(maxLength, *left_)) : maxLength;
    if (wanted == 0) return 0;
    while (true) {
      // A whole file is read in order (also a pipe); a range at its offset.
      const ssize_t n = left_ ? ::pread(fd_, buffer, wanted, static_cast<off_t>(offset_)) : ::read(fd_, buffer, wanted);
      if (n > 0) {
        // For a range both counters move together: offset 100 with 50 left stands at 130 with 20
        // left after a read of 30.
        offset_ += static_cast<std::uint64_t>(n);
        if (left_) *left_ -= static_cast<std::uint64_t>(n);
        return n;
      }
      // Only a read returning 0 reveals the end of a whole file, so an empty file opens as Open
      // and reaches AtEnd on its first read.
      if (n == 0 && !left_) {
        atEnd_ = true;
        return 0;
      }
      if (n == 0) {
        fail(detail::fileError(EIO, "read the whole range of", path_));
        return -1;
      }
      if (errno != EINTR) {
        fail(detail::fileError(errno, "read", path_));
        return -1;
      }
    }
  }
  // A range of length 0 is at its end from the start, so open() goes straight to AtEnd.
  [[nodiscard]] bool sourceAtEnd() const override { return left_ ? *left_ == 0 : atEnd_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::optional<std::uint64_t> left_;  // none: to the end of the file
  bool atEnd_ = false;
};

}  // namespace

std::shared_ptr<InputStream> InputStream::withBytes(BytesRef bytes) {
  return std::make_shared<BytesInputStream>(std::move(bytes));
}

std::shared_ptr<InputStream> InputStream::withBytes(Bytes bytes) {
  return withBytes(std::make_shared<const Bytes>(std::move(bytes)));
}

std::shared_ptr<InputStream> InputStream::withFile(std::string path) {
  return std::make_shared<FileInputStream>(std::move(path));
}

std::shared_ptr<InputStream> InputStream::withFileRange(std::string path, std::uint64_t offset, std::uint64_t length) {
  return std::make_shared<FileInputStream>(std::move(path), offset, length);
}

void InputStream::open() {
  // Works once per stream: a closed or failed one can't be opened again.
  if (status_ != Status::NotOpen) return;
  status_ = Status::Opening;
  if (ErrorRef error = openSource()) {
    fail(std::move(error));
    return;
  }
  status_ = sourceAtEnd() ? Status::AtEnd : Status::Open;
}

void InputStream::close() {
  if (status_ == Status::Closed) return;
  // Also runs for a stream that was never opened or has failed, so a source must cope with having
  // nothing to close.
  closeSource();
  status_ = Status::Closed;
}

std::int64_t InputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  if (status_ == Status::AtEnd) return 0;
  if (status_ != Status::Open) {
    // Reading before open or after close puts the stream in Error, and open() then has no effect.
    // An error already recorded is kept.
    if (status_ != Status::Error) {
      fail(Error::withDescription(posix_error::kDomain, EBADF, "read from a stream that is not open"));
    }
    return -1;
  }
  // Must not reach the source, whose answer of 0 would be taken as the end of the stream.
  if (maxLength == 0) return 0;
  status_ = Status::Reading;
  const std::int64_t n = readSource(buffer, maxLength);
  if (n < 0) {
    if (status_ != Status::Error) fail(Error::withDescription(posix_error::kDomain, EIO, "stream read failed"));
    return -1;
  }
  // Asking right after the data lets the read that takes the last bytes of a buffer or range set
  // AtEnd itself; the next read returns 0 without calling the source.
  status_ = (n == 0 || sourceAtEnd()) ? Status::AtEnd : Status::Open;
  return n;
}

bool InputStream::getBuffer(const std::uint8_t**, std::size_t*) { return false; }

bool InputStream::hasBytesAvailable() const {
  return (status_ == Status::Open || status_ == Status::Reading) && !sourceAtEnd();
}

Value InputStream::propertyForKey(std::string_view key) const {
  const auto it = properties_.find(key);
  return it == properties_.end() ? Value() : it->second;
}

bool InputStream::setProperty(Value value, std::string_view key) {
  // An absent value removes the key, and a lookup then gives the default Value() again.
  if (value.isAbsent()) {
    const auto it = properties_.find(key);
    if (it != properties_.end()) properties_.erase(it);
  } else {
    properties_.insert_or_assign(std::string(key), std::move(value));
  }
  return true;
}

void InputStream::fail(ErrorRef error) {
  // Replaces any earlier error, so a caller that wants the first one kept has to check the status
  // before calling.
  error_ = std::move(error);
  status_ = Status::Error;
}

}  // namespace platform
