#pragma once
// Whether a date-time read from text has fields a real RFC 3339 text can
// give. Absurd ones (a 20-digit year, minute 126) are read without failing
// but are not promised to survive a round trip through text.
#include <cstdint>

#include "rest_client/BNXDateTime.h"

namespace pk_fuzz {

inline bool isRealDateTime(const BNXDateTime& dateTime) {
  auto inRange = [](std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; };
  const BNXDateComponents c = dateTime.dateComponents();
  const auto offset = dateTime.offsetMinutes().value_or(0);
  return dateTime.hasTime() && inRange(c.year, 0, 9999) && inRange(c.month, 1, 12) && inRange(c.day, 1, 31) &&
         inRange(c.hour, 0, 23) && inRange(c.minute, 0, 59) && inRange(c.second, 0, 60) &&
         inRange(offset, -24 * 60 + 1, 24 * 60 - 1);
}

}  // namespace pk_fuzz
