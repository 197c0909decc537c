// Cookies: the Set-Cookie parser of RFC 6265 §5.2 and §5.3, and the Cookie
// request header of §5.4.

#include <arpa/inet.h>
#include <libpsl.h>

#include <cctype>
#include <cmath>
#include <cstdint>

#include "platform/foundation/civil_time.h"
#include "platform/url_session/HTTPCookie.h"

namespace platform {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for a negative char, which a byte above 0x7F can be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isIPAddress(const std::string& host) {
  // Sized for an IPv6 result; the bytes are thrown away and only the success of the parse counts.
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The public suffix list (libpsl: the newest of the system's list and the
// library's own), loaded once and never changed, so any thread may ask it.
// Names it does not know count as suffixes by the list's "*" rule, so every
// single label is one too.
bool isPublicSuffix(const std::string& domain) {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  // Without any list only a name with no dot counts as a suffix: "com" does, "co.uk" does not.
  if (!list) return domain.find('.') == std::string::npos;
  return psl_is_public_suffix(list, domain.c_str()) != 0;
}

// RFC 6265 §5.1.1: the lenient cookie-date algorithm.
std::optional<Date> parseCookieDate(std::string_view text) {
  // The colon (0x3A) is deliberately outside these ranges, so "07:28:00" stays one token, while
  // "-" is inside, so "21-Oct-15" splits into three.
  auto isDelimiter = [](unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
  };
  // Each field takes the first token that fits it, tried in the order time, day, month, year. In
  // "Wed, 21 Oct 2015 07:28:00 GMT", "Wed" and "GMT" fit nothing and are skipped, "21" becomes the
  // day, "Oct" the month, "2015" the year and the last group the time.
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;
    // Reads up to maxDigits digits from p and moves p past them. It does not look at what follows,
    // so each caller checks that the number really ends there.
    auto digitsAt = [&](std::size_t& p, int minDigits, int maxDigits, int& out) {
      int n = 0, count = 0;
      while (p < token.size() && count < maxDigits && std::isdigit(static_cast<unsigned char>(token[p]))) {
        n = n * 10 + (token[p] - '0');
        ++p;
        ++count;
      }
      if (count < minDigits) return false;
      out = n;
      return true;
    };
    if (!haveTime) {
      std::size_t p = 0;
      int h, m, s;
      if (digitsAt(p, 1, 2, h) && p < token.size() && token[p++] == ':' && digitsAt(p, 1, 2, m) &&
          p < token.size() && token[p++] == ':' && digitsAt(p, 1, 2, s) &&
          (p == token.size() || !std::isdigit(static_cast<unsigned char>(token[p])))) {
        haveTime = true;
        hour = h, minute = m, second = s;
        continue;
      }
    }
    if (!haveDay) {
      std::size_t p = 0;
      int d;
      // The check for a further digit keeps "2015" from being read as day 20; the token goes on to
      // the year test instead.
      if (digitsAt(p, 1, 2, d) && (p == token.size() || !std::isdigit(static_cast<unsigned char>(token[p])))) {
        haveDay = true;
        day = d;
        continue;
      }
    }
    // Three letters decide, so "October" works like "Oct".
    if (!haveMonth && token.size() >= 3) {
      static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
      std::string prefix = lower(token.substr(0, 3));
      bool found = false;
      for (int m = 0; m < 12; ++m) {
        if (prefix == months[m]) {
          haveMonth = true;
          month = m + 1;
          found = true;
          break;
        }
      }
      if (found) continue;
    }
    if (!haveYear) {
      std::size_t p = 0;
      int y;
      // Reached by a two-digit number only once the day is taken, so in "21-Oct-15" the 15 is the
      // year.
      if (digitsAt(p, 2, 4, y) && (p == token.size() || !std::isdigit(static_cast<unsigned char>(token[p])))) {
        haveYear = true;
        year = y;
        continue;
      }
    }
  }
  // Two-digit years are windowed: 94 becomes 1994 and 15 becomes 2015. A three-digit year stays as
  // it is and fails the 1601 limit below.
  if (haveYear && year >= 70 && year <= 99) year += 1900;
  if (haveYear && year >= 0 && year <= 69) year += 2000;
  if (!haveTime || !haveDay || !haveMonth || !haveYear) return std::nullopt;
  if (day < 1 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // A date that does not exist (30 February) fails: it never rolls over.
  if (day > civil::daysInMonth(year, month)) return std::nullopt;
  // The time is taken as UTC; no zone name is read. 21 Oct 2015 07:28:00 is day 16729, plus 26880
  // seconds, which gives 1445412480.
  const std::int64_t days = civil::daysFromCivil(year, month, day);
  return Date{static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second)};
}

// RFC 6265 §5.1.4.
std::string defaultPath(const URL& url) {
  // Cuts the path before its last slash: "/docs/a.html" and "/docs/" both give "/docs", and "/a"
  // gives "/".
  const std::string& path = url.path();
  if (path.empty() || path.front() != '/') return "/";
  auto last = path.rfind('/');
  if (last == 0) return "/";
  return path.substr(0, last);
}

// A string is true unless it is "0" or "false" in any letter case, so "TRUE" and "yes" both set a
// flag. A present value of a type not tested here counts as true.
bool truthy(const Value& v) {
  if (v.isAbsent() || v.isNull()) return false;
  if (v.isBool() || v.isNumber()) return v.boolValue();
  if (v.isString()) return lower(v.string()) != "false" && v.string() != "0";
  return true;
}

}  // namespace

// Returns nullptr without a non-empty name, a value (which may be empty) and a domain. The domain
// may come from the origin URL's host; it then normally has no leading dot, which makes
// domainMatches treat the cookie as host-only. A given domain is kept as written, and no public
// suffix check is made here.
HTTPCookieRef HTTPCookie::cookieWithProperties(const Dictionary& properties) {
  auto get = [&](const char* key) -> Value {
    auto it = properties.find(key);
    return it == properties.end() ? Value() : it->second;
  };
  std::optional<URL> origin;
  if (auto text = get(kHTTPCookieOriginURL).stringIf()) origin = URL::parse(*text);
  auto name = get(kHTTPCookieName).stringIf();
  auto value = get(kHTTPCookieValue).stringIf();
  if (!name || name->empty() || !value) return nullptr;
  std::string domain = get(kHTTPCookieDomain).string();
  if (domain.empty() && origin) domain = lower(origin->host());
  if (domain.empty()) return nullptr;
  std::string path = get(kHTTPCookiePath).string();
  if (path.empty()) path = origin ? defaultPath(*origin) : std::string("/");

  std::shared_ptr<HTTPCookie> c(new HTTPCookie());
  c->name_ = *name;
  c->value_ = *value;
  c->domain_ = domain;
  c->path_ = path;
  c->secure_ = truthy(get(kHTTPCookieSecure));
  c->httpOnly_ = truthy(get(kHTTPCookieHTTPOnly));
  Value maxAge = get(kHTTPCookieMaximumAge);
  Value expires = get(kHTTPCookieExpires);
  // Maximum age wins over Expires and counts from the moment of this call. Expires is looked at
  // only when no usable maximum age is present, either as a date or as text for the cookie date
  // parser.
  if (maxAge.isNumber() || (maxAge.isString() && !maxAge.string().empty())) {
    double seconds = maxAge.isNumber() ? maxAge.doubleValue() : std::strtod(maxAge.string().c_str(), nullptr);
    c->expires_ = Date{Date::now().secondsSince1970 + seconds};
  } else if (auto date = expires.date()) {
    c->expires_ = date;
  } else if (auto text = expires.stringIf()) {
    c->expires_ = parseCookieDate(*text);
  }
  // The caller's dictionary is copied first so that keys unknown here survive; the settled fields
  // then overwrite theirs, which fills in a defaulted domain or path and turns any expiry into a
  // date.
  c->properties_ = properties;
  c->properties_[kHTTPCookieName] = Value(c->name_);
  c->properties_[kHTTPCookieDomain] = Value(c->domain_);
  c->properties_[kHTTPCookiePath] = Value(c->path_);
  if (c->expires_) c->properties_[kHTTPCookieExpires] = Value(*c->expires_);
  return c;
}

// Returns nullptr when the cookie as a whole is refused: a bad host, name or value, or a Domain
// the host may not set. Other malformed attributes are ignored and the cookie is kept. Relative
// ages count from the caller's now.
HTTPCookieRef HTTPCookie::parseSetCookie(std::string_view fieldValue, const URL& url, Date now) {
  std::string host = lower(url.host());
  // A leading dot marks a domain cookie below; a host name never has one
  // (an empty label), and its host-only cookie would go to the whole domain.
  if (host.empty() || host.front() == '.') return nullptr;
  auto semi = fieldValue.find(';');
  std::string_view pair = fieldValue.substr(0, semi);
  // The first "=" splits the pair, so "a=b=c" has the value "b=c". An empty value is allowed, an
  // empty name is not.
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return nullptr;
  std::string_view name = trim(pair.substr(0, eq));
  std::string_view value = trim(pair.substr(eq + 1));
  if (name.empty()) return nullptr;
  for (char ch : std::string(name) + std::string(value)) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return nullptr;  // no control characters
  }

