/*
 * Reads the three date forms used in HTTP and writes the fixed-width one, converting between text
 * and seconds since 1970 in GMT. Each parser runs a Scanner over the text to fill Fields, then
 * toDate checks the ranges and does the arithmetic. Matching is strict: a wrong literal, a missing
 * digit or trailing text yields no date. The weekday must be a known name but isn't compared with
 * the date. Only the form with a two-digit year needs the current time, to pick its century.
 */
#include "platform/foundation/http_date.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/foundation/civil_time.h"

namespace platform {
namespace {

// A cursor over the text that consumes exact fields and literals.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool literal(std::string_view piece) {
    // Near the end substr returns less than asked, which compares unequal. A failed match consumes
    // nothing, so the caller can try another piece.
    if (text_.substr(0, piece.size()) != piece) return false;
    text_.remove_prefix(piece.size());
    return true;
  }
  // Exactly `count` digits.
  bool digits(std::size_t count, int& out) {
    if (text_.size() < count) return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (text_[i] < '0' || text_[i] > '9') return false;
      v = v * 10 + (text_[i] - '0');
    }
    // Reached only when all count characters were digits: "7:" read as two digits fails and leaves
    // both the text and out as they were.
    text_.remove_prefix(count);
    out = v;
    return true;
  }
  // One of the names; its index.
  template <std::size_t N>
  bool name(const char* const (&names)[N], int& out) {
    // The first name that matches wins, so a table must not list a name ahead of a longer one that
    // begins with it.
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        out = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  [[nodiscard]] bool atEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

struct Fields {
  std::int64_t year = 0;
  int month = 0;  // 0-11
  int day = 0, hour = 0, minute = 0, second = 0;
};

bool timeOfDay(Scanner& s, Fields& f) {
  return s.digits(2, f.hour) && s.literal(":") && s.digits(2, f.minute) && s.literal(":") && s.digits(2, f.second);
}

std::optional<Date> toDate(const Fields& f) {
  // Fields counts months from 0, as name() does, and the civil functions from 1, hence the + 1.
  // The month is tested first so that daysInMonth gets only 1 to 12.
  if (f.month < 0 || f.month > 11 || f.day < 1 || f.day > civil::daysInMonth(f.year, f.month + 1)) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;  // 60: a leap second
  const std::int64_t days = civil::daysFromCivil(f.year, f.month + 1, f.day);
  // A leap second such as 23:59:60 comes to 86400 seconds into the day, the same instant as the
  // next midnight.
  return Date{static_cast<double>(days * 86400 + f.hour * 3600 + f.minute * 60 + f.second)};
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<Date> parseFixdate(std::string_view text) {
  Scanner s(text);
  Fields f;
  int weekday, year;
  // The chain stops at the first mismatch, and each step starts where the one before ended. It
  // accepts "Mon, 03 Feb 2020 10:20:30 GMT".
  if (s.name(civil::kShortWeekdays, weekday) && s.literal(", ") && s.digits(2, f.day) && s.literal(" ") &&
      s.name(civil::kShortMonths, f.month) && s.literal(" ") && s.digits(4, year) && s.literal(" ") &&
      timeOfDay(s, f) && s.literal(" GMT") && s.atEnd()) {
    f.year = year;
    return toDate(f);
  }
  return std::nullopt;
}

std::optional<Date> parseRFC850(std::string_view text, Date now) {
  Scanner s(text);
  Fields f;
  int weekday, year;
  if (!(s.name(civil::kLongWeekdays, weekday) && s.literal(", ") && s.digits(2, f.day) && s.literal("-") &&
        s.name(civil::kShortMonths, f.month) && s.literal("-") && s.digits(2, year) && s.literal(" ") &&
        timeOfDay(s, f) && s.literal(" GMT") && s.atEnd())) {
    return std::nullopt;
  }
  // RFC 9110: a two-digit year that would put the instant more than 50 years
  // after now means the most recent past year with those digits: the latest
  // century that keeps the instant within now + 50 years. Instants are
  // compared, not years: 31-Dec-76 read on 19 Dec 2026 is 1976.
  const auto seconds = static_cast<std::int64_t>(std::floor(now.secondsSince1970));
  const std::int64_t days = civil::floorDiv(seconds, 86400);
  const auto today = civil::civilFromDays(days);
  // The same day of the month and time of day, 50 years ahead: whole days for the shifted date
  // plus the seconds already passed today.
  const auto limit = static_cast<double>(civil::daysFromCivil(today.year + 50, today.month, today.day) * 86400 +
                                         (seconds - days * 86400));
  const std::int64_t thisCentury = civil::floorDiv(today.year, 100) * 100;
  // Latest century first, so the first hit is the wanted one. In June 2024 the limit falls in June
  // 2074: "30" rejects 2130 and takes 2030, while "99" rejects 2199 and 2099 and takes 1999.
  for (std::int64_t century : {thisCentury + 100, thisCentury, thisCentury - 100}) {
    f.year = century + year;
    auto date = toDate(f);  // none for 29 February of a year that is not leap: an earlier century may have it
    if (date && date->secondsSince1970 <= limit) return date;
  }
  // Reached when no century makes the fields valid, as with 31 April or hour 25.
  return std::nullopt;
}

std::optional<Date> parseAsctime(std::string_view text) {
  Scanner s(text);
  Fields f;
  int weekday, year;
  if (!(s.name(civil::kShortWeekdays, weekday) && s.literal(" ") && s.name(civil::kShortMonths, f.month) &&
        s.literal(" "))) {
    return std::nullopt;
  }
  // A one-digit day is padded with a second space, as in "Feb  3", and a two-digit day is not, as
  // in "Feb 13". The first space was consumed above.
  if (!(s.literal(" ") ? s.digits(1, f.day) : s.digits(2, f.day))) return std::nullopt;
  if (!(s.literal(" ") && timeOfDay(s, f) && s.literal(" ") && s.digits(4, year) && s.atEnd())) return std::nullopt;
  f.year = year;
  return toDate(f);
}

}  // namespace

std::optional<Date> parseIMFFixdate(std::string_view text) { return parseFixdate(trimmed(text)); }

std::optional<Date> parseHTTPDate(std::string_view text, Date now) {
  text = trimmed(text);
  // Each attempt scans its own view from the start, so a failed one leaves nothing behind for the
  // next.
  if (auto d = parseFixdate(text)) return d;
  if (auto d = parseRFC850(text, now)) return d;
  return parseAsctime(text);
}

std::optional<Date> parseHTTPDate(std::string_view text) { return parseHTTPDate(text, Date::now()); }

std::string formatHTTPDate(Date date) {
  const auto seconds = static_cast<std::int64_t>(std::floor(date.secondsSince1970));
  const std::int64_t days = civil::floorDiv(seconds, 86400);
  // Rounding down keeps this within 0 to 86399 before 1970 too: second -1 is day -1 with 86399
  // left, printed as 23:59:59.
  const std::int64_t inDay = seconds - days * 86400;
  const auto ymd = civil::civilFromDays(days);
  char buffer[64];
  // Names come from fixed tables, so the locale has no effect. An inDay of 37230 prints as
  // 10:20:30.
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04lld %02d:%02d:%02d GMT", civil::kShortWeekdays[civil::weekdayFromDays(days)],
                ymd.day, civil::kShortMonths[ymd.month - 1], static_cast<long long>(ymd.year),
                static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
  return buffer;
}

}  // namespace platform
