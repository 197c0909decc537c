// URLs, requests and User-Agent of BNXService.

#include <gtest/gtest.h>

#include "RestQueryFixtures.h"
#include "rest_client/BNXService.h"
#include "session_fetcher/PKFFetcherUserAgent.h"

using platform::Value;

namespace {

constexpr const char* kRoot = "https://api.test/";

std::shared_ptr<BNXService> makeService() {
  auto service = BNXService::create();
  service->setRootURLString(kRoot);
  return service;
}

TEST(ServiceURL, PathTemplateNameAndSortedEscapedParameters) {
  auto service = makeService();
  auto query = RestTestQuery::listQuery();
  query->setName("projects/p1");
  query->setPageSize(1000);
  query->setFilter("editor==me");
  query->setAdditionalURLQueryParameters(platform::Dictionary{{"prettyPrint", Value("false")}});
  auto url = service->URLFromQueryObject(*query, false, true);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(),
            "https://api.test/v1beta1/projects/p1/files?filter=editor%3D%3Dme&pageSize=1000&prettyPrint=false");
}

TEST(ServiceURL, ParametersJoinAfterAnExistingQueryAndArraysExplode) {
  auto url = BNXService::URLWithString("https://api.test/x?a=1",
                                       platform::Dictionary{{"Zeta", Value("z")},
                                                            {"ids", Value(platform::Array{Value("1"), Value("2")})},
                                                            {"beta", Value("b c")}});
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "https://api.test/x?a=1&beta=b%20c&ids=1&ids=2&Zeta=z");
  EXPECT_FALSE(BNXService::URLWithString("", platform::Dictionary{{"a", Value("1")}}));
  EXPECT_EQ(BNXService::URLWithString("https://api.test/x", platform::Dictionary{{"e", Value(platform::Array{})}})
                ->absoluteString(),
            "https://api.test/x");
}

TEST(ServiceURL, QueryParametersWinOverTheServiceAndPathParametersStayOut) {
  auto service = makeService();
  service->setAdditionalURLQueryParameters(platform::Dictionary{{"shared", Value("service")}, {"svc", Value("1")}});
  auto query = RestTestQuery::listQuery();
  query->setName("projects/p1");
  query->setAdditionalURLQueryParameters(platform::Dictionary{{"shared", Value("query")}});
  EXPECT_EQ(service->URLFromQueryObject(*query, false, true)->absoluteString(),
            "https://api.test/v1beta1/projects/p1/files?shared=query&svc=1");
  EXPECT_EQ(service->URLFromQueryObject(*query, false, false)->absoluteString(),
            "https://api.test/v1beta1/projects/p1/files?shared=query");
  // Partial paths ("/v1beta1/...", a batch part's request line) are text, not a URL.
  EXPECT_FALSE(service->URLFromQueryObject(*query, true, false));
  EXPECT_EQ(service->URLTextFromQueryObject(*query, true, false), "/v1beta1/projects/p1/files?shared=query");
}

// A resource name fills "v1beta1/{+name}" as path segments only: it never
// reaches the query or the fragment, and never walks to another resource.
struct NameCase {
  std::optional<std::string> name;  // nullopt: not set
  const char* path;                 // nullptr: refused
};

class ServiceURLNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ServiceURLNames, ANameOnlyAddressesItself) {
  const auto& c = GetParam();
  auto service = makeService();
  auto query = RestTestQuery::initWithPathURITemplate<RestTestQuery>("v1beta1/{+name}", std::string("DELETE"),
                                                                     std::vector<std::string>{"name"});
  if (c.name) query->setName(*c.name);
  query->setPageSize(5);
  platform::ErrorRef error;
  auto url = service->URLFromQueryObject(*query, false, true, &error);
  auto text = service->URLTextFromQueryObject(*query, true, false);
  if (!c.path) {
    EXPECT_FALSE(url) << url->absoluteString();
    EXPECT_FALSE(text) << *text;
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->is(kBNXServiceErrorDomain, BNXServiceErrorPathParameterInvalid)) << error->description();
    EXPECT_NE(error->localizedDescription().find("'name'"), std::string::npos) << error->localizedDescription();
    return;
  }
  EXPECT_EQ(error, nullptr);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), std::string(kRoot) + c.path + "?pageSize=5");
  EXPECT_EQ(url->path(), std::string("/") + c.path) << "the name must stay in the path";
  EXPECT_EQ(url->query(), "pageSize=5");
  EXPECT_EQ(text, std::string("/") + c.path + "?pageSize=5");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceURLNames,
    ::testing::Values(NameCase{"projects/p1/files/f1", "v1beta1/projects/p1/files/f1"},
                      NameCase{"projects/p1/files/a#b", "v1beta1/projects/p1/files/a%23b"},
                      NameCase{"projects/p1/files/a?b=1", "v1beta1/projects/p1/files/a%3Fb=1"},
                      NameCase{"projects/p1/files/[a]", "v1beta1/projects/p1/files/%5Ba%5D"},
                      NameCase{"projects/p1/files/50%2E", "v1beta1/projects/p1/files/50%252E"},
                      NameCase{"projects/p1/files/a b:c@d", "v1beta1/projects/p1/files/a%20b:c@d"},
                      NameCase{"projects/p1/files/..x", "v1beta1/projects/p1/files/..x"},
                      NameCase{"projects/p1/files/../../x", nullptr}, NameCase{"projects/./p1", nullptr},
                      NameCase{"projects/p1/files/..", nullptr}, NameCase{"..", nullptr}, NameCase{".", nullptr},
                      NameCase{"projects//p1", nullptr}, NameCase{"/projects/p1", nullptr},
                      NameCase{"projects/p1/", nullptr}, NameCase{"", nullptr}, NameCase{std::nullopt, nullptr}));

TEST(ServiceURL, OnlyPathParametersTheTemplateUsesMustBeSet) {
  auto service = makeService();
  // "name" is declared a path parameter, but this template does not use it.
  auto query = RestTestQuery::initWithPathURITemplate<RestTestQuery>("v1beta1/projects", std::nullopt,
                                                                     std::vector<std::string>{"name"});
  EXPECT_EQ(service->URLFromQueryObject(*query, false, true)->absoluteString(), "https://api.test/v1beta1/projects");
  // A parameter that is not a path parameter may be anything: it goes to the query, escaped.
  auto filtered = RestTestQuery::listQuery();
  filtered->setName("p");
  filtered->setFilter("../a?b#c");
  EXPECT_EQ(service->URLFromQueryObject(*filtered, false, true)->absoluteString(),
            "https://api.test/v1beta1/p/files?filter=..%2Fa%3Fb%23c");
}

TEST(ServiceURL, ConfigurationChecksRaise) {
  auto service = BNXService::create();
  auto query = RestTestQuery::listQuery();
  service->setRootURLString("https://api.test");
  EXPECT_THROW((void)service->URLFromQueryObject(*query, false, true), BNXAssertionFailure);
  service->setRootURLString(kRoot);
  service->setServicePath("");
  EXPECT_NO_THROW((void)service->URLFromQueryObject(*query, false, true));
  service->setServicePath("api");
  EXPECT_THROW((void)service->URLFromQueryObject(*query, false, true), BNXAssertionFailure);
  service->setServicePath("api/");
  query->setName("p");
  EXPECT_EQ(service->URLFromQueryObject(*query, false, true)->absoluteString(), "https://api.test/api/v1beta1/p/files");
}

struct ETagCase {
  const char* method;  // nullptr: none (GET)
  const char* etag;
  const char* ifMatch;
  const char* ifNoneMatch;
};

class ServiceETag : public ::testing::TestWithParam<ETagCase> {};

