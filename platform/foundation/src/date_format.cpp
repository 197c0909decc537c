/*
 * Formats a date by a pattern of letter fields, quoted text and literal characters. formatDate
 * picks the offset from UTC and hands over to formatDateWithOffset, which splits the shifted
 * instant into calendar fields once and then walks the pattern from left to right. Each run of one
 * letter becomes one field whose length selects its form. Month and weekday names come from fixed
 * tables, so the locale plays no part. Unknown letters and unclosed quotes throw
 * std::invalid_argument.
 */
#include "platform/foundation/date_format.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/foundation/civil_time.h"

namespace platform {
namespace {

struct Broken {
  std::int64_t year;
  int month, day, weekday, hour, minute, second;
  std::int64_t micros;  // within the second
};

// Adds the offset before splitting, so the fields read as local time. Floor division keeps the
// parts non-negative before 1970: -0.5 s at offset 0 becomes second -1 plus 500000 micros, that is
// 23:59:59.5 on the day before.
Broken breakDown(Date date, int offsetSeconds) {
  const auto totalMicros = static_cast<std::int64_t>(std::llround(date.secondsSince1970 * 1e6)) +
                           std::int64_t{offsetSeconds} * 1000000;
  const std::int64_t seconds = civil::floorDiv(totalMicros, 1000000);
  const std::int64_t days = civil::floorDiv(seconds, 86400);
  const std::int64_t inDay = seconds - days * 86400;
  const auto ymd = civil::civilFromDays(days);
  return {ymd.year,
          ymd.month,
          ymd.day,
          civil::weekdayFromDays(days),
          static_cast<int>(inDay / 3600),
          static_cast<int>(inDay / 60 % 60),
          static_cast<int>(inDay % 60),
          totalMicros - seconds * 1000000};
}

// The sign does not count towards the width: -5 at width 2 gives "-05". Longer numbers are never
// cut.
std::string padded(std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

// "+hh", "+hhmm" or "+hh:mm" forms of an offset; minutes only when
// `minutesAlways` or not whole hours.
std::string offsetText(int offsetSeconds, bool colon, bool minutesAlways) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  // Works on the magnitude, since the sign is already taken; odd seconds are dropped. 19800 gives
  // 330 minutes, so "+0530", or "+05:30" with the colon.
  const int total = std::abs(offsetSeconds) / 60;
  std::string out(1, sign);
  out += padded(total / 60, 2);
  if (minutesAlways || total % 60 != 0) {
    if (colon) out += ':';
    out += padded(total % 60, 2);
  }
  return out;
}

// 19800 gives "GMT+5:30" in the short form and "GMT+05:30" in the long one; zero is plain "GMT" in
// both.
std::string gmtText(int offsetSeconds, bool longForm) {
  if (offsetSeconds == 0) return "GMT";
  const int total = std::abs(offsetSeconds) / 60;
  std::string out = offsetSeconds < 0 ? "GMT-" : "GMT+";
  if (longForm) return out + padded(total / 60, 2) + ":" + padded(total % 60, 2);
  out += std::to_string(total / 60);
  if (total % 60 != 0) out += ":" + padded(total % 60, 2);
  return out;
}

[[noreturn]] void refuse(std::string_view pattern, char letter) {
  throw std::invalid_argument("unsupported date pattern field '" + std::string(1, letter) + "' in \"" +
                              std::string(pattern) + "\"");
}

std::string field(char letter, std::size_t n, const Broken& t, int offset, std::string_view pattern) {
  switch (letter) {
    case 'y':
      // Only "yy" shortens the year. The added 100 keeps the remainder non-negative: 1994 gives
      // "94", year -1 gives "99".
      return n == 2 ? padded(((t.year % 100) + 100) % 100, 2) : padded(t.year, n);
    case 'M':
      if (n == 3) return civil::kShortMonths[t.month - 1];
      if (n == 4) return civil::kLongMonths[t.month - 1];
      if (n == 5) return std::string(1, civil::kLongMonths[t.month - 1][0]);
      return padded(t.month, n);
    case 'd':
      return padded(t.day, n);
    case 'E':
      if (n == 4) return civil::kLongWeekdays[t.weekday];
      if (n == 5) return std::string(1, civil::kLongWeekdays[t.weekday][0]);
      return civil::kShortWeekdays[t.weekday];
    case 'H':
      return padded(t.hour, n);
    case 'h':
      // Hours 0 and 12 both show as 12, and 13 shows as 1.
      return padded(t.hour % 12 == 0 ? 12 : t.hour % 12, n);
    case 'm':
      return padded(t.minute, n);
    case 's':
      return padded(t.second, n);
    case 'S': {  // the fraction's first n digits, truncated
      // Padding to six digits first keeps the leading zeros: 1234 micros is "001234", so "SSS"
      // gives "001" and eight letters give "00123400".
      std::string digits = padded(t.micros, 6);
      if (n <= 6) return digits.substr(0, n);
      return digits + std::string(n - 6, '0');
    }
    case 'a':
      return t.hour < 12 ? "AM" : "PM";
    case 'Z':
      if (n <= 3) return offsetText(offset, false, true);
      if (n == 4) return gmtText(offset, true);
      return offset == 0 ? "Z" : offsetText(offset, true, true);
    case 'X':
      // "X" writes a zero offset as "Z", while "x" below writes it as "+00", "+0000" or "+00:00".
      if (offset == 0) return "Z";
      return offsetText(offset, n >= 3, n >= 2);
    case 'x':
      return offsetText(offset, n >= 3, n >= 2);
    case 'z':
      return gmtText(offset, n >= 4);
    default:
      refuse(pattern, letter);
  }
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string formatDateWithOffset(Date date, std::string_view pattern, int offsetSeconds) {
  const Broken t = breakDown(date, offsetSeconds);
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\'') {
      // Two quotes in a row stand for one quote character, outside quoted text as well as inside
      // it: 'o''clock' comes out as o'clock.
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      while (true) {
        if (j >= pattern.size()) throw std::invalid_argument("unterminated quote in date pattern \"" + std::string(pattern) + "\"");
        if (pattern[j] == '\'') {
          if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
            out += '\'';
            j += 2;
            continue;
          }
          break;
        }
        out += pattern[j++];
      }
      // j stands on the closing quote here, so scanning resumes just after it.
      i = j + 1;
    } else if (isLetter(c)) {
      std::size_t n = 1;
      while (i + n < pattern.size() && pattern[i + n] == c) ++n;
      // The whole run is one field, so "yyyyMMdd" splits into three without separators.
      out += field(c, n, t, offsetSeconds, pattern);
      i += n;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string formatDate(Date date, std::string_view pattern, bool utc) {
  int offset = 0;
  if (!utc) {
    // Rounds down, so that a fraction before 1970 stays in its own second. The offset is the one
    // in force at this instant, daylight saving included; if the lookup fails it stays 0 and the
    // result is in UTC.
    const auto seconds = static_cast<std::time_t>(std::floor(date.secondsSince1970));
    std::tm local{};
    if (localtime_r(&seconds, &local) != nullptr) offset = static_cast<int>(local.tm_gmtoff);
  }
  return formatDateWithOffset(date, pattern, offset);
}

}  // namespace platform
