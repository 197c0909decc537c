// URL parsing and reference resolution on any text. Input: a base URL on the
// first line, a reference on the second. A URL that parses keeps its text
// and parses again to the same components; a resolved reference is an
// absolute URL without dot segments that resolves to itself again; URL
// components read from a URL write a URL with the same components.
#include "FuzzSupport.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_components.h"

using namespace platform;

namespace {

bool sameComponents(const URL& a, const URL& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port() && a.path() == b.path() &&
         a.query() == b.query() && a.fragment() == b.fragment() && a.user() == b.user() && a.password() == b.password();
}

void checkURL(const URL& url) {
  const auto again = URL::parse(url.absoluteString());
  PK_FUZZ_CHECK(again && again->absoluteString() == url.absoluteString(), "a URL's text does not parse to itself");
  PK_FUZZ_CHECK(sameComponents(*again, url), "a URL parses again to other components");
  (void)url.decodedPath();
  (void)url.lastPathComponent();
  (void)url.pathExtension();
  PK_FUZZ_CHECK(url.withoutFragment().fragment() == std::nullopt, "withoutFragment kept a fragment");
  if (const auto components = URLComponents::fromURL(url)) {
    // The text may differ (an empty port is left out), the URL may not.
    const auto rebuilt = components->url();
    PK_FUZZ_CHECK(rebuilt && sameComponents(*rebuilt, url),
                  "URL components write another URL: " + url.absoluteString() + " -> " +
                      (rebuilt ? rebuilt->absoluteString() : "none"));
    (void)components->queryItems();
  }
}

bool hasDotSegment(std::string_view path) {
  while (true) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = pk_fuzz::text(data, size);
  const auto lineEnd = input.find('\n');
  const std::string_view baseText = input.substr(0, lineEnd);
  const std::string_view reference = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);

  const auto base = URL::parse(baseText);
  if (base) checkURL(*base);
  if (auto components = URLComponents::parse(baseText)) (void)components->string();
  if (!base) return 0;

  const auto resolved = URL::resolve(reference, *base);
  if (!resolved) return 0;
  checkURL(*resolved);
  // An empty reference path takes the base's path as it stands (RFC 3986
  // §5.2.2), dot segments included; every other one loses them.
  if (hasDotSegment(base->path())) return 0;
  if (resolved->hasAuthority() || resolved->path().starts_with("/")) {
    PK_FUZZ_CHECK(!hasDotSegment(resolved->path()), "a resolved URL keeps dot segments");
  }
  const auto again = URL::resolve(resolved->absoluteString(), *base);
  PK_FUZZ_CHECK(again && again->absoluteString() == resolved->absoluteString(), "a resolved URL does not resolve to itself");
  return 0;
}
