// The upload protocol's answer headers as a server may send them: one
// "name: value" field per line, read as the upload fetcher reads them. The
// status is "active", "final" or "cancelled" exactly, or unknown; a decimal
// value writes back as the same text it was read as; a location is an
// absolute URL.
#include "FuzzSupport.h"
#include "PKFSessionUploadHeaders.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HTTPHeaderFields headers;
  for (const auto line : pk_fuzz::lines(pk_fuzz::text(data, size))) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    headers.add(line.substr(0, colon), value);
  }

  const auto status = PKFSessionUploadFetcher::uploadStatusFromResponseHeaders(headers);
  const auto statusText = headers.value(kPKFSessionHeaderXQuanUploadStatus);
  const bool known = statusText && (*statusText == "active" || *statusText == "final" || *statusText == "cancelled");
  PK_FUZZ_CHECK(known == (status != kStatusUnknown), "an upload status read from other text");

  for (const char* name : {kPKFSessionHeaderXQuanUploadSizeReceived, kPKFSessionHeaderXQuanUploadChunkGranularity}) {
    const std::int64_t number = PKFSessionUploadDecimalHeader(headers.value(name));
    PK_FUZZ_CHECK(PKFSessionUploadDecimalHeader(std::to_string(number)) == number, "a decimal value does not read back");
  }

  static const auto requestURL = URL::parse("https://upload.example.com/upload/files?uploadType=resumable");
  const auto location = PKFSessionUploadLocation(headers.value(kPKFSessionHeaderXQuanUploadURL), requestURL);
  if (location) {
    PK_FUZZ_CHECK(!location->scheme().empty(), "an upload location without a scheme");
    const auto again = URL::parse(location->absoluteString());
    PK_FUZZ_CHECK(again && again->absoluteString() == location->absoluteString(), "an upload location that is no URL");
  }
  return 0;
}
