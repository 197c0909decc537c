// Wire-format pieces of the layer without a network: Set-Cookie parsing and
// cookie matching, header fields, responses, and the error mapping
// (including "not connected to the internet" through an injected probe),
// and the configuration's defaults.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/url_session/HTTPCookieStorage.h"
#include "platform/url_session/HTTPURLResponse.h"
#include "platform/url_session/URLSessionConfiguration.h"
#include "platform/url_session/detail/TransportErrors.h"

namespace {

using namespace platform;

// Feeds literal header fields, URLs and failure codes to the parsing, storage and mapping code and
// compares the results with tables of expected values. The cookie tests parse a field as if a
// given URL had sent it, then ask the storage which URLs would receive it. The error tests replace
// the network check with a fixed answer, and the deadline test changes an environment variable and
// puts it back. The url helper dereferences the parse result, so its text has to be a valid URL.
URL url(const char* text) { return *URL::parse(text); }

TEST(SetCookieTest, ParsesAttributesAndRejectsWhatTheHostMayNotSet) {
  struct Case {
    const char* field;
    const char* responseURL;
    // False means the parser returns null; the remaining columns are then not looked at.
    bool accepted;
    // A leading dot marks a cookie that subdomains receive as well; without it the cookie is
    // host-only. "Domain=example.com" is therefore expected as ".example.com", with or without a
    // dot in the field.
    const char* domain;
    // Without a usable Path the directory of the response URL applies: "/dir/page" gives "/dir",
    // and "Path=relative" from "/p/q" gives "/p".
    const char* path;
    bool secure;
    bool httpOnly;
    // True when no valid expiry was given, which includes an Expires date that does not exist.
    bool session;
  };
  // A domain must match the host at a label boundary: "ample.com" ends "example.com" as text but
  // is refused. An address takes an exact match alone, so "0.0.1" is refused for 127.0.0.1. A
  // public suffix is refused for hosts below it, yet the host co.uk may name itself and gets a
  // host-only cookie.
  std::vector<Case> cases = {
      {"a=1", "http://www.example.com/dir/page", true, "www.example.com", "/dir", false, false, true},
      {"a=1; Path=/x; Secure; HttpOnly", "https://example.com/", true, "example.com", "/x", true, true, true},
      {"a=1; Path=relative", "http://example.com/p/q", true, "example.com", "/p", false, false, true},
      {"a=1; Domain=.Example.COM", "http://www.example.com/", true, ".example.com", "/", false, false, true},
      {"a=1; Domain=example.com", "http://example.com/", true, ".example.com", "/", false, false, true},
      {"a=1; Max-Age=60", "http://example.com/", true, "example.com", "/", false, false, false},
      {"a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT", "http://example.com/", true, "example.com", "/", false, false, false},
      {"a=1; Domain=other.com", "http://www.example.com/", false, "", "", false, false, false},
      {"a=1; Domain=ample.com", "http://example.com/", false, "", "", false, false, false},
      {"a=1; Domain=com", "http://example.com/", false, "", "", false, false, false},
      {"a=1; Domain=0.0.1", "http://127.0.0.1/", false, "", "", false, false, false},
      {"a=1; Domain=127.0.0.1", "http://127.0.0.1/", true, "127.0.0.1", "/", false, false, true},
      {"a=1; Domain=localhost", "http://localhost/", true, "localhost", "/", false, false, true},
      // A host with an empty first label has no host-only cookie (it would read as ".com").
      {"a=1", "http://.com/", false, "", "", false, false, false},
      // Public suffixes of more than one label (the public suffix list).
      {"a=1; Domain=co.uk", "http://www.example.co.uk/", false, "", "", false, false, false},
      {"a=1; Domain=github.io", "https://user.github.io/", false, "", "", false, false, false},
      {"a=1; Domain=co.uk", "http://co.uk/", true, "co.uk", "/", false, false, true},
      {"a=1; Domain=example.co.uk", "http://www.example.co.uk/", true, ".example.co.uk", "/", false, false, true},
      // A date that does not exist is ignored, never rolled over.
      {"a=1; Expires=Mon, 30 Feb 2015 00:00:00 GMT", "http://example.com/", true, "example.com", "/", false, false,
       true},
      {"a=1; Expires=Sat, 29 Feb 2042 00:00:00 GMT", "http://example.com/", true, "example.com", "/", false, false,
       true},
      {"a=1; Expires=Wed, 29 Feb 2040 00:00:00 GMT", "http://example.com/", true, "example.com", "/", false, false,
       false},
      // The last Domain attribute counts; an empty one leaves the cookie host-only.
      {"a=1; Domain=example.com; Domain=.", "http://www.example.com/", true, "www.example.com", "/", false, false,
       true},
      {"a=1; Domain=example.com; Domain=", "http://www.example.com/", true, "www.example.com", "/", false, false, true},
      {"a=1; Domain=.; Domain=example.com", "http://www.example.com/", true, ".example.com", "/", false, false, true},
      {"a=1; Domain=other.com; Domain=example.com", "http://www.example.com/", true, ".example.com", "/", false, false,
       true},
      {"a=1; Domain=example.com; Domain=other.com", "http://www.example.com/", false, "", "", false, false, false},
      {"novalue", "http://example.com/", false, "", "", false, false, false},
      {"=1", "http://example.com/", false, "", "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto cookie = HTTPCookie::parseSetCookie(c.field, url(c.responseURL), Date::now());
    ASSERT_EQ(cookie != nullptr, c.accepted);
    // A rejected row ends here, since there is no cookie to inspect.
    if (!cookie) continue;
    // Every accepted row sets a=1, so name and value need no columns in the table.
    EXPECT_EQ(cookie->name(), "a");
    EXPECT_EQ(cookie->value(), "1");
    EXPECT_EQ(cookie->domain(), c.domain);
    EXPECT_EQ(cookie->path(), c.path);
    EXPECT_EQ(cookie->isSecure(), c.secure);
    EXPECT_EQ(cookie->isHTTPOnly(), c.httpOnly);
    EXPECT_EQ(cookie->isSessionOnly(), c.session);
  }
  // Max-Age=0 still yields a cookie, not null, with an expiry in the past. The storage needs that
  // object to delete a stored cookie.
  auto expired = HTTPCookie::parseSetCookie("a=1; Max-Age=0", url("http://example.com/"), Date::now());
  ASSERT_TRUE(expired);
  EXPECT_LT(expired->expiresDate()->secondsSince1970, Date::now().secondsSince1970);
  // Max-Age wins over Expires.
  auto both = HTTPCookie::parseSetCookie("a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Max-Age=10",
                                         url("http://example.com/"), Date{1000});
  // The given time of 1000 plus 10 seconds makes 1010; the Expires date in 2037 would be far
  // larger.
  EXPECT_EQ(both->expiresDate()->secondsSince1970, 1010);
  // Joined fields split at commas outside dates.
  EXPECT_EQ(HTTPCookie::splitSetCookieFieldValue("a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT, b=2"),
            (std::vector<std::string>{"a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT", "b=2"}));
}

TEST(CookieStorageTest, MatchesDomainPathAndSchemeAndReplacesByNameDomainPath) {
  HTTPCookieStorage storage;
  auto add = [&](const char* field, const char* from) {
    storage.setCookie(HTTPCookie::parseSetCookie(field, url(from), Date::now()));
  };
  // The four cookies differ in one respect each: host-only, whole domain, a deeper path, and https
  // alone. The lookups below tell them apart by that.
  add("host=1", "http://example.com/");
  add("dom=1; Domain=example.com", "http://example.com/");
  add("deep=1; Path=/a/b", "http://example.com/");
  add("sec=1; Secure", "https://example.com/");
  // Lists the matches as "name=value " in the order the storage returns them, so a comparison
  // checks order as well as content. No match gives an empty string.
  auto names = [&](const char* u) {
    std::string out;
    if (auto list = storage.cookiesForURL(url(u))) {
      for (const auto& c : *list) out += c->name() + "=" + c->value() + " ";
    }
    return out;
  };
  // A replacement keeps the place of the cookie it replaces, and a domain
  // cookie replaces a host-only one of the same name, domain and path.
  const std::pair<const char*, const char*> replacements[] = {
      {"host=2", "host=2 dom=1 "},
      {"host=3; Domain=example.com", "host=3 dom=1 "},
  };
  for (const auto& [field, expected] : replacements) {
    add(field, "http://example.com/");
    EXPECT_EQ(names("http://example.com/"), expected) << field;
  }
  // The longer path "/a/b" comes first although it was added third; cookies with equal paths keep
  // their order of insertion.
  EXPECT_EQ(names("https://example.com/a/b/c"), "deep=1 host=3 dom=1 sec=1 ");
  // "/a/bc" begins with "/a/b" as text, but the match must end at a slash, so deep is left out.
  // Plain http also drops sec.
  EXPECT_EQ(names("http://example.com/a/bc"), "host=3 dom=1 ");
  EXPECT_EQ(names("http://www.example.com/"), "host=3 dom=1 ");
  // The host ends in "example.com" without a dot before it, so it is not a subdomain.
  EXPECT_EQ(names("http://badexample.com/"), "");
  // No match is an empty optional, not an empty list, so callers must test it before
  // dereferencing.
  EXPECT_FALSE(storage.cookiesForURL(url("http://other.com/")));
  // An expired cookie with the same name, domain and path removes the stored one.
  add("dom=gone; Domain=example.com; Max-Age=0", "http://example.com/");
  EXPECT_EQ(names("http://www.example.com/"), "host=3 ");
  // The policy refuses new cookies and keeps those already stored: host, deep and sec remain,
  // which makes 3.
  storage.setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Never);
  add("late=1", "http://example.com/");
  EXPECT_EQ(storage.cookies().size(), 3u);
  // For "/" over http, deep fails on its path and sec on its scheme, so host=3 is sent alone.
  EXPECT_EQ(HTTPCookie::requestHeaderFieldsWithCookies(*storage.cookiesForURL(url("http://example.com/"))).value("cookie"),
            std::optional<std::string>("host=3"));
}

// Who receives a cookie that www.example.com set: itself, a sibling, the parent.
TEST(CookieStorageTest, TheLastDomainAttributeDecidesWhichHostsReceiveTheCookie) {
  struct Case {
    const char* field;
    // Host-only cookies reach www alone; a domain cookie set by www also reaches its sibling and
    // its parent.
    bool www, sibling, parent;
  } cases[] = {
      {"a=1", true, false, false},
      {"a=1; Domain=example.com", true, true, true},
      {"a=1; Domain=example.com; Domain=.", true, false, false},
      {"a=1; Domain=example.com; Domain=", true, false, false},
      {"a=1; Domain=.; Domain=example.com", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // A new storage per row, since a cookie left from an earlier row could satisfy the lookups.
    HTTPCookieStorage storage;
    storage.setCookie(HTTPCookie::parseSetCookie(c.field, url("http://www.example.com/"), Date::now()));
    EXPECT_EQ(storage.cookiesForURL(url("http://www.example.com/")).has_value(), c.www);
    EXPECT_EQ(storage.cookiesForURL(url("http://api.example.com/")).has_value(), c.sibling);
    EXPECT_EQ(storage.cookiesForURL(url("http://example.com/")).has_value(), c.parent);
  }
}

TEST(HeaderFieldsTest, CaseInsensitiveNamesKeepFirstSpellingAndOrder) {
  HTTPHeaderFields h;
  h.set("Content-Type", std::string("text/html"));
  h.set("X-A", std::string("1"));
  // Adding to a present name joins the values with a comma, giving "1, 2" under the first spelling
  // "X-A".
  h.add("x-a", "2");
  // Setting replaces the value but keeps the field's first place and its spelling "Content-Type".
  h.set("content-type", std::string("application/json; charset=UTF-8"));
  EXPECT_EQ(h.fields(), (std::vector<HTTPHeaderFields::Field>{{"Content-Type", "application/json; charset=UTF-8"},
                                                              {"X-A", "1, 2"}}));
  auto response = HTTPURLResponse::create(url("http://example.com/a/report.json"), 404, "HTTP/1.1", h);
  // The type ends at the semicolon. The charset parameter goes to textEncodingName instead, in
  // lower case.
  EXPECT_EQ(response->MIMEType(), std::optional<std::string>("application/json"));
  EXPECT_EQ(response->textEncodingName(), std::optional<std::string>("utf-8"));
  // No Content-Length was set, so the length is unknown and reported as -1.
  EXPECT_EQ(response->expectedContentLength(), -1);
  EXPECT_EQ(response->suggestedFilename(), "report.json");
  EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(404), "not found");
  // 42 is not an acceptable status code, so no response object is created.
  EXPECT_FALSE(HTTPURLResponse::create(url("http://example.com/"), 42));
  h.remove("X-A");
  EXPECT_FALSE(h.contains("x-a"));
}

// Gives a constant answer in place of looking at the machine's interfaces, so offline rows also
// run on a connected machine.
class FixedProbe : public NetworkInterfaceProbe {
 public:
  explicit FixedProbe(bool online) : online_(online) {}
  [[nodiscard]] bool hasActiveNonLoopbackInterface() const override { return online_; }

