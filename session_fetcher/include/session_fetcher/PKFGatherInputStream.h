#pragma once
// An input stream that reads a list of byte blocks one after another, in
// place (the blocks are shared, not copied). The multipart writer's stream
// form.
//
// Reading ignores the status (it works before open() and after close()); the
// call that delivers the last bytes already sets AtEnd. The read position can
// be read and moved through the property kPKFStreamFileCurrentOffsetKey.
// Reports no errors. One thread at a time, like any input stream.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/input_stream.h"

// The stream property holding the absolute read position (an integer).
inline constexpr const char* kPKFStreamFileCurrentOffsetKey = "NSStreamFileCurrentOffsetKey";

class PKFGatherInputStream : public platform::InputStream {
 public:
  [[nodiscard]] static std::shared_ptr<PKFGatherInputStream> streamWithArray(std::vector<platform::BytesRef> blocks);
  explicit PKFGatherInputStream(std::vector<platform::BytesRef> blocks);

  // Rewinds to the first byte from any state; status Open.
  void open() override;
  void close() override;
  std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override;
  bool getBuffer(const std::uint8_t** buffer, std::size_t* length) override;
  [[nodiscard]] bool hasBytesAvailable() const override { return true; }
  [[nodiscard]] platform::Value propertyForKey(std::string_view key) const override;
  // Only the offset key is accepted.
  bool setProperty(platform::Value value, std::string_view key) override;

  [[nodiscard]] std::int64_t absoluteOffset() const;
  // Negative counts as 0; past the end moves to the end. Keeps the status.
  void setAbsoluteOffset(std::int64_t offset);

 private:
  std::vector<platform::BytesRef> blocks_;
  std::size_t arrayIndex_ = 0;
  std::int64_t dataOffset_ = 0;
};