  std::optional<Date> expires, maxAgeExpiry;
  std::optional<std::string> domainAttr, pathAttr;
  std::optional<std::string> maxAgeText;
  bool secure = false, httpOnly = false;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : fieldValue.substr(semi + 1);
  while (!rest.empty()) {
    auto next = rest.find(';');
    std::string_view av = rest.substr(0, next);
    // The remainder is advanced before the attribute is looked at, so the continue statements
    // below skip a bad attribute without looping on it forever.
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    auto aeq = av.find('=');
    std::string attr = lower(trim(av.substr(0, aeq)));
    std::string_view aval = aeq == std::string_view::npos ? std::string_view() : trim(av.substr(aeq + 1));
    if (attr == "expires") {
      // A date that cannot be parsed leaves an earlier valid Expires in force.
      if (auto d = parseCookieDate(aval)) expires = d;
    } else if (attr == "max-age") {
      if (aval.empty()) continue;
      bool negative = aval.front() == '-';
      std::string_view digits = negative ? aval.substr(1) : aval;
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
      // Capping at 1e12 by length keeps std::stod away from digit strings too long for a double,
      // on which it would throw.
      double seconds = digits.size() > 12 ? 1e12 : std::stod(std::string(digits));
      // "Max-Age=0" or a negative age sets the expiry to 1970, so the cookie counts as long
      // expired; "Max-Age=60" gives now plus 60 seconds.
      maxAgeExpiry = (negative || seconds <= 0) ? Date{0} : Date{now.secondsSince1970 + seconds};
      maxAgeText = std::string(aval);
    } else if (attr == "domain") {
      // §5.2.3 drops one leading "."; §5.3 step 4 takes the last Domain
      // attribute, so a later empty one ("Domain=.") narrows the cookie
      // back to its host instead of leaving an earlier, wider one in force.
      std::string d = lower(aval);
      if (!d.empty() && d.front() == '.') d.erase(0, 1);
      domainAttr = d;
    } else if (attr == "path") {
      // The last Path wins here too: one that is empty or does not start with "/" drops an earlier
      // one, and the default path of the URL applies.
      if (!aval.empty() && aval.front() == '/') pathAttr = std::string(aval);
      else pathAttr.reset();
    } else if (attr == "secure") {
      secure = true;
    } else if (attr == "httponly") {
      httpOnly = true;
    }
  }

