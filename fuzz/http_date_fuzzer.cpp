// HTTP dates on any text. A date read in any of the three forms writes an
// IMF-fixdate that reads back as the same whole second.
#include <cmath>

#include "FuzzSupport.h"
#include "platform/foundation/http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pk_fuzz::text(data, size);
  const auto date = platform::parseHTTPDate(text);
  if (const auto fixdate = platform::parseIMFFixdate(text)) {
    PK_FUZZ_CHECK(date && *date == *fixdate, "an IMF-fixdate reads differently as an HTTP date");
  }
  if (!date) return 0;
  PK_FUZZ_CHECK(std::isfinite(date->secondsSince1970), "a date that is no number");
  const std::string written = platform::formatHTTPDate(*date);
  const auto reread = platform::parseIMFFixdate(written);
  PK_FUZZ_CHECK(reread && reread->secondsSince1970 == std::floor(date->secondsSince1970),
                "a written HTTP date reads back as another second");
  PK_FUZZ_CHECK(platform::formatHTTPDate(*reread) == written, "writing an HTTP date is not stable");
  return 0;
}
