// The in-memory jar: which cookies a URL receives, how storing replaces and
// expires cookies, the accept policy, and many threads at once.

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/url.h"
#include "platform/url_session/HTTPCookie.h"
#include "session_fetcher/PKFSessionCookieStorage.h"

namespace {

using platform::HTTPCookieRef;

// Secure and Expires enter the dictionary only when asked for, so a default cookie carries neither
// key. A dictionary the cookie class refuses is recorded as a failure under the cookie's name, and
// the null result still goes back to the caller.
HTTPCookieRef makeCookie(const std::string& name, const std::string& domain, const std::string& path = "/",
                         bool secure = false, std::optional<platform::Date> expires = std::nullopt,
                         const std::string& value = "v") {
  platform::Dictionary properties{{platform::kHTTPCookieName, name},
                                  {platform::kHTTPCookieValue, value},
                                  {platform::kHTTPCookieDomain, domain},
                                  {platform::kHTTPCookiePath, path}};
  if (secure) properties[platform::kHTTPCookieSecure] = "TRUE";
  if (expires) properties[platform::kHTTPCookieExpires] = *expires;
  auto cookie = platform::HTTPCookie::cookieWithProperties(properties);
  EXPECT_TRUE(cookie) << name;
  return cookie;
}

// The names keep the order in which the jar answers, and callers compare whole vectors, so order
// is part of each expectation. The parsed URL is dereferenced unchecked: the text passed in must
// parse.
std::vector<std::string> namesFor(const PKFSessionCookieStorage& jar, const std::string& url) {
  std::vector<std::string> names;
  auto cookies = jar.cookiesForURL(*platform::URL::parse(url));
  if (!cookies) return names;
  EXPECT_FALSE(cookies->empty()) << "no match answers nullopt, not an empty list";
  for (const auto& c : *cookies) names.push_back(c->name());
  return names;
}

using Names = std::vector<std::string>;

// All nine cookies share one jar, so each row also shows that the cookies it does not list stay
// away. Expected names stand in the order in which the cookies were stored.
TEST(CookieStorage, MatchingTable) {
  PKFSessionCookieStorage jar;
  jar.setCookie(makeCookie("plain", "example.com"));
  // The leading dot lets the cookie reach subdomains: it goes to example.com and w.example.com,
  // but not to notexample.com, whose name merely ends in the same letters.
  jar.setCookie(makeCookie("dotted", ".example.com"));
  jar.setCookie(makeCookie("upper", "EXAMPLE.ORG"));
  jar.setCookie(makeCookie("pathA", "path.test", "/a"));
  // With the trailing slash the cookie matches /a/ and /a/b but not /a itself, whereas the cookie
  // with path /a matches all three.
  jar.setCookie(makeCookie("pathSlash", "path.test", "/a/"));
  jar.setCookie(makeCookie("secure", "secure.test", "/", true));
  jar.setCookie(makeCookie("local", "localhost"));
  jar.setCookie(makeCookie("localLocal", "localhost.local"));
  jar.setCookie(makeCookie("loop6", "::1"));

  struct Case {
    const char* url;
    Names expected;
  } cases[] = {
      {"https://example.com/x", {"plain", "dotted"}},
      {"http://w.example.com/x", {"dotted"}},  // a host-only cookie stays on its host
      {"http://notexample.com/", {}},
      {"https://example.org/", {"upper"}},
      {"https://path.test/a", {"pathA"}},
      {"https://path.test/a/b", {"pathA", "pathSlash"}},
      {"https://path.test/a/", {"pathA", "pathSlash"}},
      {"https://path.test/ab", {}},  // "/a" is no path prefix of "/ab"
      {"https://path.test/b", {}},
      {"https://path.test", {}},
      {"https://secure.test/", {"secure"}},
      {"HTTPS://secure.test/", {"secure"}},
      {"http://secure.test/", {}},
      {"http://localhost/", {"local", "localLocal", "loop6"}},
      {"http://LocalHost:8080/", {"local", "localLocal", "loop6"}},
      {"http://127.0.0.1/", {"local", "localLocal", "loop6"}},
      {"http://[::1]/", {"local", "localLocal", "loop6"}},
      {"http://127.0.0.2/", {}},
      {"http://www.localhost.example/", {}},
      {"file:///tmp/x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(namesFor(jar, c.url), c.expected) << c.url;
}

// Cookies as a response of www.example.com sets them: the last Domain
// attribute counts, and an empty one keeps the cookie on www alone.
TEST(CookieStorage, TheLastDomainAttributeDecidesWhichHostsReceiveTheCookie) {
  // The www column is the host that set the cookie, and sibling is api.example.com, which receives
  // it only if the cookie ended up with a real Domain.
  struct Case {
    const char* field;
    Names www, sibling;
  } cases[] = {
      {"a=1; Domain=example.com", {"a"}, {"a"}},
      {"a=1; Domain=example.com; Domain=.", {"a"}, {}},
      {"a=1; Domain=example.com; Domain=", {"a"}, {}},
      {"a=1; Domain=.; Domain=example.com", {"a"}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    PKFSessionCookieStorage jar;
    const auto from = platform::URL::parse("https://www.example.com/");
    // Without a main document URL the outcome rests on the jar's initial policy:
    // OnlyFromMainDocumentDomain would drop the cookie here, as AcceptPolicies shows.
    jar.setCookies({platform::HTTPCookie::parseSetCookie(c.field, *from, platform::Date::now())}, from, std::nullopt);
    EXPECT_EQ(namesFor(jar, "https://www.example.com/"), c.www);
    EXPECT_EQ(namesFor(jar, "https://api.example.com/"), c.sibling);
  }
}

// The domain is compared letter by letter, so example.com and EXAMPLE.com hold two separate
// cookies named "a". The last store removes value 1 and appends value 2, which leaves EXAMPLE.com,
// then "b", then "2".
TEST(CookieStorage, IdentityIsCaseSensitiveAndReplacementGoesLast) {
  PKFSessionCookieStorage jar;
  jar.setCookie(makeCookie("a", "example.com", "/", false, std::nullopt, "1"));
  jar.setCookie(makeCookie("a", "EXAMPLE.com"));
  jar.setCookie(makeCookie("b", "example.com"));
  jar.setCookie(makeCookie("a", "example.com", "/", false, std::nullopt, "2"));
  auto all = jar.cookies();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->domain(), "EXAMPLE.com");
  EXPECT_EQ(all[1]->name(), "b");
  EXPECT_EQ(all[2]->value(), "2");
}

TEST(CookieStorage, ExpiredCookiesDeleteTheirNamesakeAndArePurgedOnLookup) {
  PKFSessionCookieStorage jar;
  const auto past = platform::Date{platform::Date::now().secondsSince1970 - 10};
  // The moment lies 50 ms ahead. The cookie is stored and found before it, then the loop below
  // waits until it has passed.
  const auto soon = platform::Date{platform::Date::now().secondsSince1970 + 0.05};
  jar.setCookie(makeCookie("gone", "example.com"));
  jar.setCookie(makeCookie("gone", "example.com", "/", false, past));
  EXPECT_TRUE(jar.cookies().empty()) << "an expired offer removes the stored cookie and adds nothing";

  jar.setCookie(makeCookie("brief", "example.com", "/", false, soon));
  EXPECT_EQ(namesFor(jar, "https://example.com/"), Names{"brief"});
  while (platform::Date::now() <= soon) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  jar.setCookie(makeCookie("other", "example.com"));
  // This count has to come before the next namesFor, since that lookup is what drops "brief" from
  // the jar.
  EXPECT_EQ(jar.cookies().size(), 2u) << "storing one cookie purges nothing";
  EXPECT_EQ(namesFor(jar, "https://example.com/"), Names{"other"});
  EXPECT_EQ(jar.cookies().size(), 1u) << "the lookup purged the expired cookie";
}

TEST(CookieStorage, AcceptPolicies) {
  PKFSessionCookieStorage jar;
  const auto api = platform::URL::parse("https://api.example.com/");
  const auto main = platform::URL::parse("https://example.com/");
  const auto elsewhere = platform::URL::parse("https://other.test/");

  // Never blocks each way of storing: the single cookie, the plain list, and the list with URLs,
  // even when the main document would match.
  jar.setCookieAcceptPolicy(platform::HTTPCookieAcceptPolicy::Never);
  jar.setCookie(makeCookie("a", "example.com"));
  jar.setCookies({makeCookie("b", "example.com")});
  jar.setCookies({makeCookie("c", "example.com")}, api, main);
  EXPECT_TRUE(jar.cookies().empty());

  // Cookie "d" has no main document and "e" has one on other.test, so both are dropped. Only "f"
  // is kept: it comes from api.example.com while the main document is example.com.
  jar.setCookieAcceptPolicy(platform::HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain);
  jar.setCookies({makeCookie("d", "example.com")}, api, std::nullopt);
  jar.setCookies({makeCookie("e", "example.com")}, api, elsewhere);
  jar.setCookies({makeCookie("f", "example.com")}, api, main);
  ASSERT_EQ(jar.cookies().size(), 1u);
  EXPECT_EQ(jar.cookies()[0]->name(), "f");

  // The cookie passed in is a new object, so deletion goes by what identifies the cookie and not
  // by the pointer.
  jar.deleteCookie(makeCookie("f", "example.com"));
  EXPECT_TRUE(jar.cookies().empty());
}

TEST(CookieStorage, ManyThreadsStoreAndLookUpAtOnce) {
  auto jar = PKFSessionCookieStorage::create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Capturing the shared pointer by value gives every thread its own hold on the jar; t is
    // copied because the loop goes on changing it.
    threads.emplace_back([jar, t] {
      for (int i = 0; i < 200; ++i) {
        // Since i % 10 yields ten names, each thread stores every name 20 times on a domain of its
        // own and must end with ten cookies.
        jar->setCookie(makeCookie("c" + std::to_string(i % 10), "t" + std::to_string(t) + ".test"));
        (void)jar->cookiesForURL(*platform::URL::parse("https://t" + std::to_string(t) + ".test/"));
        // This runs for i = 0, 50, 100 and 150, so 32 stores across the threads leave a single
        // shared cookie. With 8 times 10 others the jar holds 81.
        if (i % 50 == 0) jar->setCookies({makeCookie("shared", "shared.test")});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(jar->cookies().size(), 8u * 10u + 1u);
}

TEST(CookieStorage, LocalhostTest) {
  const std::string names[] = {"localhost", "LOCALHOST", "::1", "127.0.0.1"};
  for (const auto& name : names) EXPECT_TRUE(PKFIsLocalhost(&name)) << name;
  // The test knows only the fixed spellings: the long form of ::1 fails, and so does
  // localhost.local, although a cookie with that domain does reach localhost in MatchingTable.
  const std::string others[] = {"127.0.0.2", "localhost.local", "", "0:0:0:0:0:0:0:1"};
  for (const auto& name : others) EXPECT_FALSE(PKFIsLocalhost(&name)) << name;
  EXPECT_FALSE(PKFIsLocalhost(nullptr));
}

}  // namespace
