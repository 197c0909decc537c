// The "Retry-After" value as the fetcher waits on it: seconds or an HTTP
// date, never a negative wait, never one that is no number.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "PKFSessionFetcherRetryAfter.h"
#include "platform/foundation/http_date.h"

namespace {

// 19 December 2026, 07:00:00 UTC.
constexpr platform::Date kNow{1797663600};

TEST(RetryAfter, SecondsAndDatesReadAsTheWaitFromNow) {
  struct Case {
    std::string value;
    double seconds;
  } cases[] = {
      {"120", 120},
      {"  5", 5},
      {"\t7 ", 7},
      {"30abc", 30},
      {"0", 0},
      {"", 0},
      {"soon", 0},
      {"-5", 0},
      {"1.5", 1},
      {platform::formatHTTPDate(platform::Date{kNow.secondsSince1970 + 90}), 90},
      {"Saturday, 19-Dec-26 07:01:00 GMT", 60},  // two-digit year read from the fetcher's own clock
      {"Sat Dec 19 07:00:30 2026", 30},
      {platform::formatHTTPDate(platform::Date{kNow.secondsSince1970 - 90}), 0},
      // A number of any length still gives a wait the timer can take.
      {std::string(400, '9'), kPKFLongestRetryAfterSeconds},
      {"99999999999999999999", kPKFLongestRetryAfterSeconds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.value.substr(0, 40) + "\"");
    const double seconds = PKFRetryAfterSeconds(c.value, kNow);
    EXPECT_TRUE(std::isfinite(seconds));
    EXPECT_EQ(seconds, c.seconds);
  }
}

}  // namespace
