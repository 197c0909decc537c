// "Retry-After" values as a server may send them, read on a fixed day as the
// fetcher reads them before a retry. The wait is a number of seconds from 0
// to the longest the header may ask for, never one that is no number; blanks
// and digits read as those digits (however many); an HTTP date as the date
// minus now; and for an IMF-fixdate a later now never asks for a longer wait.
#include <algorithm>
#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "PKFSessionFetcherRetryAfter.h"
#include "platform/foundation/http_date.h"

using namespace platform;

namespace {

// 19 December 2026, 07:00:00 UTC.
constexpr double kReadingDay = 1797663600;

// What leading blanks and digits spell, from an oracle of its own: exact up
// to 15 significant digits, the longest wait beyond.
double digitsValue(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  while (i < value.size() && value[i] == '0') ++i;
  std::string digits;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') digits += value[i++];
  if (digits.empty()) return 0;
  return digits.size() > 15 ? kPKFLongestRetryAfterSeconds : std::stod(digits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value = pk_fuzz::text(data, size);
  const Date now{kReadingDay};
  const double seconds = PKFRetryAfterSeconds(value, now);
  PK_FUZZ_CHECK(std::isfinite(seconds), "a wait that is no number");
  PK_FUZZ_CHECK(seconds >= 0 && seconds <= kPKFLongestRetryAfterSeconds, "a wait out of its bounds");
  if (const auto date = parseHTTPDate(value, now)) {
    const double expected = std::clamp(date->secondsSince1970 - kReadingDay, 0.0, kPKFLongestRetryAfterSeconds);
    PK_FUZZ_CHECK(seconds == expected, "an HTTP date read as another wait");
    if (parseIMFFixdate(value)) {
      PK_FUZZ_CHECK(PKFRetryAfterSeconds(value, Date{kReadingDay + 3600}) <= seconds,
                    "a later now asks for a longer wait");
    }
  } else {
    PK_FUZZ_CHECK(seconds == digitsValue(value), "a number of seconds read as another wait");
  }
  return 0;
}
