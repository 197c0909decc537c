#pragma once
// One HTTP cookie (RFC 6265). Immutable; made from a property dictionary or
// parsed from a response's Set-Cookie fields.
//
// The domain of a cookie that came with a Domain attribute starts with "."
// (it also applies to subdomains); a host-only cookie's domain is the host.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/url_session/Forward.h"
#include "platform/url_session/HTTPHeaderFields.h"
#include "platform/value.h"

namespace platform {

// Property keys (the platform's texts).
inline constexpr const char* kHTTPCookieName = "Name";
inline constexpr const char* kHTTPCookieValue = "Value";
inline constexpr const char* kHTTPCookieDomain = "Domain";
inline constexpr const char* kHTTPCookiePath = "Path";
inline constexpr const char* kHTTPCookieExpires = "Expires";    // a Date
inline constexpr const char* kHTTPCookieMaximumAge = "Max-Age";  // seconds, text or number
inline constexpr const char* kHTTPCookieSecure = "Secure";      // any value present: secure
inline constexpr const char* kHTTPCookieHTTPOnly = "HttpOnly";
inline constexpr const char* kHTTPCookieOriginURL = "OriginURL";  // URL text; supplies domain and path

class HTTPCookie : public Object {
 public:
  // nullptr unless the properties give a name, a value and a domain (or an
  // origin URL). The path defaults to the origin URL's default path, else
  // "/". Max-Age turns into an expiry date; Expires may be a Date or text.
  [[nodiscard]] static HTTPCookieRef cookieWithProperties(const Dictionary& properties);

  // RFC 6265 §5.2-5.3: the cookies of every "Set-Cookie" field the response
  // `url` may set. Dropped: unparsable fields, a Domain attribute the host
  // does not domain-match, a Domain attribute on an IP-address host (unless
  // identical), a Domain that is a public suffix (libpsl's list; every single
  // label too) unless identical to the host. The last Domain attribute
  // counts; one that is empty after its leading "." is dropped ("Domain=",
  // "Domain=.") leaves the cookie host-only. A missing or relative Path gets
  // the default path of `url`; an Expires date that does not exist is ignored.
  [[nodiscard]] static HTTPCookieList cookiesWithResponseHeaderFields(const HTTPHeaderFields& headers,
                                                                      const URL& url);
  // RFC 6265 §5.1.3 for a stored cookie, the one test every store applies:
  // a host-only domain ("example.com") matches that host alone, a domain
  // cookie's (".example.com") the domain and every host ending in
  // ".example.com". The cookie's domain is compared in any letter case;
  // `host` must be lower case.
  [[nodiscard]] static bool domainMatches(std::string_view cookieDomain, std::string_view host);
  // RFC 6265 §5.1.4: the request path (empty: "/") is the cookie's path or
  // lies under it ("/a" matches "/a" and "/a/b", not "/ab").
  [[nodiscard]] static bool pathMatches(std::string_view cookiePath, std::string_view requestPath);
  // Splits Set-Cookie values that were joined into one field with ", ".
  [[nodiscard]] static std::vector<std::string> splitSetCookieFieldValue(std::string_view joined);
  // Parses one Set-Cookie value (the same rules); nullptr when rejected.
  [[nodiscard]] static HTTPCookieRef parseSetCookie(std::string_view fieldValue, const URL& url, Date now);

  // {"Cookie": "a=1; b=2"}; empty for no cookies.
  [[nodiscard]] static HTTPHeaderFields requestHeaderFieldsWithCookies(const HTTPCookieList& cookies);

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& value() const { return value_; }
  [[nodiscard]] const std::string& domain() const { return domain_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] bool isSecure() const { return secure_; }
  [[nodiscard]] bool isHTTPOnly() const { return httpOnly_; }
  [[nodiscard]] bool isSessionOnly() const { return !expires_; }
  [[nodiscard]] const std::optional<Date>& expiresDate() const { return expires_; }
  // Every property, as given or as parsed (kHTTPCookie... keys).
  [[nodiscard]] const Dictionary& properties() const { return properties_; }
  // "<HTTPCookie name=...; domain=...; path=...>" without the value.
  [[nodiscard]] std::string description() const;

 private:
  HTTPCookie() = default;
  std::string name_, value_, domain_, path_;
  bool secure_ = false;
  bool httpOnly_ = false;
  std::optional<Date> expires_;
  Dictionary properties_;
};

}  // namespace platform
