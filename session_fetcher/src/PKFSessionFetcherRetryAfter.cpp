#include "PKFSessionFetcherRetryAfter.h"

#include <algorithm>

#include "platform/foundation/http_date.h"

double PKFRetryAfterSeconds(std::string_view value, platform::Date now) {
  double seconds = 0;
  if (const auto date = platform::parseHTTPDate(value, now)) {
    seconds = date->secondsSince1970 - now.secondsSince1970;
  } else {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    // Digits past the longest wait change nothing; stopping there keeps a
    // number of any length finite.
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && seconds <= kPKFLongestRetryAfterSeconds; ++i) {
      seconds = seconds * 10 + (value[i] - '0');
    }
  }
  return std::clamp(seconds, 0.0, kPKFLongestRetryAfterSeconds);
}