TEST_P(ServiceETag, ConditionHeaders) {
  const auto& c = GetParam();
  auto service = makeService();
  auto method = c.method ? std::optional<std::string>(c.method) : std::nullopt;
  auto request = service->requestForURL(*platform::URL::parse("https://api.test/x"), std::string(c.etag), method, nullptr);
  auto expect = [](const std::optional<std::string>& got, const char* want) {
    if (want) {
      EXPECT_EQ(got, want);
    } else {
      EXPECT_FALSE(got);
    }
  };
  expect(request->valueForHTTPHeaderField("If-Match"), c.ifMatch);
  expect(request->valueForHTTPHeaderField("If-None-Match"), c.ifNoneMatch);
}

INSTANTIATE_TEST_SUITE_P(Table, ServiceETag,
                         ::testing::Values(ETagCase{nullptr, "W/\"w\"", nullptr, "W/\"w\""},
                                           ETagCase{"get", "\"s\"", nullptr, "\"s\""},
                                           ETagCase{"PUT", "W/\"w\"", nullptr, nullptr},
                                           ETagCase{"PATCH", "W/\"w\"", nullptr, nullptr},
                                           ETagCase{"PUT", "\"s\"", "\"s\"", nullptr},
                                           ETagCase{"delete", "\"s\"", "\"s\"", nullptr},
                                           ETagCase{"PATCH", "\"s\"", "\"s\"", nullptr},
                                           ETagCase{"POST", "\"s\"", nullptr, nullptr}));

