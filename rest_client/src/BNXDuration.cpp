/*
 * Represents a duration as seconds and nanoseconds that share one sign, with the JSON text kept
 * beside them. The constructor enforces the ranges by throwing, while the factories return null
 * for input they reject. Text passed in is kept as given; otherwise it is computed from the
 * numbers.
 */
#include "rest_client/BNXDuration.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "rest_client/BNXAssertionFailure.h"
#include "rest_client/BNXUtilities.h"

namespace {

constexpr std::int32_t kNanosPerSecond = 1'000'000'000;

std::string computeText(std::int64_t seconds, std::int32_t nanos) {
  // Either part can carry the sign: 0 seconds with -500000000 nanos gives "-0.500s".
  bool negative = seconds < 0 || nanos < 0;
  // Magnitudes as unsigned, so the most negative seconds value negates safely.
  std::uint64_t s = negative ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  std::int64_t n = negative ? -static_cast<std::int64_t>(nanos) : nanos;
  int digits = 9;
  std::int64_t fraction = n;
  // Picks the shortest of 3, 6 or 9 digits that loses nothing. A value of 1000 nanos gives 6
  // digits, "000001", and zero gives "000".
  if (n % 1'000'000 == 0) {
    digits = 3;
    fraction = n / 1'000'000;
  } else if (n % 1000 == 0) {
    digits = 6;
    fraction = n / 1000;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%" PRIu64 ".%0*" PRId64 "s", negative ? "-" : "", s, digits, fraction);
  return buffer;
}

}  // namespace

BNXDuration::BNXDuration() : BNXDuration(0, 0) {}

BNXDuration::BNXDuration(std::int64_t seconds, std::int32_t nanos, std::string jsonString)
    : seconds_(seconds), nanos_(nanos), jsonString_(std::move(jsonString)) {
  if ((seconds > 0 && nanos < 0) || (seconds < 0 && nanos > 0)) {
    throw BNXAssertionFailure("Seconds and nanos must have the same sign (" + std::to_string(seconds) + " & " +
                              std::to_string(nanos) + ")");
  }
  if (nanos <= -kNanosPerSecond || nanos >= kNanosPerSecond) {
    throw BNXAssertionFailure("Nanos is a second or more (" + std::to_string(nanos) + ")");
  }
  // Runs after the checks, so the text is built from valid parts.
  if (jsonString_.empty()) jsonString_ = computeText(seconds_, nanos_);
}

std::shared_ptr<BNXDuration> BNXDuration::durationWithSeconds(std::int64_t seconds, std::int32_t nanos) {
  // Repeats the constructor's conditions so that bad values give null here instead of an
  // exception.
  if ((seconds > 0 && nanos < 0) || (seconds < 0 && nanos > 0)) return nullptr;
  if (nanos <= -kNanosPerSecond || nanos >= kNanosPerSecond) return nullptr;
  return std::make_shared<BNXDuration>(seconds, nanos);
}

std::shared_ptr<BNXDuration> BNXDuration::durationWithJSONString(std::string_view text) {
  if (text.size() < 2) return nullptr;
  std::size_t p = 0;
  bool negative = text[p] == '-';
  if (negative) ++p;
  std::size_t start = p;
  std::int64_t seconds = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    int digit = text[p++] - '0';
    // Since the magnitude is limited to INT64_MAX, the negation further down cannot overflow; the
    // lowest 64-bit value is refused as text.
    if (seconds > (INT64_MAX - digit) / 10) return nullptr;  // beyond 64 bits
    seconds = seconds * 10 + digit;
  }
  if (p == start) return nullptr;
  std::int32_t nanos = 0;
  if (p < text.size() && text[p] == '.') {
    std::size_t fracStart = ++p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
    std::size_t count = p - fracStart;
    if (count < 1 || count > 9) return nullptr;
    // Missing digits count as zeros on the right, so ".5" becomes 500000000.
    for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < count ? text[fracStart + i] - '0' : 0);
  }
  // The "s" must be the last character. The size test comes first, so text[p] is read just when p
  // is inside the text.
  if (p + 1 != text.size() || text[p] != 's') return nullptr;
  if (negative) {
    seconds = -seconds;
    nanos = -nanos;
  }
  return std::make_shared<BNXDuration>(seconds, nanos, std::string(text));
}

std::shared_ptr<BNXDuration> BNXDuration::durationWithTimeInterval(double interval) {
  // The upper literal rounds to 2^63 as a double, so >= is needed to keep the cast to 64 bits in
  // range.
  if (!std::isfinite(interval) || interval >= 9223372036854775807.0 || interval <= -9223372036854775808.0) {
    return nullptr;
  }
  double whole = std::trunc(interval);
  // Truncating both parts toward zero gives them the same sign, as the constructor requires: -1.5
  // becomes -1 and -500000000.
  auto nanos = static_cast<std::int32_t>(std::trunc((interval - whole) * 1e9));
  return std::make_shared<BNXDuration>(static_cast<std::int64_t>(whole), nanos);
}

double BNXDuration::timeInterval() const { return static_cast<double>(seconds_) + nanos_ / 1e9; }

bool BNXDuration::isEqual(const BNXDuration& other) const {
  // The text is not compared, so "1.5s" and "1.500s" are equal, and hash() leaves it out as well.
  return this == &other || (seconds_ == other.seconds_ && nanos_ == other.nanos_);
}

std::size_t BNXDuration::hash() const {
  return static_cast<std::size_t>(static_cast<std::uint64_t>(seconds_) * 13u + static_cast<std::uint64_t>(nanos_));
}

std::string BNXDuration::description() const {
  const std::string address = BNX_AddressText(this);
  return std::string("BNXDuration ") + address + ": {" + jsonString_ + "}";
}
