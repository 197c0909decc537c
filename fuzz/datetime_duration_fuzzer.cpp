// RFC 3339 date-times and durations as a server writes them. Reading never
// fails; a date-time with real fields writes text that reads back as the
// same instant and writes again as the same text. A duration that reads writes
// text that reads back as the same duration.
#include "FuzzSupport.h"
#include "RealDateTime.h"
#include "rest_client/BNXDateTime.h"
#include "rest_client/BNXDuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pk_fuzz::text(data, size);

  const auto dateTime = BNXDateTime::dateTimeWithRFC3339String(text);
  PK_FUZZ_CHECK(dateTime != nullptr, "a date-time text did not read");
  (void)dateTime->date();
  if (pk_fuzz::isRealDateTime(*dateTime)) {
    const std::string written = dateTime->RFC3339String();
    const auto reread = BNXDateTime::dateTimeWithRFC3339String(written);
    PK_FUZZ_CHECK(reread->RFC3339String() == written, "a written date-time does not write again the same");
    PK_FUZZ_CHECK(reread->date() == dateTime->date(), "a written date-time reads back as another instant");
  }

  if (const auto duration = BNXDuration::durationWithJSONString(text)) {
    PK_FUZZ_CHECK(duration->nanos() > -1000000000 && duration->nanos() < 1000000000, "nanos out of range");
    PK_FUZZ_CHECK(duration->seconds() == 0 || duration->nanos() == 0 || (duration->seconds() < 0) == (duration->nanos() < 0),
                  "seconds and nanos of opposite signs");
    const BNXDuration computed(duration->seconds(), duration->nanos());
    const auto again = BNXDuration::durationWithJSONString(computed.jsonString());
    PK_FUZZ_CHECK(again && again->isEqual(*duration), "a written duration reads back as another");
  }
  return 0;
}
