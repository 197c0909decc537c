/*
 * Converts between RFC 3339 text, instants and calendar fields. A value parsed from text or made
 * from an instant is stored as UTC fields plus milliseconds, with the offset kept apart and
 * applied again when text is produced. Fields can be undefined, which is how a date without a time
 * is represented. The instant and the text are computed on demand and cached, so every setter must
 * call invalidate() after changing a field.
 */
#include "rest_client/BNXDateTime.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/foundation/civil_time.h"
#include "rest_client/BNXUtilities.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

using platform::civil::floorDiv;

std::int64_t orDefault(std::int64_t v, std::int64_t fallback) {
  return v == BNXDateComponents::kUndefined ? fallback : v;
}

// Keeps the calendar arithmetic of absurd fields (a 20-digit year) from
// overflowing; such values name no real instant anyway.
std::int64_t bounded(std::int64_t v, std::int64_t limit) { return std::clamp(v, -limit, limit); }

// A forward-only reader of the text, skipping nothing.
class Scanner {
 public:
  // Holds a view, so the text must outlive the scanner. Each read moves the position on success
  // and leaves it alone on failure.
  explicit Scanner(std::string_view text) : text_(text) {}

  // An optionally signed integer; clamps at the 64-bit bounds.
  bool integer(std::int64_t& out) {
    std::size_t p = pos_;
    bool negative = false;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) negative = text_[p++] == '-';
    std::size_t start = p;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
      unsigned digit = static_cast<unsigned>(text_[p++] - '0');
      // Tests before multiplying, so the product cannot wrap: 18446744073709551615 still fits,
      // while a last digit of 6 sets the flag. The remaining digits are consumed either way.
      if (magnitude > (UINT64_MAX - digit) / 10) overflow = true; else magnitude = magnitude * 10 + digit;
    }
    // A sign with no digit after it is not a number, and the sign stays unread.
    if (p == start) return false;
    pos_ = p;
    if (negative) {
      // The lower bound has a magnitude one larger than the upper, so 2^63 is allowed here.
      // Negating as unsigned avoids signed overflow.
      out = (overflow || magnitude > 9223372036854775808ULL) ? INT64_MIN : static_cast<std::int64_t>(0 - magnitude);
    } else {
      out = (overflow || magnitude > static_cast<std::uint64_t>(INT64_MAX)) ? INT64_MAX : static_cast<std::int64_t>(magnitude);
    }
    return true;
  }

  // One or more characters of `set`; the run read goes to `run`.
  bool runOf(std::string_view set, std::string_view* run = nullptr) {
    std::size_t p = pos_;
    while (p < text_.size() && set.find(text_[p]) != std::string_view::npos) ++p;
    // Takes the whole run, so repeated separators count as one: in "2024--05" both dashes go and
    // the month reads as 5, not -5.
    if (p == pos_) return false;
    if (run) *run = text_.substr(pos_, p - pos_);
    pos_ = p;
    return true;
  }

  // A decimal number: whole part and the fraction as milliseconds rounded to
  // the nearest (halves away from zero), read exactly from the digits.
  bool decimalSeconds(std::int64_t& whole, std::int64_t& millis) {
    std::size_t p = pos_;
    bool negative = false;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) negative = text_[p++] == '-';
    std::int64_t w = 0;
    std::size_t digits = 0;
    while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
      // Once the value reaches this limit, further digits are consumed without changing it, which
      // prevents overflow.
      if (w < INT64_MAX / 10) w = w * 10 + (text_[p] - '0');
      ++p;
      ++digits;
    }
    std::int64_t ms = 0;
    if (p < text_.size() && text_[p] == '.') {
      std::size_t q = p + 1;
      std::size_t fractionDigits = 0;
      bool roundUp = false;
      while (q < text_.size() && text_[q] >= '0' && text_[q] <= '9') {
        if (fractionDigits < 3) ms = ms * 10 + (text_[q] - '0');
        else if (fractionDigits == 3) roundUp = text_[q] >= '5';
        ++q;
        ++fractionDigits;
      }
      // Pads short fractions to three digits: ".5" gives 5, then 500. A long one such as ".9996"
      // gives 999 and rounds up to 1000, which the caller must carry.
      for (std::size_t i = fractionDigits; i < 3; ++i) ms *= 10;
      if (roundUp) ++ms;
      // A lone "." has no digits on either side and is rejected below, while "5." is accepted with
      // its dot.
      if (digits > 0 || fractionDigits > 0) {
        p = q;
        digits += fractionDigits;
      }
    }
    if (digits == 0) return false;
    pos_ = p;
    whole = negative ? -w : w;
    // The sign goes on both parts, because "-0.5" has a whole part of 0 that cannot carry it.
    millis = negative ? -ms : ms;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Carries milliseconds outside 0...999 into the seconds, so that no text or
