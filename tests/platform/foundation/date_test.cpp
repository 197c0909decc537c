/*
 * Checks reading and writing of HTTP dates, pattern-based date formatting, and the calendar
 * arithmetic between day numbers and civil dates. Most tests run tables of input and expected
 * result, with instants given as seconds since 1970. Parsing and formatting are also joined in a
 * round trip on the current time. Current time and time zone are passed in where a result would
 * otherwise depend on the machine; the one test of the local zone changes TZ for the whole process
 * and puts it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "platform/foundation/civil_time.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/http_date.h"

using platform::Date;

namespace {

constexpr double kRFCExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// The third form pads a one-digit day with a space, hence the two spaces before 6. The weekday is
// not held against the date: 16 November 1994 was a Wednesday, yet "Sun" is accepted. Spaces
// around the whole text are allowed.
TEST(HTTPDate, ParsesTheThreeForms) {
  const std::pair<const char*, double> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kRFCExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kRFCExample},
      {"Sun Nov  6 08:49:37 1994", kRFCExample},
      {"Sun Nov 16 08:49:37 1994", kRFCExample + 10 * 86400},
      {"  Thu, 01 Jan 1970 00:00:00 GMT ", 0},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"Wednesday, 31-Dec-69 23:59:59 GMT", 3155759999},  // "69" is 2069: less than 50 years ahead
  };
  for (const auto& [text, seconds] : cases) {
    const auto date = platform::parseHTTPDate(text);
    ASSERT_TRUE(date) << text;
    EXPECT_EQ(date->secondsSince1970, seconds) << text;
  }
  // This parser takes the first form alone and refuses the two that parseHTTPDate also reads.
  EXPECT_TRUE(platform::parseIMFFixdate("Sun, 06 Nov 1994 08:49:37 GMT"));
  EXPECT_FALSE(platform::parseIMFFixdate("Sunday, 06-Nov-94 08:49:37 GMT"));
  EXPECT_FALSE(platform::parseIMFFixdate("Sun Nov  6 08:49:37 1994"));
}

// Two-digit years: the latest year that keeps the instant within 50 years
// after the moment of reading (instants compared, not years).
TEST(HTTPDate, RFC850YearsAreReadWithinFiftyYearsOfNow) {
  constexpr double kDec19Noon2026 = 1797681600;  // 2026-12-19 12:00:00 UTC
  constexpr double kJun2099 = 4084300800;        // 2099-06-05 00:00:00 UTC
  struct Case {
    const char* text;
    double now;
    double expected;
  };
  // The second and third texts lie two seconds apart, on either side of the 50-year limit at
  // 12:00:00, so their results fall a century apart: one stays in 2076, the other drops to 1976.
  const Case cases[] = {
      {"Thursday, 31-Dec-76 00:00:00 GMT", kDec19Noon2026, 220838400},       // 2076 would be 50 years and 12 days ahead
      {"Saturday, 19-Dec-76 11:59:59 GMT", kDec19Noon2026, 3375604799},      // just under 50 years ahead: 2076
      {"Saturday, 19-Dec-76 12:00:01 GMT", kDec19Noon2026, 219844801},       // just over: 1976
      {"Sunday, 06-Nov-94 08:49:37 GMT", kDec19Noon2026, kRFCExample},
      {"Friday, 01-Jan-00 00:00:00 GMT", kJun2099, 4102444800},              // 2100, half a year ahead
      {"Tuesday, 29-Feb-00 00:00:00 GMT", kJun2099, 951782400},              // 2100 has no 29 February: 2000
  };
  for (const auto& c : cases) {
    // Passing the moment of reading keeps these results the same whatever the real clock says.
    const auto date = platform::parseHTTPDate(c.text, Date{c.now});
    ASSERT_TRUE(date) << c.text;
    EXPECT_EQ(date->secondsSince1970, c.expected) << c.text;
  }
}

// Near misses of the accepted forms: a one-digit day without padding, a zone other than GMT,
// trailing text, lower case, days that the month lacks, hour 24, and a year with the wrong number
// of digits for its form.
TEST(HTTPDate, RefusesEverythingElse) {
  const char* cases[] = {
      "",
      "120",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 GMT junk",
      "sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 31 Feb 1994 08:49:37 GMT",
      "Sun, 29 Feb 2023 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Xyz 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(platform::parseHTTPDate(text)) << text;
  }
}

TEST(HTTPDate, FormatsIMFFixdate) {
  // Fractions are dropped, not rounded: 37.9 seconds prints as 37.
  EXPECT_EQ(platform::formatHTTPDate(Date{kRFCExample + 0.9}), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(platform::formatHTTPDate(Date{0}), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(platform::formatHTTPDate(Date{-1}), "Wed, 31 Dec 1969 23:59:59 GMT");
  // The format holds whole seconds, so without the floor the round trip would lose the fraction
  // and the comparison would fail.
  const Date now{std::floor(Date::now().secondsSince1970)};
  EXPECT_EQ(platform::parseHTTPDate(platform::formatHTTPDate(now)), now);
}

constexpr double kDec17 = 1734444300.123;  // 2024-12-17 14:05:00.123 UTC, a Tuesday
constexpr double kJan5 = 1704413229;       // 2024-01-05 00:07:09 UTC, a Friday

TEST(DateFormat, FixedPatterns) {
  struct Case {
    double seconds;
    const char* pattern;
    int offset;
    const char* expected;
  };
  // Offsets are seconds east of UTC: -28800 is eight hours west, so 14:05 becomes 06:05, and -3600
  // moves 00:07 on 5 January to 23 on the 4th. Quoted text is copied as it stands, and a doubled
  // quote gives one quote. Fractions are cut, so 0.9999 prints 00.999, while -0.5 falls in the
  // second before 1970 with .500 left over.
  const Case cases[] = {
      {kDec17, "yyyy-MM-dd'T'HH:mm:ss.SSSZ", 0, "2024-12-17T14:05:00.123+0000"},
      {kDec17, "yyyy-MM-dd'T'HH:mm:ss.SSSZ", -28800, "2024-12-17T06:05:00.123-0800"},
      {kDec17, "MMM dd hh:mma", 0, "Dec 17 02:05PM"},
      {kDec17, "M-dd_hh-mm-ssa", 0, "12-17_02-05-00PM"},
      {kJan5, "M-dd_hh-mm-ssa", 0, "1-05_12-07-09AM"},
      {kJan5, "MMMM d, y h:m:s a", 0, "January 5, 2024 12:7:9 AM"},
      {kDec17, "EEE',' dd MMM yyyy HH':'mm':'ss z", 0, "Tue, 17 Dec 2024 14:05:00 GMT"},
      {kJan5, "EEEE yy", 0, "Friday 24"},
      {kDec17, "HH:mm:ssXXX", 19800, "19:35:00+05:30"},
      {kDec17, "HH:mm:ssXXX", 0, "14:05:00Z"},
      {kDec17, "HH:mm:ssZZZZZ", -3600, "13:05:00-01:00"},
      {kDec17, "X XX xxx zzzz z", 19800, "+0530 +0530 +05:30 GMT+05:30 GMT+5:30"},
      {kDec17, "X z", 3600, "+01 GMT+1"},
      {kDec17, "S SS SSSS", 0, "1 12 1230"},
      {kDec17, "''h'' 'o''clock'", 0, "'2' o'clock"},
      {kDec17, "dd/MM -- HH", 7200, "17/12 -- 16"},
      {kJan5, "yyyy-MM-dd HH", -3600, "2024-01-04 23"},
      {1.123, "ss.SSS", 0, "01.123"},
      {0.9999, "ss.SSS", 0, "00.999"},
      {-0.5, "yyyy-MM-dd HH:mm:ss.SSS", 0, "1969-12-31 23:59:59.500"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::formatDateWithOffset(Date{c.seconds}, c.pattern, c.offset), c.expected) << c.pattern;
  }
  EXPECT_EQ(platform::formatDate(Date{kDec17}, "HH:mm Z", true), "14:05 +0000");
}

TEST(DateFormat, LocalZoneAndBadPatterns) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may change or release the storage that getenv pointed to.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TZ", "XYZ-3", 1);  // POSIX rule: three hours east of UTC, no daylight time
  tzset();
  EXPECT_EQ(platform::formatDate(Date{kDec17}, "HH:mm Z", false), "17:05 +0300");
  // A variable that was not set is removed again, since an empty TZ does not mean the same as
  // none.
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // The C library must read TZ again here, or later tests in this process would keep the
  // three-hour zone. The check above is an EXPECT so that a failure still reaches this restore.
  tzset();
  // An unknown pattern letter and a quote left open both throw instead of printing something
  // partial.
  EXPECT_THROW((void)platform::formatDate(Date{0}, "yyyy-qq", true), std::invalid_argument);
  EXPECT_THROW((void)platform::formatDate(Date{0}, "'open", true), std::invalid_argument);
}

TEST(CivilTime, DaysAndDatesRoundTripAcrossEraAndLeapEdges) {
  namespace civil = platform::civil;
  struct Case {
    std::int64_t days;
    std::int64_t year;
    int month, day, weekday;
  };
  // Weekdays count from Sunday as 0, so day 0, a Thursday, gives 4. Day -719468 is 1 March of year
  // 0 and the day before it is 29 February, so year 0 counts as a leap year.
  const Case cases[] = {
      {0, 1970, 1, 1, 4},           {-1, 1969, 12, 31, 3},      {11016, 2000, 2, 29, 2},
      {19782, 2024, 2, 29, 4},      {-719468, 0, 3, 1, 3},      {-719469, 0, 2, 29, 2},
      {-141427, 1582, 10, 15, 5},   {2932896, 9999, 12, 31, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(civil::daysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    const auto ymd = civil::civilFromDays(c.days);
    EXPECT_EQ(ymd.year, c.year) << c.days;
    EXPECT_EQ(ymd.month, c.month) << c.days;
    EXPECT_EQ(ymd.day, c.day) << c.days;
    EXPECT_EQ(civil::weekdayFromDays(c.days), c.weekday) << c.days;
  }
  EXPECT_EQ(civil::daysInMonth(1900, 2), 28);
  EXPECT_EQ(civil::daysInMonth(2000, 2), 29);
  EXPECT_EQ(civil::daysInMonth(2023, 2), 28);
  EXPECT_EQ(civil::daysInMonth(2024, 4), 30);
  // Plain C++ division rounds towards zero and would put second -1 on day 0; rounding down puts it
  // on day -1, which is 31 December 1969.
  EXPECT_EQ(civil::floorDiv(-1, 86400), -1);
  EXPECT_EQ(civil::floorDiv(86400, 86400), 1);
  EXPECT_EQ(civil::floorDiv(-86400, 86400), -1);
}

}  // namespace
