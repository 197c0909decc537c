#pragma once
// The error value of a failed file-system call.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::detail {

inline constexpr const char* kFilePathKey = "NSFilePath";

// POSIX domain, the errno as code, "<operation> <path>: <reason>" as the
// description and the path under "NSFilePath".
[[nodiscard]] ErrorRef fileError(int err, std::string_view operation, const std::string& path);

}  // namespace platform::detail
