#pragma once
// An immutable byte buffer made of regions of shared buffers, joined without
// copying (the multipart writer chains its blocks this way, the parser hands
// out sub-ranges of its input).
//
// A value type: copies share the regions. The regions keep their buffers
// alive. Safe to read from several threads at once; not to be changed while
// read elsewhere.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/value.h"

class PKFDispatchData {
 public:
  struct Region {
    platform::BytesRef buffer;
    std::size_t offset = 0;
    std::size_t length = 0;
    [[nodiscard]] const std::uint8_t* data() const { return buffer->data() + offset; }
  };

  PKFDispatchData() = default;
  // One region over the whole buffer (none or empty: no region).
  explicit PKFDispatchData(platform::BytesRef bytes);
  [[nodiscard]] static PKFDispatchData withText(std::string_view text);

  // Appends the other's regions (no bytes are copied).
  void append(const PKFDispatchData& other);
  void append(platform::BytesRef bytes);

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const std::vector<Region>& regions() const { return regions_; }
  // The bytes [offset, offset + length) clipped to the buffer, as regions of
  // the same buffers.
  [[nodiscard]] PKFDispatchData subdata(std::size_t offset, std::size_t length) const;
  // The bytes in one buffer: the buffer itself when there is exactly one
  // region covering it whole, else a copy.
  [[nodiscard]] platform::BytesRef contiguousBytes() const;
  [[nodiscard]] platform::Bytes copyBytes() const;

  // Equal content, whatever the regions.
  [[nodiscard]] bool operator==(const PKFDispatchData& other) const;

 private:
  std::vector<Region> regions_;
  std::size_t size_ = 0;
};
