// Date-times (RFC 3339) and durations ("1.5s").

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "rest_client/BNXAssertionFailure.h"
#include "rest_client/BNXDateTime.h"
#include "rest_client/BNXDuration.h"

namespace {
// Checks how date-times and durations are read, written, compared and edited, mostly through
// tables whose rows pair an input with its required outcome. Date-times go from text, a date or
// components into fields, then back to text and to seconds since 1970; durations go from text or
// numbers into a pair of seconds and nanos. The date-time table is lenient and expects an object
// even for odd text, while a duration that breaks a rule is refused. Many date rows are written as
// this midnight plus a number of seconds.
constexpr std::int64_t kJan2_2019 = 1546387200;  // 2019-01-02T00:00:00Z
}

TEST(BNXDateTimeTest, ReadAndWriteTable) {
  struct Case {
    const char* text;
    // The written text is normalised: milliseconds take three digits and vanish when zero, so .5
    // becomes .500 and .000 is dropped. Z and an explicit zero offset stay distinct, which is why
    // -00:00 comes back as +00:00. An offset that cannot be read, as in +-05:00, leaves plain Z.
    const char* written;
    // The offset is subtracted to reach UTC: 10:20:30.5+05:30 is 04:50:30.5, the first row's 4 *
    // 3600 + 50 * 60 + 30.5. 37230 is 10:20:30 in seconds. A date without a time counts as noon
    // UTC.
    double seconds;  // expected date(), tolerance 1 ms
  } cases[] = {
      {"2019-01-02T10:20:30.5+05:30", "2019-01-02T10:20:30.500+05:30", kJan2_2019 + 4 * 3600 + 50 * 60 + 30.5},
      {"2019-01-02t10:20:30z", "2019-01-02T10:20:30Z", kJan2_2019 + 37230.0},
      {"2019-01-02 10:20:30", "2019-01-02T10:20:30Z", kJan2_2019 + 37230.0},
      {"2019--01--02TT10::20::30Z", "2019-01-02T10:20:30Z", kJan2_2019 + 37230.0},
      {"2019-01-02T10:20:30.000Z", "2019-01-02T10:20:30Z", kJan2_2019 + 37230.0},
      {"2019-01-02T10:20:30.1234Z", "2019-01-02T10:20:30.123Z", kJan2_2019 + 37230.123},
      {"2019-01-02T10:20:30.0005Z", "2019-01-02T10:20:30.001Z", kJan2_2019 + 37230.001},
      {"2019-01-02", "2019-01-02", kJan2_2019 + 12 * 3600.0},
      {"2019-01-02T10:20:30-01:30", "2019-01-02T10:20:30-01:30", kJan2_2019 + 37230.0 + 5400},
      {"2019-01-02T10:20:30-00:00", "2019-01-02T10:20:30+00:00", kJan2_2019 + 37230.0},
      {"2019-01-02T10:20:30+-05:00", "2019-01-02T10:20:30Z", kJan2_2019 + 37230.0},
      {"2019-01-02T10:20:30Zjunk", "2019-01-02T10:20:30Z", kJan2_2019 + 37230.0},
      // A fraction rounding to a whole second carries into the seconds.
      {"2019-12-31T23:59:59.9996Z", "2020-01-01T00:00:00Z", 1577836800.0},
      {"2019-12-31T23:59:59.9996+01:00", "2020-01-01T00:00:00+01:00", 1577836800.0 - 3600},
      {"1969-12-31T23:59:59.250Z", "1969-12-31T23:59:59.250Z", -0.75},
      {"2020-02-29T12:00:00Z", "2020-02-29T12:00:00Z", 1582977600.0},
  };
  for (const auto& c : cases) {
    auto dt = BNXDateTime::dateTimeWithRFC3339String(c.text);
    EXPECT_EQ(dt->RFC3339String(), c.written) << c.text;
    EXPECT_NEAR(dt->date().secondsSince1970, c.seconds, 1e-3) << c.text;
    // What is written reads back as the same instant.
    EXPECT_NEAR(BNXDateTime::dateTimeWithRFC3339String(dt->RFC3339String())->date().secondsSince1970, c.seconds, 1e-3);
  }
  auto offset = BNXDateTime::dateTimeWithRFC3339String("2019-01-02T10:20:30.5+05:30");
  // Components are in UTC with the offset kept beside them in minutes: 10:20 less 330 minutes is
  // 4:50.
  EXPECT_EQ(offset->dateComponents().hour, 4);
  EXPECT_EQ(offset->dateComponents().minute, 50);
  EXPECT_EQ(offset->milliseconds(), 500);
  EXPECT_EQ(offset->offsetMinutes(), 330);
  EXPECT_FALSE(BNXDateTime::dateTimeWithRFC3339String("2019-01-02")->hasTime());

  // Empty text still yields an object, with default components and no time, rather than null.
  auto empty = BNXDateTime::dateTimeWithRFC3339String("");
  EXPECT_EQ(empty->dateComponents(), BNXDateComponents{});
  EXPECT_FALSE(empty->hasTime());
}