 private:
  bool online_;
};

TEST(TransportErrorTest, NotConnectedToTheInternetMapping) {
  using url_session_detail::TransportFailure;
  struct Case {
    TransportFailure failure;
    const char* url;
    bool online;
    // 0 where the failure carries no system error; the mapping must then rely on the probe.
    int osErrno;
    std::int64_t code;
  };
  // Failing to connect or resolve becomes "not connected" when the probe says offline; ENETUNREACH
  // and EHOSTUNREACH do the same for a connect even when it says online. Loopback hosts are
  // exempt, as no interface is needed to reach them. Timeouts and lost connections keep their own
  // codes even offline.
  std::vector<Case> cases = {
      {TransportFailure::CannotConnect, "https://lumora.example/api", false, 0, url_error::kNotConnectedToInternet},
      {TransportFailure::CannotResolveHost, "https://lumora.example/api", false, 0, url_error::kNotConnectedToInternet},
      {TransportFailure::CannotConnect, "https://lumora.example/api", true, ENETUNREACH, url_error::kNotConnectedToInternet},
      {TransportFailure::CannotConnect, "https://lumora.example/api", true, EHOSTUNREACH, url_error::kNotConnectedToInternet},
      {TransportFailure::CannotConnect, "https://lumora.example/api", true, ECONNREFUSED, url_error::kCannotConnectToHost},
      {TransportFailure::CannotResolveHost, "https://lumora.example/api", true, 0, url_error::kCannotFindHost},
      {TransportFailure::CannotConnect, "http://127.0.0.1:9/", false, 0, url_error::kCannotConnectToHost},
      {TransportFailure::CannotConnect, "http://localhost:9/", false, ENETUNREACH, url_error::kCannotConnectToHost},
      {TransportFailure::TimedOut, "https://lumora.example/api", false, 0, url_error::kTimedOut},
      {TransportFailure::ConnectionLost, "https://lumora.example/api", false, 0, url_error::kNetworkConnectionLost},
      {TransportFailure::UntrustedCertificate, "https://lumora.example/", true, 0, url_error::kServerCertificateUntrusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " errno " + std::to_string(c.osErrno));
    // The probe is a temporary that ends with this statement, so it has to be consulted during the
    // call.
    auto error = url_session_detail::makeTransportError(c.failure, url(c.url), c.osErrno, FixedProbe(c.online));
    EXPECT_EQ(error->domain(), "NSURLErrorDomain");
    EXPECT_EQ(error->code(), c.code);
    // The URL must come back as it was given, character for character.
    EXPECT_EQ(error->userInfoValue(Error::kFailingURLStringKey).string(), c.url);
  }
}

// The production deadline of every task; a program's tests lower it through
// the environment.
TEST(TransportDeadlineTest, TheDefaultDeadlineIsTwoMinutesUnlessTheEnvironmentLowersIt) {
  const char* kVariable = "PK_URL_RESOURCE_TIMEOUT";
  // Held as a string of its own, because the pointer from getenv may become invalid once setenv
  // changes the variable.
  std::optional<std::string> saved;
  if (const char* value = std::getenv(kVariable)) saved = value;
  struct Case {
    const char* value;  // nullptr: unset
    double seconds;
  };
  // Just a positive number that fills the whole text lowers the deadline. "0", "-3", "soon" and
  // "5s" fall back to 120; "5s" is not read as 5.
  const Case cases[] = {{nullptr, 120}, {"5", 5}, {"0.5", 0.5}, {"0", 120}, {"-3", 120}, {"soon", 120}, {"5s", 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv(kVariable, c.value, 1);
    } else {
      ::unsetenv(kVariable);
    }
    // A configuration is created anew for each row, after the variable has changed, so the value
    // must be read at creation and not cached from an earlier row.
    EXPECT_EQ(URLSessionConfiguration::defaultSessionConfiguration()->timeoutIntervalForResource(), c.seconds);
    EXPECT_EQ(URLSessionConfiguration::ephemeralSessionConfiguration()->timeoutIntervalForResource(), c.seconds);
  }
  // Restores the variable, or its absence, so that later tests in the same process find the
  // environment unchanged.
  if (saved) {
    ::setenv(kVariable, saved->c_str(), 1);
  } else {
    ::unsetenv(kVariable);
  }
  // The constant stays at 120 whatever the environment says; the variable affects the
  // configurations created.
  EXPECT_EQ(URLSessionConfiguration::kDefaultTimeoutIntervalForResource, 120);
}

}  // namespace
