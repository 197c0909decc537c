#include <gtest/gtest.h>

#include "platform/foundation/percent_encoding.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_components.h"

using platform::CharacterSet;
using platform::URL;
using platform::URLComponents;
using platform::URLQueryItem;

namespace {

struct ParseCase {
  const char* text;
  const char* scheme;
  std::optional<std::string> user, password;
  const char* host;
  std::optional<int> port;
  const char* path;
  std::optional<std::string> query, fragment;
};

const std::nullopt_t none = std::nullopt;

TEST(URLParse, ComponentsOfWellFormedURLs) {
  const ParseCase cases[] = {
      {"https://Example.COM:8443/a/b?x=1&y#frag", "https", none, none, "Example.COM", 8443, "/a/b", "x=1&y", "frag"},
      {"http://[::1]:8080/p", "http", none, none, "::1", 8080, "/p", none, none},
      {"http://[2001:db8::7]/", "http", none, none, "2001:db8::7", none, "/", none, none},
      {"http://[fe80::1%25eth0]/", "http", none, none, "fe80::1%25eth0", none, "/", none, none},
      {"http://[v1.fe:x]/", "http", none, none, "v1.fe:x", none, "/", none, none},
      {"http://user:p%40ss@host/", "http", "user", "p@ss", "host", none, "/", none, none},
      {"ftp://anon@host", "ftp", "anon", none, "host", none, "", none, none},
      {"file:///tmp/a%20b.txt", "file", none, none, "", none, "/tmp/a%20b.txt", none, none},
      {"mailto:someone@example.com", "mailto", none, none, "", none, "someone@example.com", none, none},
      {"http://a?", "http", none, none, "a", none, "", "", none},
      {"http://a#", "http", none, none, "a", none, "", none, ""},
      {"http://a:/", "http", none, none, "a", none, "/", none, none},
      {"http://127.0.0.1:0/", "http", none, none, "127.0.0.1", 0, "/", none, none},
      {"http://a//double//slashes/", "http", none, none, "a", none, "//double//slashes/", none, none},
      {"data:text/plain;base64,SGk=", "data", none, none, "", none, "text/plain;base64,SGk=", none, none},
      {"urn:isbn:0451450523", "urn", none, none, "", none, "isbn:0451450523", none, none},
      {"http://a/?q=a/b?c#f?g/h", "http", none, none, "a", none, "/", "q=a/b?c", "f?g/h"},
      {"http://a:65535/~user/;p=1/x'!$&()*+,=", "http", none, none, "a", 65535, "/~user/;p=1/x'!$&()*+,=", none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = URL::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->user(), c.user);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    // Kept as written, but for the scheme's case; and components compose back.
    std::string lowered = c.text;
    for (std::size_t i = 0; i < url->scheme().size(); ++i) lowered[i] = static_cast<char>(std::tolower(lowered[i]));
    EXPECT_EQ(url->absoluteString(), lowered);
    const auto components = URLComponents::fromURL(*url);
    ASSERT_TRUE(components);
    // An empty port is not a port, so it does not come back.
    EXPECT_EQ(components->string(), std::string_view(c.text) == "http://a:/" ? "http://a/" : lowered);
  }
}

TEST(URLParse, MalformedTextIsRefused) {
  const char* cases[] = {
      "",
      "no-scheme/path",
      "/relative/path",
      "//host/path",
      "1http://a/",
      "ht tp://a/",
      "http://a b/",
      "http://a/ b",
      "http://a/\xc3\xa9",
      "http://a/<x>",
      "http://a/\"q\"",
      "http://a/x\\y",
      "http://a/?q={1}",
      "http://a/?q=[1]",
      "http://a/%zz",
      "http://a/%4",
      "http://a/%",
      "http://a#b#c",
      "http://a:99999/",
      "http://a:65536/",
      "http://a:12x/",
      "http://a:-1/",
      "http://[::1/",
      "http://[:::1]/",
      "http://[1.2.3.4]/",
      "http://[::1]x/",
      "http://[v1.]/",
      "http://u@v@h/",
      "http://us[er@h/",
      "http://h^st/",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
}

TEST(URLResolve, RFC3986Section54Examples) {
  const auto base = URL::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [reference, expected] : cases) {
    const auto resolved = URL::resolve(reference, *base);
    ASSERT_TRUE(resolved) << reference;
    EXPECT_EQ(resolved->absoluteString(), expected) << reference;
  }
}

TEST(URLResolve, EdgesOfTheBaseAndBadReferences) {
  const auto hostOnly = URL::parse("http://h");
  ASSERT_TRUE(hostOnly);
  EXPECT_EQ(URL::resolve("g", *hostOnly)->absoluteString(), "http://h/g");  // empty base path merges as "/"
  const auto withFragment = URL::parse("https://h/a/b?q#frag");
  EXPECT_EQ(URL::resolve("", *withFragment)->absoluteString(), "https://h/a/b?q");
  EXPECT_EQ(URL::resolve("HTTPS://Other/x/../y", *withFragment)->absoluteString(), "https://Other/y");
  EXPECT_EQ(URL::resolve("//[::1]:81/p", *withFragment)->absoluteString(), "https://[::1]:81/p");
  EXPECT_FALSE(URL::resolve("a b", *withFragment));
  EXPECT_FALSE(URL::resolve("%zz", *withFragment));
  EXPECT_FALSE(URL::resolve("1a:b", *withFragment));
}

TEST(URLHost, OnlyHostsThatNameThisMachineAreLoopback) {
  for (const char* host :
       {"127.0.0.1", "127.255.0.9", "::1", "[::1]", "0:0:0:0:0:0:0:1", "localhost", "LocalHost", "LOCALHOST"}) {
    EXPECT_TRUE(platform::isLoopbackHost(host)) << host;
  }
  // Nothing but those forms: other spellings of an address, trailing dots,
  // mapped addresses and names merely like them are not this machine here.
  for (const char* host : {"127.attacker.example", "127.0.0.1.attacker.example", "localhost.attacker.example",
                           "app.localhost", "128.0.0.1", "126.0.0.1", "127.1", "::2", "", "example.com",
                           "0177.0.0.1", "0x7f.0.0.1", "2130706433", "127.0.0.256", "127.0.0.1.", "localhost.",
                           "::ffff:127.0.0.1", "[::ffff:127.0.0.1]", " 127.0.0.1"}) {
    EXPECT_FALSE(platform::isLoopbackHost(host)) << host;
  }
}

TEST(URLFile, FileURLsRoundTripPaths) {
  const auto url = URL::fileURL("/tmp/some dir/ü#1?.txt");
  EXPECT_EQ(url.absoluteString(), "file:///tmp/some%20dir/%C3%BC%231%3F.txt");
  EXPECT_TRUE(url.isFileURL());
  EXPECT_EQ(url.host(), "");
  EXPECT_EQ(url.filePath(), "/tmp/some dir/ü#1?.txt");
  EXPECT_EQ(url.lastPathComponent(), "ü#1?.txt");
  EXPECT_EQ(url.pathExtension(), "txt");
  EXPECT_EQ(URL::parse(url.absoluteString()), url);
  const auto relative = URL::fileURL("x.png");
  EXPECT_EQ(relative.filePath().front(), '/');
  EXPECT_EQ(relative.lastPathComponent(), "x.png");
  EXPECT_EQ(URL::parse("https://h/x")->filePath(), "");
}

TEST(URLDerived, ChangesKeepTheRest) {
  const auto url = *URL::parse("https://u@h:8/a/b/?q=1#f");
  EXPECT_EQ(url.withoutQuery().absoluteString(), "https://u@h:8/a/b/");
  EXPECT_EQ(url.withoutFragment().absoluteString(), "https://u@h:8/a/b/?q=1");
  EXPECT_EQ(url.withQuery("x=%20")->absoluteString(), "https://u@h:8/a/b/?x=%20#f");
  EXPECT_EQ(url.withQuery(std::nullopt)->absoluteString(), "https://u@h:8/a/b/#f");
  EXPECT_FALSE(url.withQuery("x y"));
  EXPECT_EQ(url.appendingPathComponent("c d").absoluteString(), "https://u@h:8/a/b/c%20d");
  EXPECT_EQ(URL::parse("https://h")->appendingPathComponent("x").absoluteString(), "https://h/x");
  EXPECT_EQ(url.lastPathComponent(), "b");
  EXPECT_EQ(URL::parse("https://h/")->lastPathComponent(), "/");
  EXPECT_NE(url, url.withoutQuery());
}

TEST(URLComponentsCompose, ComposesFromDecodedComponents) {
  URLComponents c;
  c.setScheme("HTTPS");
  c.setUser("a:b@c");
  c.setPassword("p@ss:/");
  c.setHost("::1");
  c.setPort(443);
  c.setPath("/a b/ü;x");
  c.setQueryItems(std::vector<URLQueryItem>{{"q", "a&b=c+d#e"}, {"flag", std::nullopt}, {"é", ""}, {"s", "/?:@"}});
  c.setFragment("f g#");
  EXPECT_EQ(c.string(),
            "https://a%3Ab%40c:p%40ss%3A%2F@[::1]:443/a%20b/%C3%BC%3Bx?q=a%26b%3Dc%2Bd%23e&flag&%C3%A9=&s=/?:@#f%20g%23");
  const auto url = c.url();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host(), "::1");
  EXPECT_EQ(url->user(), "a:b@c");
  EXPECT_EQ(url->password(), "p@ss:/");
  EXPECT_EQ(url->decodedPath(), "/a b/ü;x");
  const auto back = URLComponents::fromURL(*url);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->queryItems(),
            (std::vector<URLQueryItem>{{"q", "a&b=c+d#e"}, {"flag", std::nullopt}, {"é", ""}, {"s", "/?:@"}}));
  EXPECT_EQ(back->fragment(), "f g#");
  EXPECT_EQ(back->host(), "::1");
}

