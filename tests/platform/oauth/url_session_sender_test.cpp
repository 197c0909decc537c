// Token requests travel through the URL-loading layer: its "not connected to
// the internet" (-1009) reaches the OAuth client's error, its trust anchors
// apply, and the sender follows no redirect and caps the answer.
#include <gtest/gtest.h>

#include <future>

#include "OAuthTestSupport.h"
#include "platform/oauth/AuthorizationService.h"
#include "platform/oauth/OAuthErrors.h"
#include "platform/oauth/URLSessionHTTPSender.h"
#include "platform/url_session/NetworkInterfaceProbe.h"
#include "test_support/LoopbackServer.h"

namespace {

using namespace oauth_test;

// Sends requests through the real URL-loading sender and checks what comes back, once with a faked
// lack of network and otherwise against a loopback server. The OAuth cases go through one helper
// that posts a refresh, pumps the main queue and returns a shared record of the outcome. The
// redirect and size case calls the sender directly and blocks on a future, since it looks at raw
// answers and not at token responses.
class NoNetwork final : public NetworkInterfaceProbe {
 public:
  bool hasActiveNonLoopbackInterface() const override { return false; }
};

// Shared by the waiting test and the callback. If the wait times out, `called` stays false and
// both references stay null.
struct Answer {
  bool called = false;
  TokenResponseRef response;
  ErrorRef error;
};

// One refresh request to `tokenEndpoint` through `sender`, answered on the main queue.
std::shared_ptr<Answer> refreshAt(const std::string& tokenEndpoint, const std::shared_ptr<HTTPSender>& sender) {
  // The authorization endpoint only completes the configuration; a refresh goes to the token
  // endpoint.
  TokenRequest::Fields fields;
  fields.configuration = ServiceConfiguration::create(url("https://accounts.example.com/auth"), url(tokenEndpoint));
  fields.grantType = kGrantTypeRefreshToken;
  fields.clientID = "client";
  fields.refreshToken = "rt";
  // The callback holds its own reference, so an answer arriving after the wait has timed out still
  // writes to live memory.
  auto answer = std::make_shared<Answer>();
  AuthorizationService::performTokenRequest(
      TokenRequest::create(fields),
      [answer](TokenResponseRef response, ErrorRef error) {
        answer->response = std::move(response);
        answer->error = std::move(error);
        // Set last, so that whoever sees it true finds the response and the error already in
        // place.
        answer->called = true;
      },
      sender);
  EXPECT_TRUE(runMainUntil([&] { return answer->called; }, 30));
  return answer;
}

TEST(URLSessionSender, OfflineATokenRequestFailsWithNotConnectedUnderneath) {
  URLSessionHTTPSender::Options options;
  options.networkInterfaceProbe = std::make_shared<NoNetwork>();
  // Names under .invalid are reserved and do not resolve, yet the expected error is "not
  // connected" and not a failed lookup: the probe's answer decides.
  const auto answer = refreshAt("https://token.lumora.invalid/oauth2/v4/token", URLSessionHTTPSender::create(options));
  ASSERT_TRUE(answer->error);
  // The failure has two layers: the OAuth client's general network error outside, and the URL
  // layer's own error kept underneath it.
  EXPECT_TRUE(answer->error->is(kGeneralErrorDomain, GeneralCode::kNetworkError)) << answer->error->description();
  ASSERT_TRUE(answer->error->underlyingError());
  EXPECT_TRUE(answer->error->underlyingError()->is(url_error::kDomain, url_error::kNotConnectedToInternet))
      << answer->error->underlyingError()->description();
}

TEST(URLSessionSender, TrustsItsAnchorsAndAnswersTheTokenEndpointsJSON) {
  test_support::LoopbackServer server({test_support::ServerOptions::Mode::TLS});
  server.route("/token", test_support::Response::text(200, R"({"access_token":"at-2","expires_in":60})", "application/json"));
  URLSessionHTTPSender::Options options;
  // The server's certificate comes from the test CA, so the handshake depends on this anchor.
  options.trustAnchorsPEM = test_support::LoopbackServer::caCertificatePEM();
  const auto answer = refreshAt(server.url("/token"), URLSessionHTTPSender::create(options));
  ASSERT_FALSE(answer->error) << answer->error->description();
  EXPECT_EQ(answer->response->accessToken(), "at-2");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The refresh fields travel form-encoded in the POST body, so they are looked for there.
  EXPECT_NE(requests[0].body.find("grant_type=refresh_token"), std::string::npos) << requests[0].body;
  EXPECT_NE(requests[0].body.find("refresh_token=rt"), std::string::npos) << requests[0].body;
  EXPECT_FALSE(requests[0].header("Cookie"));
}

// What the sender hands back for answers it must not take as they come.
TEST(URLSessionSender, FollowsNoRedirectAndRefusesAnOversizedAnswer) {
  test_support::LoopbackServer server;
  server.route("/moved", test_support::Response::redirect(302, "/elsewhere"));
  server.route("/big", test_support::Response::text(200, std::string(64 * 1024, 'x')));
  URLSessionHTTPSender::Options options;
  // The cap is 16384 bytes and the body of "/big" is 65536, four times as much.
  options.maxResponseBytes = 16 * 1024;
  const auto sender = URLSessionHTTPSender::create(options);
  for (const char* path : {"/moved", "/big"}) {
    SCOPED_TRACE(path);
    std::promise<Result<HTTPResponse>> promise;
    sender->send(HTTPRequest{"GET", url(server.url(path)), {}, {}, 10},
                 [&promise](Result<HTTPResponse> answer) { promise.set_value(std::move(answer)); });
    auto future = promise.get_future();
    // The wait is bounded so that a missing callback fails the test instead of hanging it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto answer = future.get();
    if (std::string(path) == "/moved") {
      ASSERT_TRUE(answer.ok()) << answer.error()->description();
      EXPECT_EQ(answer->statusCode, 302);
      // Asked for in lower case here and as "Location" in the sign-in test: header lookup does not
      // depend on case.
      EXPECT_EQ(answer->header("location"), "/elsewhere");
    } else {
      // An answer over the cap becomes an error; the caller does not get a shortened body.
      ASSERT_FALSE(answer.ok());
      EXPECT_TRUE(answer.error()->is(url_error::kDomain, url_error::kBadServerResponse)) << answer.error()->description();
    }
  }
  // One request for each of the two paths makes 2; following the redirect would have added a
  // third, to "/elsewhere".
  EXPECT_EQ(server.requestCount(), 2u) << "the redirect was not followed";
}

}  // namespace
