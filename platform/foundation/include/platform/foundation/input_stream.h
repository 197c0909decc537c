#pragma once
// A pull-model byte source: open(), then read() until it answers 0 (end) or
// -1 (error, see streamError()), then close().
//
// A stream is used by one thread at a time (it keeps no lock); it may be made
// on one thread and read on another. Subclasses override the virtual
// operations; a wrapper forwards them. Properties are a free dictionary of
// string keys that travel with the stream.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/value.h"

namespace platform {

class InputStream : public Object, public std::enable_shared_from_this<InputStream> {
 public:
  enum class Status { NotOpen, Opening, Open, Reading, Writing, AtEnd, Closed, Error };

  // A stream over the bytes (shared, not copied).
  [[nodiscard]] static std::shared_ptr<InputStream> withBytes(BytesRef bytes);
  [[nodiscard]] static std::shared_ptr<InputStream> withBytes(Bytes bytes);
  // A stream over a file's contents; the file is opened by open(), and a
  // file that cannot be opened puts the stream in Status::Error.
  [[nodiscard]] static std::shared_ptr<InputStream> withFile(std::string path);
  // Exactly the `length` bytes of the file from `offset` on, read in place
  // (nothing copied beforehand); a file that ends before the range does fails
  // the stream (EIO), so a reader never takes a short range for the whole one.
  [[nodiscard]] static std::shared_ptr<InputStream> withFileRange(std::string path, std::uint64_t offset,
                                                                  std::uint64_t length);

  ~InputStream() override = default;

  virtual void open();
  virtual void close();
  // Copies up to maxLength bytes into buffer: the count (> 0), 0 at the end,
  // -1 on error (also when not open). A 0 maxLength answers 0 without moving.
  virtual std::int64_t read(std::uint8_t* buffer, std::size_t maxLength);
  // Direct access to the stream's next bytes without copying, when it has
  // them in memory: true and the pointer and count (the read position is not
  // moved). False by default.
  virtual bool getBuffer(const std::uint8_t** buffer, std::size_t* length);
  // True while reading may give bytes (also when that is not known for sure).
  [[nodiscard]] virtual bool hasBytesAvailable() const;
  [[nodiscard]] virtual Status status() const { return status_; }
  [[nodiscard]] virtual ErrorRef streamError() const { return error_; }
  [[nodiscard]] virtual Value propertyForKey(std::string_view key) const;
  virtual bool setProperty(Value value, std::string_view key);

 protected:
  InputStream() = default;
  // The source's own work, called by the base operations above (a wrapper
  // that overrides the public operations needs none of them): openSource
  // answers an error or null; readSource answers a count, 0 at end, -1 after
  // calling fail(). The defaults make an empty source.
  virtual ErrorRef openSource() { return nullptr; }
  virtual void closeSource() {}
  virtual std::int64_t readSource(std::uint8_t* /*buffer*/, std::size_t /*maxLength*/) { return 0; }
  [[nodiscard]] virtual bool sourceAtEnd() const { return false; }

  // Records an error and moves to Status::Error.
  void fail(ErrorRef error);
  void setStatus(Status status) { status_ = status; }

 private:
  Status status_ = Status::NotOpen;
  ErrorRef error_;
  Dictionary properties_;
};

}  // namespace platform
