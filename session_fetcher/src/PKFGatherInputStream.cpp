/*
 * Presents a list of byte blocks as one continuous input stream without joining them. The position
 * is a block index plus an offset inside that block: reading advances it and opening rewinds it. A
 * stream property exposes the same position as a single absolute offset, which can be read and
 * set.
 */
#include "session_fetcher/PKFGatherInputStream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {
// Lets a null block count as an empty one.
std::size_t blockSize(const platform::BytesRef& block) { return block ? block->size() : 0; }
}  // namespace

std::shared_ptr<PKFGatherInputStream> PKFGatherInputStream::streamWithArray(std::vector<platform::BytesRef> blocks) {
  return std::make_shared<PKFGatherInputStream>(std::move(blocks));
}

PKFGatherInputStream::PKFGatherInputStream(std::vector<platform::BytesRef> blocks) : blocks_(std::move(blocks)) {}

void PKFGatherInputStream::open() {
  arrayIndex_ = 0;
  dataOffset_ = 0;
  setStatus(Status::Open);
}

void PKFGatherInputStream::close() { setStatus(Status::Closed); }

std::int64_t PKFGatherInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  std::size_t copied = 0;
  while (copied < maxLength && arrayIndex_ < blocks_.size()) {
    const platform::BytesRef& block = blocks_[arrayIndex_];
    const std::size_t size = blockSize(block);
    const auto offset = static_cast<std::size_t>(dataOffset_);
    const std::size_t count = std::min(maxLength - copied, size - offset);
    // A null or empty block gives a count of zero, so its pointer is not touched and the test
    // below steps past it.
    if (count > 0) std::memcpy(buffer + copied, block->data() + offset, count);
    copied += count;
    dataOffset_ += static_cast<std::int64_t>(count);
    if (static_cast<std::size_t>(dataOffset_) >= size) {
      ++arrayIndex_;
      dataOffset_ = 0;
    }
  }
  // The end is flagged by the read that uses up the last block, even when that read returns bytes.
  if (arrayIndex_ >= blocks_.size()) setStatus(Status::AtEnd);
  return static_cast<std::int64_t>(copied);
}

bool PKFGatherInputStream::getBuffer(const std::uint8_t**, std::size_t*) { return false; }

platform::Value PKFGatherInputStream::propertyForKey(std::string_view key) const {
  if (key == kPKFStreamFileCurrentOffsetKey) return platform::Value(static_cast<long long>(absoluteOffset()));
  return {};
}

bool PKFGatherInputStream::setProperty(platform::Value value, std::string_view key) {
  if (key != kPKFStreamFileCurrentOffsetKey) return false;
  setAbsoluteOffset(value.intValue(0));
  return true;
}

std::int64_t PKFGatherInputStream::absoluteOffset() const {
  std::int64_t offset = dataOffset_;
  for (std::size_t i = 0; i < arrayIndex_ && i < blocks_.size(); ++i) {
    offset += static_cast<std::int64_t>(blockSize(blocks_[i]));
  }
  return offset;
}

void PKFGatherInputStream::setAbsoluteOffset(std::int64_t offset) {
  offset = std::max<std::int64_t>(offset, 0);
  arrayIndex_ = 0;
  // Using >= puts a position at a block's end at the start of the next one. With blocks of 3 and 5
  // bytes, offset 3 becomes index 1, offset 0.
  while (arrayIndex_ < blocks_.size() && offset >= static_cast<std::int64_t>(blockSize(blocks_[arrayIndex_]))) {
    offset -= static_cast<std::int64_t>(blockSize(blocks_[arrayIndex_]));
    ++arrayIndex_;
  }
  // An offset past the end is clamped: 10 over those 8 bytes leaves index 2, offset 0, which
  // absoluteOffset reports as 8.
  dataOffset_ = arrayIndex_ < blocks_.size() ? offset : 0;
}
