// A request head as any local program (or a browser) may send it to the
// OAuth redirect listener. The URL it names is always on the listener
// itself, and its query reads as parameters that write back to the same
// parameters.
#include "FuzzSupport.h"
#include "RedirectRequestHead.h"
#include "platform/oauth/QueryUtilities.h"

using namespace platform;
using namespace platform::oauth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr int kPort = 41234;
  const RedirectRequestLine line = readRedirectRequestLine(pk_fuzz::text(data, size));
  PK_FUZZ_CHECK(line.method.find(' ') == std::string::npos && line.target.find(' ') == std::string::npos,
                "a method or target with a blank");
  const auto url = redirectRequestURL(line.target, kPort);
  if (!url) return 0;
  PK_FUZZ_CHECK(url->scheme() == "http" && url->host() == "127.0.0.1" && url->port() == kPort && !url->user(),
                "a redirect request names another host: " + url->absoluteString());
  const auto query = QueryUtilities::fromURL(*url);
  if (!query) return 0;
  const auto again = QueryUtilities::fromQueryString(query->URLEncodedParameters());
  PK_FUZZ_CHECK(again && again->pairs() == query->pairs(), "redirect parameters write back as others");
  return 0;
}
