#pragma once
// Reading the rest of an open file.

#include <string>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::detail {

// Reads from the descriptor's position to the end of the file into a buffer
// sized from fstat, so a regular file costs one allocation and one read (and
// the read that sees its end). The buffer grows only for a file longer than
// fstat said: one still being written, or one whose size the kernel does not
// know (/proc, pipes).
[[nodiscard]] Result<Bytes> readToEnd(int fd, const std::string& path);

}  // namespace platform::detail
