#pragma once
// A whole file mapped read-only into memory, so ranges can be copied out
// without reading the rest. Immutable and safe to share; unmapped when the
// last owner lets go. Later changes to the file may show through (as with any
// shared mapping); callers map files they do not change.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/value.h"

namespace platform {

class MappedFile {
 public:
  [[nodiscard]] static Result<std::shared_ptr<const MappedFile>> map(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  [[nodiscard]] const std::uint8_t* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  // A copy of [offset, offset + length); none when the range passes the end.
  [[nodiscard]] std::optional<Bytes> copyRange(std::uint64_t offset, std::uint64_t length) const;

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace platform