TEST(URLComponentsCompose, QueryItemsAsWritten) {
  const auto c = URLComponents::parse("https://s/up?fileKey=a%2Fb&x=1+2&empty=&bare&bad=%FF&&");
  ASSERT_TRUE(c);
  const std::vector<URLQueryItem> decoded = {{"fileKey", "a/b"}, {"x", "1+2"}, {"empty", ""}, {"bare", std::nullopt},
                                             {"bad", "%FF"},    {"", std::nullopt}, {"", std::nullopt}};
  EXPECT_EQ(c->queryItems(), decoded);
  EXPECT_EQ(c->percentEncodedQueryItems()->front().value, "a%2Fb");
  EXPECT_EQ(URLComponents::parse("https://s/")->queryItems(), std::nullopt);
  EXPECT_EQ(URLComponents::parse("https://s/?")->queryItems(), std::vector<URLQueryItem>{});

  URLComponents items = *URLComponents::parse("https://s/p#f");
  items.setQueryItems(std::vector<URLQueryItem>{});
  EXPECT_EQ(items.string(), "https://s/p?#f");
  items.setQueryItems(std::nullopt);
  EXPECT_EQ(items.string(), "https://s/p#f");
  items.setPercentEncodedQueryItems(std::vector<URLQueryItem>{{"a", "%20"}, {"b", std::nullopt}});
  EXPECT_EQ(items.percentEncodedQuery(), "a=%20&b");
}

