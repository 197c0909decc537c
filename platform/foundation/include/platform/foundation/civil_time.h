#pragma once
// Conversions between days since 1970-01-01 and proleptic Gregorian dates
// (H. Hinnant's algorithms), without the C library's time zone state. Pure
// functions, safe from any thread; the one place the system does calendar
// arithmetic, so every date parser and formatter agrees on it.

#include <cstdint>

namespace platform::civil {

struct YearMonthDay {
  std::int64_t year;
  int month;  // 1-12
  int day;    // 1-31
};

[[nodiscard]] std::int64_t daysFromCivil(std::int64_t year, int month, int day);
[[nodiscard]] YearMonthDay civilFromDays(std::int64_t days);
[[nodiscard]] int daysInMonth(std::int64_t year, int month);
// 0 = Sunday.
[[nodiscard]] int weekdayFromDays(std::int64_t days);
// Floor division, for negative times.
[[nodiscard]] std::int64_t floorDiv(std::int64_t a, std::int64_t b);

inline constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
inline constexpr const char* kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
inline constexpr const char* kShortWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr const char* kLongWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};

}  // namespace platform::civil
