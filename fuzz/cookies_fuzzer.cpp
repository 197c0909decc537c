// Set-Cookie fields from any server, stored in the platform's cookie storage
// and in the fetcher's jar, then looked up for another URL. Input: the
// response URL, the request URL, then one Set-Cookie value per line.
// A cookie is kept host-only for its host, or for a Domain its host
// domain-matches that is no public suffix (libpsl's list, as curl reads it).
// A lookup answers only cookies whose rules take the request URL: the exact
// host for a host-only cookie, the domain or a subdomain otherwise, a path at
// a path boundary (RFC 6265 §5.1.4), never a secure one over plain http,
// never an expired one. The platform storage keeps one cookie per name,
// domain and path, and answers longer paths first. The last Domain
// attribute decides: empty after its leading dot, the cookie is host-only.
#include <libpsl.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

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

std::string_view withoutDot(std::string_view domain) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return domain;
}

URL urlOr(std::string_view text, const char* fallback) {
  if (auto url = URL::parse(text); url && !url->host().empty()) return *url;
  return *URL::parse(fallback);
}

bool isPublicSuffix(const std::string& domain) {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list ? psl_is_public_suffix(list, domain.c_str()) != 0 : domain.find('.') == std::string::npos;
}

// The cookie's rules take the host: the very host for a host-only cookie,
// the domain or one of its subdomains for a ".domain" one.
bool domainMatches(const std::string& host, const std::string& cookieDomain) {
  const std::string h = lower(host), d = lower(cookieDomain);
  if (!d.starts_with('.')) return h == d;
  const std::string_view bare = withoutDot(d);
  return h == bare || (h.size() > d.size() && h.ends_with(d));
}

// RFC 6265 §5.1.4, written out apart from the code under test.
bool pathMatches(std::string requestPath, const std::string& cookiePath) {
  if (requestPath.empty()) requestPath = "/";
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath) || cookiePath.empty()) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The value of the field's last Domain attribute, lower case, one leading
// dot dropped; none without one (RFC 6265 §5.2.3, §5.3 step 4).
std::optional<std::string> lastDomainAttribute(std::string_view field) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto trimmed = [&](std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
  };
  std::optional<std::string> last;
  std::size_t at = field.find(';');
  while (at != std::string_view::npos) {
    const std::size_t next = field.find(';', at + 1);
    const std::string_view attribute = field.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    const std::size_t equals = attribute.find('=');
    if (lower(trimmed(attribute.substr(0, equals))) == "domain") {
      std::string value = lower(equals == std::string_view::npos ? "" : trimmed(attribute.substr(equals + 1)));
      if (!value.empty() && value.front() == '.') value.erase(0, 1);
      last = value;
    }
    at = next;
  }
  return last;
}

void checkParsed(const HTTPCookie& cookie, const URL& responseURL, std::string_view field) {
  const std::string host = lower(responseURL.host());
  if (const auto domain = lastDomainAttribute(field)) {
    if (domain->empty()) {
      PK_FUZZ_CHECK(cookie.domain() == host, "an empty last Domain attribute gives no host-only cookie");
    } else {
      PK_FUZZ_CHECK(cookie.domain() == "." + *domain || (cookie.domain() == host && *domain == host),
                    "a cookie for another domain than its last Domain attribute");
    }
  }
  PK_FUZZ_CHECK(domainMatches(host, cookie.domain()), "a cookie for a domain its host is not in");
  if (cookie.domain().starts_with('.')) {
    PK_FUZZ_CHECK(!isPublicSuffix(std::string(withoutDot(cookie.domain()))), "a cookie for a public suffix");
  } else {
    PK_FUZZ_CHECK(cookie.domain() == host, "a host-only cookie for another host");
  }
  PK_FUZZ_CHECK(cookie.path().starts_with("/"), "a cookie path that is not absolute");
  PK_FUZZ_CHECK(!cookie.name().empty() || !cookie.value().empty(), "a cookie with neither name nor value");
}

// The fetcher's jar also gives a cookie of one local name ("localhost",
// "::1", "127.0.0.1", "localhost.local") to the others.
bool localAlias(const URL& url, const HTTPCookie& cookie, bool jar) {
  if (!jar) return false;
  const std::string host = lower(url.host()), domain = lower(cookie.domain());
  return PKFIsLocalhost(&host) && (PKFIsLocalhost(&domain) || domain == "localhost.local");
}

void checkLookup(const std::optional<HTTPCookieList>& found, const URL& url, bool jar) {
  if (!found) return;
  const std::string store = jar ? "fetcher jar" : "platform storage";
  const double now = Date::now().secondsSince1970;
  for (const auto& cookie : *found) {
    PK_FUZZ_CHECK(localAlias(url, *cookie, jar) || domainMatches(url.host(), cookie->domain()),
                  store + ": a cookie its domain rules keep from this host");
    PK_FUZZ_CHECK(pathMatches(url.path(), cookie->path()), store + ": a cookie of another path");
    PK_FUZZ_CHECK(!cookie->isSecure() || url.scheme() == "https", store + ": a secure cookie over http");
    PK_FUZZ_CHECK(!cookie->expiresDate() || cookie->expiresDate()->secondsSince1970 >= now - 5,
                  store + ": an expired cookie");
  }
}

void checkStorage(const HTTPCookieStorage& storage, const std::optional<HTTPCookieList>& found) {
  const auto stored = storage.cookies();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    for (std::size_t j = i + 1; j < stored.size(); ++j) {
      const auto &a = *stored[i], &b = *stored[j];
      PK_FUZZ_CHECK(!(a.name() == b.name() && a.path() == b.path() &&
                      lower(withoutDot(a.domain())) == lower(withoutDot(b.domain()))),
                    "platform storage: two cookies of one name, domain and path");
    }
  }
  if (!found) return;
  PK_FUZZ_CHECK(std::is_sorted(found->begin(), found->end(),
                               [](const auto& a, const auto& b) { return a->path().size() > b->path().size(); }),
                "platform storage: a shorter path before a longer one");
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
      checkParsed(*cookie, responseURL, value);
      cookies.push_back(cookie);
    }
  }

  auto storage = std::make_shared<HTTPCookieStorage>();
  storage->setCookies(cookies, responseURL, std::nullopt);
  const auto found = storage->cookiesForURL(requestURL);
  checkLookup(found, requestURL, false);
  checkStorage(*storage, found);
  auto jar = PKFSessionCookieStorage::create();
  jar->setCookies(cookies, responseURL, std::nullopt);
  checkLookup(jar->cookiesForURL(requestURL), requestURL, true);

  const auto header = HTTPCookie::requestHeaderFieldsWithCookies(cookies);
  PK_FUZZ_CHECK(cookies.empty() == !header.value("Cookie").has_value(), "a Cookie field without cookies, or none for some");
  return 0;
}