TEST(URLComponentsCompose, RelativeReferencesAndMalformedComponents) {
  const auto relative = URLComponents::parse("../a?b#c");
  ASSERT_TRUE(relative);
  EXPECT_FALSE(relative->scheme());
  EXPECT_EQ(relative->string(), "../a?b#c");
  EXPECT_FALSE(relative->url());  // not absolute

  URLComponents c;
  c.setScheme("http");
  c.setHost("h");
  c.setPercentEncodedPath("no-leading-slash");
  EXPECT_FALSE(c.string());
  c.setPercentEncodedPath("/ok");
  EXPECT_EQ(c.string(), "http://h/ok");
  c.setPercentEncodedHost("h st");
  EXPECT_FALSE(c.string());
  c.setPercentEncodedHost("1:2::zz");  // not an IPv6 address
  EXPECT_FALSE(c.string());
  c.setHost("h");
  c.setPort(70000);
  EXPECT_FALSE(c.string());
  c.setPort(std::nullopt);
  c.setPercentEncodedQuery("a b");
  EXPECT_FALSE(c.string());

  URLComponents pathOnly;
  pathOnly.setPath("a:b");  // would read as a scheme
  EXPECT_FALSE(pathOnly.string());
  pathOnly.setPath("//x");  // would read as an authority
  EXPECT_FALSE(pathOnly.string());
  pathOnly.setScheme("bad scheme");
  pathOnly.setPath("/x");
  EXPECT_FALSE(pathOnly.string());
}

