// Set-Cookie fields from any server, stored in the platform's cookie storage
// and in the fetcher's jar, then looked up for another URL. Input: the
// response URL, the request URL, then one Set-Cookie value per line. A cookie
// is only kept for a host it domain-matches, and a lookup answers only
// cookies whose domain and path the request URL matches, never a secure one
// over plain http, never an expired one.
#include <algorithm>
#include <cctype>

#include "FuzzSupport.h"
#include "platform/url_session/HTTPCookie.h"
#include "platform/url_session/HTTPCookieStorage.h"
#include "session_fetcher/PKFSessionCookieStorage.h"

using namespace platform;

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

URL urlOr(std::string_view text, const char* fallback) {
  if (auto url = URL::parse(text); url && !url->host().empty()) return *url;
  return *URL::parse(fallback);
}

// The host is the cookie's domain or one of its subdomains.
bool domainMatches(const std::string& host, const std::string& cookieDomain) {
  std::string domain = lower(cookieDomain);
  if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  const std::string h = lower(host);
  return h == domain || (h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.');
}

void checkLookup(const std::optional<HTTPCookieList>& found, const URL& url, const char* store) {
  if (!found) return;
  const std::string path = url.path().empty() ? "/" : url.path();
  const double now = Date::now().secondsSince1970;
  for (const auto& cookie : *found) {
    PK_FUZZ_CHECK(domainMatches(url.host(), cookie->domain()), std::string(store) + ": a cookie of another domain");
    PK_FUZZ_CHECK(path.starts_with(cookie->path()), std::string(store) + ": a cookie of another path");
    PK_FUZZ_CHECK(!cookie->isSecure() || url.scheme() == "https", std::string(store) + ": a secure cookie over http");
    PK_FUZZ_CHECK(!cookie->expiresDate() || cookie->expiresDate()->secondsSince1970 >= now - 5,
                  std::string(store) + ": an expired cookie");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = pk_fuzz::lines(pk_fuzz::text(data, size));
  if (lines.size() < 3) return 0;
  const URL responseURL = urlOr(lines[0], "https://www.example.com/a/b");
  const URL requestURL = urlOr(lines[1], "https://www.example.com/a/b/c");

  HTTPCookieList cookies;
  const Date now = Date::now();
  for (std::size_t i = 2; i < lines.size(); ++i) {
    for (const auto& value : HTTPCookie::splitSetCookieFieldValue(lines[i])) {
      const auto cookie = HTTPCookie::parseSetCookie(value, responseURL, now);
      if (!cookie) continue;
      PK_FUZZ_CHECK(domainMatches(responseURL.host(), cookie->domain()), "a cookie for a domain its host is not in");
      PK_FUZZ_CHECK(cookie->path().starts_with("/"), "a cookie path that is not absolute");
      PK_FUZZ_CHECK(!cookie->name().empty() || !cookie->value().empty(), "a cookie with neither name nor value");
      cookies.push_back(cookie);
    }
  }

  auto storage = std::make_shared<HTTPCookieStorage>();
  storage->setCookies(cookies, responseURL, std::nullopt);
  checkLookup(storage->cookiesForURL(requestURL), requestURL, "platform storage");
  auto jar = PKFSessionCookieStorage::create();
  jar->setCookies(cookies, responseURL, std::nullopt);
  checkLookup(jar->cookiesForURL(requestURL), requestURL, "fetcher jar");

  const auto header = HTTPCookie::requestHeaderFieldsWithCookies(cookies);
  PK_FUZZ_CHECK(cookies.empty() == !header.value("Cookie").has_value(), "a Cookie field without cookies, or none for some");
  return 0;
}
