/*
 * Drains an input stream into one byte buffer, opening it first and closing it afterwards; a
 * stream error gives null, not the bytes read so far.
 */
#include "session_fetcher/PKFDataFromInputStream.h"

platform::BytesRef PKFDataFromInputStream(const std::shared_ptr<platform::InputStream>& stream,
                                          platform::ErrorRef* error) {
  platform::Bytes bytes;
  stream->open();
  std::uint8_t buffer[512];
  while (stream->hasBytesAvailable()) {
    const std::int64_t count = stream->read(buffer, sizeof buffer);
    if (count <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  stream->close();
  platform::ErrorRef failure = stream->streamError();
  // Written on success too, which clears an earlier error.
  if (error) *error = failure;
  if (failure) return nullptr;
  return std::make_shared<const platform::Bytes>(std::move(bytes));
}