TEST(ServiceRequest, ObjectRequestHeadersAndPrecedence) {
  auto service = makeService();
  service->setAdditionalHTTPHeaders(platform::Dictionary{{"X-Shared", Value("service")}, {"Accept", Value("text/x")}});
  auto body = RestTestItem::object();
  body->setJSONValue("etag", Value("\"e1\""));
  auto request = service->objectRequestForURL(*platform::URL::parse("https://api.test/x"), body,
                                              std::string("application/json; charset=utf-8"), std::nullopt,
                                              std::nullopt, std::string("PATCH"),
                                              platform::Dictionary{{"X-Shared", Value("query")}}, nullptr);
  EXPECT_EQ(request->httpMethod(), "PATCH");
  EXPECT_EQ(request->valueForHTTPHeaderField("If-Match"), "\"e1\"");
  EXPECT_EQ(request->valueForHTTPHeaderField("X-Shared"), "query");
  EXPECT_EQ(request->valueForHTTPHeaderField("Accept"), "text/x");  // the service's wins over the standard one
  EXPECT_EQ(request->valueForHTTPHeaderField("Cache-Control"), "no-cache");
  EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(request->cachePolicy(), platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
  EXPECT_EQ(request->timeoutInterval(), 60.0);
  EXPECT_FALSE(request->valueForHTTPHeaderField("Content-Length"));
}

TEST(ServiceRequest, LongGETBoundary) {
  auto service = makeService();
  auto requestOfLength = [&](std::size_t length, bool withQuery) {
    std::string base = "https://api.test/x";
    std::string text = withQuery ? base + "?q=" : base + "/";
    text += std::string(length - text.size(), 'a');
    return service->requestForURL(*platform::URL::parse(text), std::nullopt, std::nullopt, nullptr);
  };
  auto shortGET = requestOfLength(2047, true);
  EXPECT_EQ(BNXService::requestByConvertingLongGET(shortGET, false), shortGET);
  auto noQuery = requestOfLength(2048, false);
  EXPECT_EQ(BNXService::requestByConvertingLongGET(noQuery, false), noQuery);
  auto withUpload = requestOfLength(2048, true);
  EXPECT_EQ(BNXService::requestByConvertingLongGET(withUpload, true), withUpload);

  auto longGET = requestOfLength(2048, true);
  auto post = BNXService::requestByConvertingLongGET(longGET, false);
  ASSERT_NE(post, longGET);
  EXPECT_EQ(post->httpMethod(), "POST");
  EXPECT_EQ(post->url()->absoluteString(), "https://api.test/x");
  EXPECT_EQ(post->valueForHTTPHeaderField("X-HTTP-Method-Override"), "GET");
  EXPECT_EQ(post->valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
  std::string form = "q=" + std::string(2048 - std::string("https://api.test/x?q=").size(), 'a');
  EXPECT_EQ(post->valueForHTTPHeaderField("Content-Length"), std::to_string(form.size()));
  ASSERT_TRUE(post->httpBody());
  EXPECT_EQ(std::string(post->httpBody()->begin(), post->httpBody()->end()), form);
  EXPECT_EQ(post->valueForHTTPHeaderField("User-Agent"), longGET->valueForHTTPHeaderField("User-Agent"));
}

struct UserAgentCase {
  const char* userAgent;  // nullptr: not set
  const char* addition;
  const char* overrideText;
  const char* expected;  // "%app" and "%sys" stand for the application and system tokens
  bool cleaned = false;  // set through setUserAgent (cleaned) rather than setExactUserAgent
};

class ServiceUserAgent : public ::testing::TestWithParam<UserAgentCase> {};

TEST_P(ServiceUserAgent, Header) {
  const auto& c = GetParam();
  auto service = makeService();
  if (c.userAgent && c.cleaned) service->setUserAgent(c.userAgent);
  if (c.userAgent && !c.cleaned) service->setExactUserAgent(std::string(c.userAgent));
  if (c.addition) service->setUserAgentAddition(std::string(c.addition));
  if (c.overrideText) service->overrideRequestUserAgent(std::string(c.overrideText));
  std::string expected = c.expected;
  auto replace = [&expected](const std::string& key, const std::string& value) {
    if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
  };
  replace("%app", PKFFetcherApplicationIdentifier(nullptr));
  replace("%sys", PKFFetcherSystemVersionString());
  EXPECT_EQ(service->requestUserAgent(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceUserAgent,
    ::testing::Values(UserAgentCase{"app/1.2", nullptr, nullptr, "app/1.2 quandor-api-rest-client/3.0 %sys (gzip)"},
                      UserAgentCase{"app/1.2", "extra/7", nullptr, "app/1.2 quandor-api-rest-client/3.0 %sys extra/7 (gzip)"},
                      UserAgentCase{nullptr, nullptr, nullptr, "%app quandor-api-rest-client/3.0 %sys (gzip)"},
                      UserAgentCase{"my app, v2/3", nullptr, nullptr, "my_app__v23 quandor-api-rest-client/3.0 %sys (gzip)", true},
                      UserAgentCase{"Quandor-API-REST-Client/9", nullptr, nullptr, "Quandor-API-REST-Client/9"},
                      UserAgentCase{"app/1.2", "extra", "whole thing", "whole thing"}));

TEST(Service, DefaultsAndFrameworkVersion) {
  auto service = BNXService::create();
  EXPECT_EQ(service->serviceUploadChunkSize(), 26214400u);
  service->setServiceUploadChunkSize(1000);
  EXPECT_EQ(service->serviceUploadChunkSize(), 1000u);
  EXPECT_EQ(service->parseQueue()->label(), "com.quandor.BNXServiceParse");
  EXPECT_EQ(service->callbackQueue(), platform::DispatchQueue::main());
  EXPECT_EQ(BNXFrameworkVersionString(), "3.0");
  EXPECT_FALSE(service->isRetryEnabled());
  EXPECT_FALSE(service->shouldFetchNextPages());
  EXPECT_NE(service->objectClassResolver(), nullptr);
}

TEST(ServiceRequest, RequestForQueryRefusesBodiesAndAddsTheKey) {
  auto service = makeService();
  service->setAPIKey("k1");
  service->setAPIKeyRestrictionBundleID("com.example.app");
  auto query = RestTestQuery::listQuery();
  query->setName("p");
  auto request = service->requestForQuery(*query);
  EXPECT_EQ(request->url()->absoluteString(), "https://api.test/v1beta1/p/files?key=k1");
  EXPECT_EQ(request->valueForHTTPHeaderField("X-Ios-Bundle-Identifier"), "com.example.app");
  EXPECT_FALSE(request->valueForHTTPHeaderField("Accept"));
  query->setBodyObject(RestTestItem::object());
  EXPECT_THROW((void)service->requestForQuery(*query), BNXAssertionFailure);
}

}  // namespace
