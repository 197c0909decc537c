// The URI template expander over the values of the classic RFC 6570
// examples, plus the extensions and departures this client relies on.

#include <gtest/gtest.h>

#include "rest_client/BNXURITemplate.h"

using platform::Value;

namespace {

platform::Dictionary vectorValues() {
  return platform::Dictionary{
      {"var", Value("value")},
      {"hello", Value("Hello World!")},
      {"path", Value("/foo/bar")},
      {"list", Value(platform::Array{Value("red"), Value("green"), Value("blue")})},
      {"keys", Value(platform::Dictionary{{"semi", Value(";")}, {"dot", Value(".")}, {"comma", Value(",")}})},
      {"empty", Value("")},
      {"x", Value("1024")},
      {"y", Value("768")},
      {"flag", Value(true)},
      {"emptyList", Value(platform::Array{})},
      {"count", Value(42)},
      {"pct", Value("50%")},
  };
}

struct Vector {
  const char* templ;
  const char* expected;
};

class URITemplateVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(URITemplateVectors, Expands) {
  const auto& v = GetParam();
  EXPECT_EQ(BNXURITemplate::expandTemplate(v.templ, vectorValues()), v.expected) << v.templ;
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, URITemplateVectors,
    ::testing::Values(
        Vector{"{var}", "value"}, Vector{"{hello}", "Hello%20World%21"}, Vector{"{+hello}", "Hello%20World!"},
        Vector{"{+path}/here", "/foo/bar/here"}, Vector{"{path}", "%2Ffoo%2Fbar"}, Vector{"{x,y}", "1024,768"},
        Vector{"{.x,y}", ".1024.768"}, Vector{"{/var,x}/here", "/value/1024/here"}, Vector{"{;x,y}", ";x=1024;y=768"},
        Vector{"{?x,y}", "?x=1024&y=768"}, Vector{"{?x,undef}", "?x=1024"}, Vector{"{?undef}", ""},
        Vector{"{;empty}", ";empty"}, Vector{"{?empty}", "?empty"}, Vector{"{.empty}", ""}, Vector{"{flag}", "true"},
        Vector{"{count}", "42"}, Vector{"{list}", "red,green,blue"}, Vector{"{list*}", "red,green,blue"},
        Vector{"{/list*}", "/red/green/blue"}, Vector{"{?list}", "?list=red,green,blue"},
        Vector{"{?list*}", "?red&green&blue"}, Vector{"{?list+}", "?list=red&list=green&list=blue"},
        Vector{"{;list+}", ";list=red;list=green;list=blue"}, Vector{"{.list+}", ".list.red.list.green.list.blue"},
        Vector{"{;list}", ";red,green,blue"}, Vector{"{keys}", "comma,%2C,dot,.,semi,%3B"},
        Vector{"{?keys}", "?keys=comma,%2C,dot,.,semi,%3B"}, Vector{"{?keys*}", "?comma=%2C&dot=.&semi=%3B"},
        Vector{"{/keys*}", "/comma/%2C/dot/./semi/%3B"}, Vector{"{?keys+}", "?keys.comma=%2C&keys.dot=.&keys.semi=%3B"},
        // Defaults last for the rest of the one template.
        Vector{"{undef=fallback}", "fallback"}, Vector{"{undef=fallback}/{undef}", "fallback/fallback"},
        Vector{"{undef}", ""}, Vector{"{emptyList=none}", "none"}, Vector{"{undef:3}", ""},
        // "#" and "&" are not operators: they start the name.
        Vector{"{#var}", ""}, Vector{"{&var}", ""},
        // Unmatched braces and expressions without variables are copied.
        Vector{"{}", "{}"}, Vector{"{+}", "{+}"}, Vector{"a/{var", "a/value"}, Vector{"a/{+", "a/{+"},
        Vector{"v1beta1/{+path}:version", "v1beta1//foo/bar:version"}, Vector{"plain/text", "plain/text"},
        // Reserved expansion still escapes "%".
        Vector{"{+pct}", "50%25"}));

// Path variables: "/" stays, what would leave the path is escaped; other
// variables of the same template expand as before.
TEST(URITemplatePathVariables, StayInsideThePath) {
  platform::Dictionary values{{"name", Value("a/b?c#d[e]")}, {"other", Value("x?y")}};
  EXPECT_EQ(BNXURITemplate::expandTemplate("v1/{+name}:go{+other}", values, {"name"}), "v1/a/b%3Fc%23d%5Be%5D:gox?y");
  EXPECT_EQ(BNXURITemplate::expandTemplate("v1/{name}", values, {"name"}), "v1/a%2Fb%3Fc%23d%5Be%5D");
  EXPECT_EQ(BNXURITemplate::expandTemplate("v1/{+name}", values), "v1/a/b?c#d[e]");
}

TEST(URITemplatePathVariables, VariableNamesInOrder) {
  EXPECT_EQ(BNXURITemplate::variableNames("v1/{+name}/files{?a,b*}{x=1}a/{last"),
            (std::vector<std::string>{"name", "a", "b", "x", "last"}));
  EXPECT_EQ(BNXURITemplate::variableNames("plain/{}/text"), std::vector<std::string>{});
}

struct Raising {
  const char* templ;
  const char* reasonPrefix;
};

class URITemplateRaising : public ::testing::TestWithParam<Raising> {};

TEST_P(URITemplateRaising, RaisesUnsupported) {
  const auto& r = GetParam();
  auto values = vectorValues();
  values["listOfDict"] = Value(platform::Array{Value(platform::Dictionary{{"a", Value("b")}})});
  values["bytes"] = Value(platform::Bytes{1, 2});
  try {
    (void)BNXURITemplate::expandTemplate(r.templ, values);
    FAIL() << r.templ << " did not raise";
  } catch (const BNXURITemplateUnsupported& e) {
    EXPECT_STREQ(BNXURITemplateUnsupported::name(), "BNXURITemplateUnsupported");
    EXPECT_EQ(e.reason().rfind(r.reasonPrefix, 0), 0u) << e.reason();
  }
}

INSTANTIATE_TEST_SUITE_P(Raising, URITemplateRaising,
                         ::testing::Values(Raising{"{var:3}", "Unsupported partial on expansion :"},
                                           Raising{"{var^2}", "Unsupported partial on expansion ^"},
                                           Raising{"{|var}", "Unknown expression operator '|'"},
                                           Raising{"{!var}", "Unknown expression operator '!'"},
                                           Raising{"{@var}", "Unknown expression operator '@'"},
                                           Raising{"{listOfDict}", "Variable 'listOfDict' returned NSArray with unsupported type ("},
                                           Raising{"{bytes}", "Variable returned unsupported type ("}));

}  // namespace