// date is off by a second (a fraction that rounds to 1000 ms, a negative one).
void normalizeMilliseconds(BNXDateComponents& c, std::int64_t& ms) {
  if (ms >= 0 && ms < 1000) return;
  // Without a seconds field there is nothing to carry into, so the milliseconds are clamped
  // instead.
  if (c.second == BNXDateComponents::kUndefined) {
    ms = std::clamp<std::int64_t>(ms, 0, 999);
    return;
  }
  // Floor division keeps the remainder non-negative: -500 ms carries -1 second and leaves 500, and
  // 1000 ms carries 1 and leaves 0.
  std::int64_t carry = floorDiv(ms, 1000);
  ms -= carry * 1000;
  c = BNXDateComponents::fromSecondsSince1970(c.secondsSince1970() + carry);
}

}  // namespace

std::int64_t BNXDateComponents::secondsSince1970() const {
  // A year at this limit gives roughly 3.2e16 seconds, far below the 64-bit maximum, so the sums
  // below cannot overflow.
  constexpr std::int64_t kLimit = 1'000'000'000;
  std::int64_t y = bounded(orDefault(year, 1), kLimit), m = bounded(orDefault(month, 1), kLimit);
  std::int64_t d = bounded(orDefault(day, 1), kLimit);
  // Months outside 1...12 roll into the year, days beyond the month into the next.
  y += floorDiv(m - 1, 12);
  // Month 14 of 2023 becomes month 2 of 2024, and month 0 becomes month 12 of the year before.
  m = m - 1 - floorDiv(m - 1, 12) * 12 + 1;
  std::int64_t days = platform::civil::daysFromCivil(y, static_cast<int>(m), 1) + d - 1;
  return days * kSecondsPerDay + bounded(orDefault(hour, 0), kLimit) * 3600 +
         bounded(orDefault(minute, 0), kLimit) * 60 + bounded(orDefault(second, 0), kLimit);
}

BNXDateComponents BNXDateComponents::fromSecondsSince1970(std::int64_t seconds) {
  BNXDateComponents c;
  // Rounds toward the earlier day, so the rest is within 0 to 86399: -1 second is day -1 with rest
  // 86399, or 23:59:59.
  std::int64_t days = floorDiv(seconds, kSecondsPerDay);
  std::int64_t rest = seconds - days * kSecondsPerDay;
  const platform::civil::YearMonthDay ymd = platform::civil::civilFromDays(days);
  c.year = ymd.year;
  c.month = ymd.month;
  c.day = ymd.day;
  c.hour = rest / 3600;
  c.minute = rest % 3600 / 60;
  c.second = rest % 60;
  return c;
}

std::shared_ptr<BNXDateTime> BNXDateTime::dateTimeWithRFC3339String(std::string_view text) {
  auto dt = std::make_shared<BNXDateTime>();
  dt->setFromRFC3339String(text);
  return dt;
}

std::shared_ptr<BNXDateTime> BNXDateTime::dateTimeWithDate(platform::Date date) {
  auto dt = std::make_shared<BNXDateTime>();
  dt->setFromDate(date);
  return dt;
}

std::shared_ptr<BNXDateTime> BNXDateTime::dateTimeWithDate(platform::Date date, std::int64_t offsetMinutes) {
  auto dt = dateTimeWithDate(date);
  dt->setOffsetMinutes(offsetMinutes);
  return dt;
}

std::shared_ptr<BNXDateTime> BNXDateTime::dateTimeForAllDayWithDate(platform::Date date) {
  auto dt = dateTimeWithDate(date);
  dt->setHasTime(false);
  return dt;
}