TEST(BNXDateTimeTest, FromDates) {
  struct Case {
    // The second is rounded down before milliseconds are taken, so -0.5 is second -1 plus 500 ms.
    // -1.0004 is second -2 plus 999.6 ms, which rounds to 1000 and carries into second -1,
    // 23:59:59.
    double seconds;
    const char* written;
  } cases[] = {
      {kJan2_2019 + 37230.0, "2019-01-02T10:20:30Z"},
      {kJan2_2019 + 37230.25, "2019-01-02T10:20:30.250Z"},
      // Before 1970 the whole second is the earlier one.
      {-0.5, "1969-12-31T23:59:59.500Z"},
      {-1.0004, "1969-12-31T23:59:59Z"},
      {kJan2_2019 + 0.9996, "2019-01-02T00:00:01Z"},
      {-62135596800.0, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto dt = BNXDateTime::dateTimeWithDate(platform::Date{c.seconds});
    EXPECT_EQ(dt->RFC3339String(), c.written) << c.seconds;
    // Rounding to whole milliseconds moves a date by up to 0.5 ms, so the tolerance sits just
    // above that.
    EXPECT_NEAR(dt->date().secondsSince1970, c.seconds, 6e-4) << c.seconds;
  }
  // 80000 seconds into the day is 22:13:20, but only the day survives.
  auto allDay = BNXDateTime::dateTimeForAllDayWithDate(platform::Date{kJan2_2019 + 80000.0});
  EXPECT_EQ(allDay->RFC3339String(), "2019-01-02");
  EXPECT_EQ(allDay->date().secondsSince1970, kJan2_2019 + 12 * 3600.0);
  EXPECT_EQ(BNXDateTime::dateTimeWithDate(platform::Date{kJan2_2019 + 0.0}, -90)->RFC3339String(),
            "2019-01-01T22:30:00-01:30");
  // An offset of 0 that is passed in gives +00:00; leaving the argument out gives Z.
  EXPECT_EQ(BNXDateTime::dateTimeWithDate(platform::Date{kJan2_2019 + 0.0}, 0)->RFC3339String(),
            "2019-01-02T00:00:00+00:00");
  BNXDateComponents c{2019, 14, 1, 0, 0, 0};  // month 14 rolls into the next year
  EXPECT_EQ(BNXDateTime::dateTimeWithDateComponents(c)->RFC3339String(), "2020-02-01T00:00:00Z");
}

TEST(BNXDateTimeTest, SettingFieldsRecomputesTheText) {
  auto dt = BNXDateTime::dateTimeWithRFC3339String("2019-01-02T10:20:30Z");
  // Reading the text before the setters run means that a text remembered from this call would show
  // up as stale below.
  EXPECT_EQ(dt->RFC3339String(), "2019-01-02T10:20:30Z");
  // A new offset keeps the instant and shifts the local time shown.
  dt->setOffsetMinutes(60);
  EXPECT_EQ(dt->RFC3339String(), "2019-01-02T11:20:30+01:00");
  dt->setMilliseconds(7);
  EXPECT_EQ(dt->RFC3339String(), "2019-01-02T11:20:30.007+01:00");
  dt->setHasTime(false);
  EXPECT_EQ(dt->RFC3339String(), "2019-01-02");
  // Turning the time off discarded it: what returns is midnight UTC without the 7 ms, shown as
  // 01:00 because the 60 minute offset was kept.
  dt->setHasTime(true);
  EXPECT_EQ(dt->RFC3339String(), "2019-01-02T01:00:00+01:00");
}

TEST(BNXDateTimeTest, EqualityAndHash) {
  auto z = BNXDateTime::dateTimeWithRFC3339String("2019-01-02T10:00:00Z");
  auto zero = BNXDateTime::dateTimeWithRFC3339String("2019-01-02T10:00:00+00:00");
  auto same = BNXDateTime::dateTimeWithRFC3339String("2019-01-02 10:00:00z");
  // The instant is the same, but having no offset and having a zero offset are different values.
  EXPECT_FALSE(z->isEqual(*zero));
  EXPECT_TRUE(z->isEqual(*same));
  EXPECT_EQ(z->hash(), same->hash());
  EXPECT_FALSE(z->isEqual(*BNXDateTime::dateTimeWithRFC3339String("2019-01-02T10:00:00.001Z")));
  EXPECT_NE(z->description().find(": {2019-01-02T10:00:00Z}"), std::string::npos);
}

TEST(BNXDurationTest, AcceptAndRefuseTable) {
  struct Case {
    const char* text;
    bool accepted;
    std::int64_t seconds;
    // Nanos carry the sign too: "-0.5s" has 0 seconds, so only the nanos show that it is negative.
    // A fraction needs one to nine digits, with a digit before the point.
    std::int32_t nanos;
  } cases[] = {
      {"1.5s", true, 1, 500000000},
      {"-0.5s", true, 0, -500000000},
      {"5s", true, 5, 0},
      {"0.000000001s", true, 0, 1},
      {"-12.123456789s", true, -12, -123456789},
      {"9223372036854775807s", true, INT64_MAX, 0},
      {"s", false, 0, 0},
      {"1", false, 0, 0},
      {"1.s", false, 0, 0},
      {".5s", false, 0, 0},
      {"1.1234567890s", false, 0, 0},
      {"1.5sx", false, 0, 0},
      {"--1s", false, 0, 0},
      {"-+1s", false, 0, 0},
      {"1 s", false, 0, 0},
      {"9223372036854775808s", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto d = BNXDuration::durationWithJSONString(c.text);
    ASSERT_EQ(static_cast<bool>(d), c.accepted) << c.text;
    if (!d) continue;
    EXPECT_EQ(d->seconds(), c.seconds) << c.text;
    EXPECT_EQ(d->nanos(), c.nanos) << c.text;
    // The accepted text is kept as it was, so "1.5s" is not rewritten as "1.500s".
    EXPECT_EQ(d->jsonString(), c.text);
  }
}

TEST(BNXDurationTest, NumbersAndTexts) {
  struct Case {
    std::int64_t seconds;
    std::int32_t nanos;
    // Text made from numbers has three, six or nine fraction digits, the fewest that lose nothing:
    // 1000 nanos need six. Refused are pairs of opposite sign and nanos of a whole second or more.
    const char* text;  // nullptr: refused
  } cases[] = {
      {5, 0, "5.000s"},
      {0, 0, "0.000s"},
      {1, 1000, "1.000001s"},
      {-2, -250000000, "-2.250s"},
      {0, -1, "-0.000000001s"},
      {INT64_MIN, 0, "-9223372036854775808.000s"},
      {1, -1, nullptr},
      {-1, 1, nullptr},
      {0, 1000000000, nullptr},
      {0, -1000000000, nullptr},
  };
  for (const auto& c : cases) {
    auto d = BNXDuration::durationWithSeconds(c.seconds, c.nanos);
    ASSERT_EQ(static_cast<bool>(d), c.text != nullptr) << c.seconds << " " << c.nanos;
    if (d) {
      EXPECT_EQ(d->jsonString(), c.text);
    }
  }
  EXPECT_EQ(BNXDuration().jsonString(), "0.000s");
  // The constructor throws for the pairs that the factory above answers with null.
  EXPECT_THROW(BNXDuration(1, -1), BNXAssertionFailure);
  EXPECT_THROW(BNXDuration(0, 1000000000), BNXAssertionFailure);

  // The split goes toward zero, giving -1 and -250000000. Rounding down would give -2 and
  // +750000000, a pair of opposite signs.
  auto interval = BNXDuration::durationWithTimeInterval(-1.25);
  ASSERT_TRUE(interval);
  EXPECT_EQ(interval->seconds(), -1);
  EXPECT_EQ(interval->nanos(), -250000000);
  EXPECT_DOUBLE_EQ(interval->timeInterval(), -1.25);
  EXPECT_FALSE(BNXDuration::durationWithTimeInterval(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(BNXDuration::durationWithTimeInterval(std::numeric_limits<double>::infinity()));
  // 1e19 is finite but beyond the int64 range, which ends near 9.22e18.
  EXPECT_FALSE(BNXDuration::durationWithTimeInterval(1e19));
}

TEST(BNXDurationTest, EqualityIgnoresTheText) {
  auto a = BNXDuration::durationWithJSONString("1.5s");
  auto b = BNXDuration::durationWithJSONString("1.500s");
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_EQ(a->jsonString(), "1.5s");
  EXPECT_EQ(b->jsonString(), "1.500s");
  EXPECT_FALSE(a->isEqual(*BNXDuration::durationWithJSONString("1.6s")));
}
