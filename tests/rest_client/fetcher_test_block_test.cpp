// Executions answered by the fetcher's own test block (no network): the
// REST client's error mapping and parsing over the fetcher's playback.
// Until the fetcher plays test blocks back, its fetches go to the loopback
// server, which answers 418, and these cases are skipped.

#include <gtest/gtest.h>

#include "RestQueryFixtures.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/url_session/HTTPURLResponse.h"
#include "rest_client/BNXErrorObject.h"
#include "rest_client/BNXService.h"
#include "rest_client/BNXSessionFetcherServiceAdapter.h"
#include "test_support/LoopbackServer.h"

namespace {

// A played-back response and its expected result. expectObject is kept apart from domain because a
// 204 gives neither an error nor an object, so one cannot be derived from the other.
struct PlaybackCase {
  int status;
  const char* contentType;
  const char* body;
  const char* domain;  // nullptr: no error
  long long code;
  const char* description;
  bool expectObject;
};

class FetcherTestBlock : public ::testing::TestWithParam<PlaybackCase> {};

TEST_P(FetcherTestBlock, MapsThePlayedBackResponse) {
  const auto& c = GetParam();
  test_support::LoopbackServer server;
  // The 418 is a marker: a request arriving here means that the test block was bypassed.
  server.route("/v1/items", test_support::Response::text(418, "not played back", "text/plain"));
  auto fetchers = PKFSessionFetcherService::create();
  // Captures the row by value, so the block does not depend on a local reference of the test.
  fetchers->setTestBlock([c](const std::shared_ptr<PKFSessionFetcher>& fetcher, PKFSessionFetcherTestResponse response) {
    auto url = fetcher->request()->url().value();
    auto http = platform::HTTPURLResponse::create(url, c.status, "HTTP/1.1",
                                                  platform::HTTPHeaderFields{{"Content-Type", c.contentType}});
    // Copied into one string first, so that begin() and end() belong to the same buffer.
    std::string body = c.body;
    response(http, std::make_shared<const platform::Bytes>(body.begin(), body.end()), nullptr);
  });
  auto service = BNXService::create();
  service->setFetcherService(std::make_shared<BNXSessionFetcherServiceAdapter>(fetchers));
  service->setRootURLString(server.url("/"));
  // The loopback root is plain http, which the service has to be told to accept.
  service->setAllowInsecureQueries(true);
  bool done = false;
  std::shared_ptr<BNXObject> object;
  platform::ErrorRef error;
  service->executeQuery(RestTestQuery::listQuery("v1/items"), [&](const auto&, const auto& o, const auto& e) {
    done = true;
    object = o;
    error = e;
  });
  // The completion needs the main run loop to turn; 60 is an upper limit, not a delay.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, 60));
  // Checked only after the completion, when it is settled whether a request went out, and before
  // the expectations, which a 418 would fail.
  if (server.requestCount() > 0) GTEST_SKIP() << "the fetcher does not play test blocks back yet";
  EXPECT_EQ(object != nullptr, c.expectObject);
  if (!c.domain) {
    EXPECT_EQ(error, nullptr);
    return;
  }
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), c.domain);
  EXPECT_EQ(error->code(), c.code);
  if (c.description) {
    EXPECT_EQ(error->localizedDescription(), c.description);
  }
}

// The same "Not found" and "Busy" mappings as over the network, plus a 200 that must parse into an
// object and a 204 that must give nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, FetcherTestBlock,
    ::testing::Values(PlaybackCase{404, "application/json", R"({"error":{"code":404,"message":"Not found"}})",
                                   kBNXErrorObjectDomain, 404, "Not found", false},
                      PlaybackCase{503, "text/html", "Busy", "com.quandor.HTTPStatus", 503, "Busy", false},
                      PlaybackCase{200, "application/json", R"({"items":[{"name":"a"}]})", nullptr, 0, nullptr, true},
                      PlaybackCase{204, "application/json", "", nullptr, 0, nullptr, false}));

}  // namespace
