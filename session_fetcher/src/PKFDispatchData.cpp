/*
 * Represents a run of bytes as an ordered list of regions, each a window into a shared buffer, so
 * joining and slicing reuse buffers instead of copying them. The total size is kept beside the
 * list and has to change with it. Bytes are copied only when a caller needs them in one block.
 */
#include "session_fetcher/PKFDispatchData.h"

#include <algorithm>
#include <cstring>

PKFDispatchData::PKFDispatchData(platform::BytesRef bytes) { append(std::move(bytes)); }

PKFDispatchData PKFDispatchData::withText(std::string_view text) {
  return PKFDispatchData(std::make_shared<const platform::Bytes>(text.begin(), text.end()));
}

void PKFDispatchData::append(platform::BytesRef bytes) {
  // Keeps zero-length regions out of the list.
  if (!bytes || bytes->empty()) return;
  // Read before the move below, which leaves the pointer null.
  const std::size_t length = bytes->size();
  regions_.push_back(Region{std::move(bytes), 0, length});
  size_ += length;
}

void PKFDispatchData::append(const PKFDispatchData& other) {
  regions_.insert(regions_.end(), other.regions_.begin(), other.regions_.end());
  size_ += other.size_;
}

PKFDispatchData PKFDispatchData::subdata(std::size_t offset, std::size_t length) const {
  PKFDispatchData result;
  if (offset >= size_) return result;
  // The check above keeps this subtraction from wrapping, and a length past the end is cut to what
  // remains.
  length = std::min(length, size_ - offset);
  std::size_t regionStart = 0;
  for (const Region& region : regions_) {
    if (length == 0) break;
    const std::size_t regionEnd = regionStart + region.length;
    // With regions of 4 and 6 bytes, subdata(3, 4) takes 1 byte at inner offset 3, then moves
    // offset to 4 and takes 3 bytes from the start of the second region.
    if (offset < regionEnd) {
      const std::size_t inner = offset - regionStart;
      const std::size_t take = std::min(length, region.length - inner);
      result.regions_.push_back(Region{region.buffer, region.offset + inner, take});
      result.size_ += take;
      offset += take;
      length -= take;
    }
    regionStart = regionEnd;
  }
  return result;
}

platform::BytesRef PKFDispatchData::contiguousBytes() const {
  // A single region that spans its whole buffer can be shared as it is.
  if (regions_.size() == 1 && regions_[0].offset == 0 && regions_[0].length == regions_[0].buffer->size()) {
    return regions_[0].buffer;
  }
  return std::make_shared<const platform::Bytes>(copyBytes());
}

platform::Bytes PKFDispatchData::copyBytes() const {
  platform::Bytes bytes(size_);
  std::size_t at = 0;
  for (const Region& region : regions_) {
    std::memcpy(bytes.data() + at, region.data(), region.length);
    at += region.length;
  }
  return bytes;
}

bool PKFDispatchData::operator==(const PKFDispatchData& other) const {
  if (size_ != other.size_) return false;
  // Walk both region lists side by side, comparing the overlapping stretches.
  std::size_t i = 0, j = 0, ai = 0, aj = 0;
  while (i < regions_.size() && j < other.regions_.size()) {
    const Region& a = regions_[i];
    const Region& b = other.regions_[j];
    const std::size_t n = std::min(a.length - ai, b.length - aj);
    if (std::memcmp(a.data() + ai, b.data() + aj, n) != 0) return false;
    ai += n;
    aj += n;
    // The sizes are equal, so both lists run out together however differently they are split.
    if (ai == a.length) ++i, ai = 0;
    if (aj == b.length) ++j, aj = 0;
  }
  return true;
}
