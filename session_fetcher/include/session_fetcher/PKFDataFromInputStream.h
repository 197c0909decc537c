#pragma once
// Reads a stream to its end: opens it, reads 512 bytes at a time while it
// reports bytes available, stops at a read of 0 or less, closes it. On a
// stream error: none, and the error in *error; else the bytes (possibly
// empty) and none in *error. Runs on the caller's thread.

#include <memory>

#include "platform/error.h"
#include "platform/foundation/input_stream.h"

[[nodiscard]] platform::BytesRef PKFDataFromInputStream(const std::shared_ptr<platform::InputStream>& stream,
                                                        platform::ErrorRef* error);
