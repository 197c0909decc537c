#pragma once
// The "Retry-After" header value (RFC 9110 §10.2.3) read apart from the
// fetcher that waits on it. A pure function; any thread.
#include <string_view>

#include "platform/value.h"

// The longest wait the header can ask for, in seconds; a longer number reads
// as this (the fetcher's own maximum interval cuts it further).
inline constexpr double kPKFLongestRetryAfterSeconds = 1e15;

// Seconds to wait from `now`: an HTTP date gives the date minus now, any
// other value its leading decimal digits after leading blanks (none: 0).
// Never below 0, never above kPKFLongestRetryAfterSeconds.
[[nodiscard]] double PKFRetryAfterSeconds(std::string_view value, platform::Date now);