  // §5.3 steps 4-6: a public suffix ("co.uk", "github.io", any single
  // label) or an IP host only allows the host itself, as a host-only cookie;
  // any other Domain must domain-match the host and then also applies to its
  // subdomains.
  std::string domain = host;
  if (domainAttr && !domainAttr->empty()) {
    const std::string& d = *domainAttr;
    bool identical = d == host;
    if (isIPAddress(host) || isPublicSuffix(d)) {
      if (!identical) return nullptr;
    } else {
      // The character before the suffix must be a dot, or "badexample.com" would match
      // "example.com". The size test comes first and keeps that index in range.
      bool suffixMatch = host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
                         host[host.size() - d.size() - 1] == '.';
      if (!identical && !suffixMatch) return nullptr;
      // The dot is added even when Domain equals the host, since naming the domain opens the
      // cookie to subdomains; domainMatches relies on this mark.
      domain = ".";
      domain += d;
    }
  }

  std::shared_ptr<HTTPCookie> c(new HTTPCookie());
  c->name_ = std::string(name);
  c->value_ = std::string(value);
  c->domain_ = domain;
  c->path_ = pathAttr ? *pathAttr : defaultPath(url);
  c->secure_ = secure;
  c->httpOnly_ = httpOnly;
  // Max-Age beats Expires whichever came first in the field.
  c->expires_ = maxAgeExpiry ? maxAgeExpiry : expires;
  c->properties_[kHTTPCookieName] = Value(c->name_);
  c->properties_[kHTTPCookieValue] = Value(c->value_);
  c->properties_[kHTTPCookieDomain] = Value(c->domain_);
  c->properties_[kHTTPCookiePath] = Value(c->path_);
  c->properties_[kHTTPCookieOriginURL] = Value(url.absoluteString());
  if (c->expires_) c->properties_[kHTTPCookieExpires] = Value(*c->expires_);
  if (maxAgeText) c->properties_[kHTTPCookieMaximumAge] = Value(*maxAgeText);
  if (secure) c->properties_[kHTTPCookieSecure] = Value("TRUE");
  if (httpOnly) c->properties_[kHTTPCookieHTTPOnly] = Value("TRUE");
  return c;
}

