#pragma once
// Formatting dates with fixed Unicode (LDML) patterns, English names.
//
// Supported fields: yyyy, yy, y, M, MM, MMM, MMMM, d, dd, E..EEE, EEEE, H, HH,
// h, hh, m, mm, s, ss, S..SSS (fraction, truncated), a (AM/PM), Z..ZZZ
// ("+0100"), ZZZZZ and XXX ("Z" or "+01:00"), X ("Z" or "+01"), XX ("+0100"),
// z..zzz ("GMT" or "GMT+1" / "GMT+5:30"). Text in single quotes is literal
// ("''" is one quote); other letters are refused (std::invalid_argument: a
// pattern is the caller's constant, so a bad one is a programming error);
// other characters are copied.

#include <string>
#include <string_view>

#include "platform/value.h"

namespace platform {

// In UTC, or in the local time zone of the process (TZ) when utc is false.
[[nodiscard]] std::string formatDate(Date date, std::string_view pattern, bool utc);
// With a fixed offset from UTC in seconds (east positive).
[[nodiscard]] std::string formatDateWithOffset(Date date, std::string_view pattern, int offsetSeconds);

}  // namespace platform