TEST(PercentEncoding, EachSetKeepsExactlyItsCharacters) {
  const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::pair<CharacterSet, std::string> sets[] = {
      {CharacterSet::URLQueryAllowed, alnum + "!$&'()*+,-./:;=?@_~"},
      {CharacterSet::URLFragmentAllowed, alnum + "!$&'()*+,-./:;=?@_~"},
      {CharacterSet::URLPathAllowed, alnum + "!$&'()*+,-./:=@_~"},
      {CharacterSet::URLHostAllowed, alnum + "!$&'()*+,-.:;=[]_~"},
      {CharacterSet::URLUserAllowed, alnum + "!$&'()*+,-.;=_~"},
      {CharacterSet::URLPasswordAllowed, alnum + "!$&'()*+,-.;=_~"},
      {CharacterSet::Unreserved, alnum + "-._~"},
  };
  for (const auto& [set, kept] : sets) {
    for (int c = 0; c < 128; ++c) {
      const std::string one(1, static_cast<char>(c));
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      const bool keep = kept.find(static_cast<char>(c)) != std::string::npos;
      EXPECT_EQ(platform::percentEncode(one, set), keep ? one : std::string(escaped))
          << "set " << static_cast<int>(set) << " char " << c;
    }
    EXPECT_EQ(platform::percentEncode("é", set), "%C3%A9");
  }
}

TEST(PercentEncoding, CustomSetsAndDecoding) {
  using platform::AllowedCharacters;
  // The OAuth form: the query set less "!*'();:@&=+$,/?%#[]" is the unreserved set.
  const auto oauth = AllowedCharacters::of(CharacterSet::URLQueryAllowed).removing("!*'();:@&=+$,/?%#[]");
  for (int c = 0; c < 128; ++c) {
    EXPECT_EQ(oauth.contains(static_cast<char>(c)),
              AllowedCharacters::of(CharacterSet::Unreserved).contains(static_cast<char>(c)));
  }
  EXPECT_EQ(platform::percentEncode("a b/c", "ab/"), "a%20b/%63");
  EXPECT_EQ(platform::percentEncode("100%", CharacterSet::URLQueryAllowed), "100%25");

  const std::pair<const char*, std::optional<std::string>> decodes[] = {
      {"%41%c3%A9", "Aé"}, {"a+b", "a+b"}, {"", ""}, {"%", std::nullopt}, {"%4", std::nullopt},
      {"%zz", std::nullopt}, {"%FF", std::nullopt}, {"%C3", std::nullopt}, {"%ED%A0%80", std::nullopt},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& [text, expected] : decodes) {
    EXPECT_EQ(platform::percentDecode(text), expected) << text;
  }
}

}  // namespace
