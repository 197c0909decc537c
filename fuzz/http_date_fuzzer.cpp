// HTTP dates on any text. A date read in any of the three forms writes an
// IMF-fixdate that reads back as the same whole second. A fixdate reads as
// the day and time it names (a day that does not exist is refused, never
// rolled over into the next month). An RFC 850 date's two-digit year is the
// latest century that keeps the instant at most 50 years after now (RFC 9110
// §5.6.7), read here on a fixed day.
#include <cmath>

#include "FuzzSupport.h"
#include "platform/foundation/civil_time.h"
#include "platform/foundation/http_date.h"

using namespace platform;

namespace {

// 19 December 2026, 07:00:00 UTC.
constexpr double kReadingDay = 1797663600;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void checkFixdate(std::string_view text, Date date) {
  // ", DD Mon YYYY HH:MM:SS GMT" after the weekday; a leap second (":60") is
  // the next minute's first second.
  const std::string written = formatHTTPDate(date);
  if (text.size() != written.size() || text.substr(23, 2) == "60") return;
  PK_FUZZ_CHECK(text.substr(3) == std::string_view(written).substr(3), "a fixdate reads as another day or time");
}

void checkRFC850(std::string_view text) {
  const auto date = parseHTTPDate(text, Date{kReadingDay});
  if (!date) return;
  const auto days = static_cast<std::int64_t>(kReadingDay) / 86400;
  const auto today = civil::civilFromDays(days);
  const double limit = static_cast<double>(civil::daysFromCivil(today.year + 50, today.month, today.day) * 86400) +
                       (kReadingDay - static_cast<double>(days * 86400));
  PK_FUZZ_CHECK(date->secondsSince1970 <= limit, "a two-digit year read more than 50 years ahead");
  // A century later would still fit (29 February may exist in one century only).
  if (text.find("29-Feb-") == std::string_view::npos) {
    PK_FUZZ_CHECK(date->secondsSince1970 + 36525.0 * 86400 > limit, "a two-digit year read a century too early");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pk_fuzz::text(data, size);
  const auto date = parseHTTPDate(text);
  if (const auto fixdate = parseIMFFixdate(text)) {
    PK_FUZZ_CHECK(date && *date == *fixdate, "an IMF-fixdate reads differently as an HTTP date");
    checkFixdate(trimmed(text), *fixdate);
  } else if (text.find('-') != std::string_view::npos) {
    checkRFC850(text);  // neither a fixdate nor an asctime date holds a "-"
  }
  if (!date) return 0;
  PK_FUZZ_CHECK(std::isfinite(date->secondsSince1970), "a date that is no number");
  const std::string written = formatHTTPDate(*date);
  const auto reread = parseIMFFixdate(written);
  PK_FUZZ_CHECK(reread && reread->secondsSince1970 == std::floor(date->secondsSince1970),
                "a written HTTP date reads back as another second");
  PK_FUZZ_CHECK(formatHTTPDate(*reread) == written, "writing an HTTP date is not stable");
  return 0;
}