std::shared_ptr<BNXDateTime> BNXDateTime::dateTimeWithDateComponents(const BNXDateComponents& components) {
  // Going through the instant normalizes out-of-range fields and turns undefined time fields into
  // midnight, so the result has a time. setDateComponents() stores the fields as given.
  return dateTimeWithDate(platform::Date{static_cast<double>(components.secondsSince1970())});
}

BNXDateComponents BNXDateTime::dateComponents() const { return components_; }
void BNXDateTime::setDateComponents(const BNXDateComponents& components) {
  components_ = components;
  invalidate();
}
std::int64_t BNXDateTime::milliseconds() const { return milliseconds_; }
void BNXDateTime::setMilliseconds(std::int64_t milliseconds) {
  milliseconds_ = milliseconds;
  invalidate();
}
std::optional<std::int64_t> BNXDateTime::offsetMinutes() const { return offsetMinutes_; }
void BNXDateTime::setOffsetMinutes(std::optional<std::int64_t> offsetMinutes) {
  offsetMinutes_ = offsetMinutes;
  invalidate();
}

bool BNXDateTime::hasTime() const {
  return components_.hour != BNXDateComponents::kUndefined && components_.minute != BNXDateComponents::kUndefined;
}

void BNXDateTime::setHasTime(bool want) {
  // Leaves an existing time and its milliseconds untouched when nothing has to change. Otherwise
  // the time becomes midnight or undefined.
  if (want == hasTime()) return;
  if (want) {
    components_.hour = components_.minute = components_.second = 0;
  } else {
    components_.hour = components_.minute = components_.second = BNXDateComponents::kUndefined;
  }
  milliseconds_ = 0;
  invalidate();
}

void BNXDateTime::invalidate() {
  // The lock covers the two caches and not the fields, so changing an object that other threads
  // use needs synchronization by the caller.
  std::lock_guard lock(cacheLock_);
  cachedDate_.reset();
  cachedText_.reset();
}

platform::Date BNXDateTime::date() const {
  {
    std::lock_guard lock(cacheLock_);
    if (cachedDate_) return *cachedDate_;
  }
  // Computed outside the lock, so two threads may both do the work; with unchanged fields they
  // store the same value.
  platform::Date d = computeDate();
  std::lock_guard lock(cacheLock_);
  cachedDate_ = d;
  return d;
}

std::string BNXDateTime::RFC3339String() const {
  {
    std::lock_guard lock(cacheLock_);
    if (cachedText_) return *cachedText_;
  }
  std::string text = computeText();
  std::lock_guard lock(cacheLock_);
  cachedText_ = text;
  return text;
}

platform::Date BNXDateTime::computeDate() const {
  BNXDateComponents c = components_;
  if (!hasTime()) {
    // A date without a time maps to noon UTC, which falls on the same calendar day at any offset
    // of less than 12 hours.
    c.hour = 12;
    c.minute = 0;
    c.second = 0;
    return platform::Date{static_cast<double>(c.secondsSince1970())};
  }
  std::int64_t ms = milliseconds_;
  normalizeMilliseconds(c, ms);
  return platform::Date{static_cast<double>(c.secondsSince1970()) + static_cast<double>(ms) / 1000.0};
}