bool HTTPCookie::domainMatches(std::string_view cookieDomain, std::string_view host) {
  const std::string d = lower(cookieDomain);
  if (d.empty() || host.empty()) return false;
  if (d.front() != '.') return d == host;
  // The suffix test includes the leading dot, which keeps "badexample.com" out.
  return host == std::string_view(d).substr(1) || (host.size() > d.size() && host.ends_with(d));
}

bool HTTPCookie::pathMatches(std::string_view cookiePath, std::string_view requestPath) {
  if (requestPath.empty()) requestPath = "/";
  if (cookiePath.empty() || requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
  // A prefix must end at a segment boundary: "/docs" matches "/docs" and "/docs/a" but not
  // "/docsearch". The index is valid because equal lengths were handled first.
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

std::vector<std::string> HTTPCookie::splitSetCookieFieldValue(std::string_view joined) {
  // Header fields of one name are joined with ", "; a comma inside an
  // Expires date ("Expires=Wed, 21 Oct ...") follows a weekday name only.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t p = 0; p < joined.size(); ++p) {
    if (joined[p] != ',') continue;
    std::size_t attrStart = joined.rfind(';', p);
    // A semicolon before start belongs to the previous cookie, so the attribute then begins at
    // start.
    attrStart = attrStart == std::string_view::npos || attrStart < start ? start : attrStart + 1;
    std::string attr = lower(trim(joined.substr(attrStart, p - attrStart)));
    // In "a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT, b=2" the first comma follows "expires=wed"
    // and is kept. At the second, the attribute text already holds digits and a comma, so the
    // field is split there.
    bool inDate = attr.rfind("expires=", 0) == 0 &&
                  attr.find_first_not_of("abcdefghijklmnopqrstuvwxyz", 8) == std::string::npos;
    if (inDate) continue;
    out.emplace_back(trim(joined.substr(start, p - start)));
    start = p + 1;
  }
  out.emplace_back(trim(joined.substr(start)));
  return out;
}

HTTPCookieList HTTPCookie::cookiesWithResponseHeaderFields(const HTTPHeaderFields& headers, const URL& url) {
  HTTPCookieList out;
  // Taken once, so that all cookies of a response count Max-Age from the same instant.
  Date now = Date::now();
  for (const auto& [name, value] : headers) {
    if (!equalsIgnoringCase(name, "Set-Cookie")) continue;
    for (const auto& one : splitSetCookieFieldValue(value)) {
      if (auto cookie = parseSetCookie(one, url, now)) out.push_back(std::move(cookie));
    }
  }
  return out;
}

// Joins the pairs in list order, as in "a=1; b=2", and skips null entries. Domain, path, expiry
// and the secure flag are not checked here, so the list must already be the selection for the
// request. With nothing to send, no Cookie field is set.
HTTPHeaderFields HTTPCookie::requestHeaderFieldsWithCookies(const HTTPCookieList& cookies) {
  HTTPHeaderFields fields;
  std::string text;
  for (const auto& c : cookies) {
    if (!c) continue;
    if (!text.empty()) text += "; ";
    text += c->name() + "=" + c->value();
  }
  if (!text.empty()) fields.set("Cookie", text);
  return fields;
}

// The value is left out, so printing a cookie does not reveal its content.
std::string HTTPCookie::description() const {
  return "<HTTPCookie name=" + name_ + "; domain=" + domain_ + "; path=" + path_ + (secure_ ? "; secure" : "") +
         (httpOnly_ ? "; httpOnly" : "") + ">";
}

}  // namespace platform