std::string BNXDateTime::computeText() const {
  BNXDateComponents c = components_;
  char buffer[96];
  auto datePart = [&](const BNXDateComponents& f) {
    std::snprintf(buffer, sizeof buffer, "%04" PRId64 "-%02" PRId64 "-%02" PRId64, orDefault(f.year, 1),
                  orDefault(f.month, 1), orDefault(f.day, 1));
    return std::string(buffer);
  };
  if (!hasTime()) return datePart(c);
  std::int64_t ms = milliseconds_;
  normalizeMilliseconds(c, ms);
  std::string fraction;
  if (ms > 0) {
    std::snprintf(buffer, sizeof buffer, ".%03" PRId64, ms);
    fraction = buffer;
  }
  std::string zone = "Z";
  if (offsetMinutes_) {
    std::int64_t offset = *offsetMinutes_;
    // Negates as unsigned so that the most negative offset is handled too. An offset of -330 gives
    // 330 and the text "-05:30", and 10:00 UTC is then shown as 04:30.
    std::uint64_t a = offset < 0 ? 0 - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
    std::snprintf(buffer, sizeof buffer, "%c%02" PRIu64 ":%02" PRIu64, offset < 0 ? '-' : '+', a / 60, a % 60);
    zone = buffer;
    // The text shows the wall-clock time at that offset.
    if (a != 0) c = BNXDateComponents::fromSecondsSince1970(c.secondsSince1970() + bounded(offset, 1'000'000'000) * 60);
  }
  std::string text = datePart(c);
  std::snprintf(buffer, sizeof buffer, "T%02" PRId64 ":%02" PRId64 ":%02" PRId64, orDefault(c.hour, 0),
                orDefault(c.minute, 0), orDefault(c.second, 0));
  return text + buffer + fraction + zone;
}

void BNXDateTime::setFromDate(platform::Date date) {
  // Whole seconds toward the earlier instant, so dates before 1970 with a
  // fraction keep their second; a fraction rounding to 1000 ms carries.
  double t = std::isfinite(date.secondsSince1970) ? std::clamp(date.secondsSince1970, -1e15, 1e15) : 0.0;
  double whole = std::floor(t);
  std::int64_t seconds = static_cast<std::int64_t>(whole);
  // For -0.25 the floor is -1 and the remainder 0.75, giving 750 ms in the second 23:59:59 of the
  // day before 1970 began.
  std::int64_t ms = static_cast<std::int64_t>(std::llround((t - whole) * 1000.0));
  if (ms >= 1000) {
    seconds += 1;
    ms -= 1000;
  }
  components_ = BNXDateComponents::fromSecondsSince1970(seconds);
  milliseconds_ = ms;
  invalidate();
}

void BNXDateTime::setFromRFC3339String(std::string_view text) {
  BNXDateComponents c;
  std::int64_t ms = 0;
  std::string_view zoneSign;
  std::int64_t offsetHours = 0, offsetMins = 0;
  Scanner s(text);
  // Fields are filled as they are read, and reading stops at the first mismatch. "2024-05-01"
  // therefore leaves the time undefined and becomes a date without a time, while text that does
  // not start with a number leaves every field undefined.
  if (!text.empty() && s.integer(c.year) && s.runOf("-") && s.integer(c.month) && s.runOf("-") &&
      s.integer(c.day) && s.runOf("Tt ") && s.integer(c.hour) && s.runOf(":") && s.integer(c.minute) &&
      s.runOf(":") && s.decimalSeconds(c.second, ms)) {
    // The sign is consumed here, so the hours read as positive and the sign is applied to the
    // total below. For "Z" no number follows, and the offset stays unset.
    if (s.runOf("+-zZ", &zoneSign) && s.integer(offsetHours) && s.runOf(":")) (void)s.integer(offsetMins);
    normalizeMilliseconds(c, ms);
  }
  offsetMinutes_.reset();
  if (zoneSign == "-" || zoneSign == "+") {
    std::int64_t offset = bounded(offsetHours, 1'000'000) * 60 + bounded(offsetMins, 1'000'000);
    if (zoneSign == "-") offset = -offset;
    offsetMinutes_ = offset;
    // Converts wall-clock time to UTC: 10:00 at +02:00 has an offset of 120 and is stored as
    // 08:00.
    c = BNXDateComponents::fromSecondsSince1970(c.secondsSince1970() - offset * 60);
  }
  components_ = c;
  milliseconds_ = ms;
  invalidate();
}

bool BNXDateTime::isEqual(const BNXDateTime& other) const {
  if (this == &other) return true;
  // Compares stored fields, so the same instant with different offsets is unequal. hash() uses the
  // instant alone, so such values share a hash, as equal ones must.
  return components_ == other.components_ && offsetMinutes_ == other.offsetMinutes_ &&
         milliseconds_ == other.milliseconds_;
}

std::size_t BNXDateTime::hash() const { return std::hash<double>{}(date().secondsSince1970); }

std::string BNXDateTime::description() const {
  const std::string address = BNX_AddressText(this);
  return std::string("BNXDateTime ") + address + ": {" + RFC3339String() + "}";
}
