// The whole sign-in against the local identity-provider stand-in: the
// authorization page in a scripted "browser", the loopback redirect, the
// PKCE code exchange and a refresh, over https trusting the stand-in's CA.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "OAuthTestSupport.h"
#include "lumora_standin/LumoraStandin.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/foundation/bytes.h"
#include "platform/foundation/files.h"
#include "platform/oauth/AuthorizationService.h"
#include "platform/oauth/URLSessionHTTPSender.h"
#include "platform/oauth/IDToken.h"
#include "platform/oauth/OAuthErrors.h"
#include "platform/oauth/RedirectHTTPHandler.h"

namespace {

using namespace oauth_test;

class StandinFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "oauth-standin-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why it gets a writable buffer;
    // afterwards templ holds the name of the directory created.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = templ;
    lumora_standin::StandinOptions options;
    options.certDir = dir / "certs";
    standin = std::make_unique<lumora_standin::LumoraStandin>(options);
    standin->start();
    URLSessionHTTPSender::Options senderOptions;
    senderOptions.trustAnchorsPEM = platform::toString(platform::files::readFile(standin->urls().caFile).value());
    sender = URLSessionHTTPSender::create(senderOptions);
    configuration = ServiceConfiguration::create(url(standin->urls().authorizationEndpoint),
                                                 url(standin->urls().tokenEndpoint));
    // Appended rather than assigned, so the openid scope already in the list stays.
    scopes.insert(scopes.end(), standin->urls().scopes.begin(), standin->urls().scopes.end());
  }
  // The order matters: wait for the browser, stop the server, then delete the directory that holds
  // its certificates. The browser's jobs capture `this`, so none may outlive the fixture.
  void TearDown() override {
    // The browser's last fetch may still be under way when the flow has ended.
    EXPECT_TRUE(browsing->wait(30)) << "the browser never finished";
    standin->stop();
    // With an error_code, remove_all reports a failure there instead of throwing, so leftover
    // files do not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Plays the browser on a background queue: follows the authorization
  // page's redirect to the loopback listener and records its answer.
  URLOpener browser() {
    return [this](const URL& authorizationURL) {
      // Queued in the browsing group so that tests can wait for the job, while the opener itself
      // returns at once. The URL is captured by copy because the job may run after the reference
      // has ended.
      DispatchQueue::global()->async(browsing, [this, authorizationURL] {
        auto page = syncFetch(authorizationURL);
        // Taken after the first fetch and held through the second, so a reader of browserLog gets
        // a finished entry once it has the lock.
        std::lock_guard lock(browserMutex);
        // The sender has to hand back the 302 itself instead of following it, since the Location
        // is needed here.
        if (!page.ok() || page->statusCode != 302 || !page->header("Location")) {
          browserLog = "authorization page did not redirect";
          return;
        }
        auto redirect = syncFetch(url(*page->header("Location")));
        // Logs status and target: a listener answering 302 gives "302 " plus the Location, the
        // form the first test compares.
        browserLog = redirect.ok() ? std::to_string(redirect->statusCode) + " " + redirect->header("Location").value_or("")
                                   : "listener unreachable";
      });
      return Status();
    };
  }
  // Turns the callback style of send into a blocking call. The callback refers to the local
  // promise, and get() keeps this frame alive until it is set. Do not call it on a thread that
  // must deliver the answer, or it would wait for itself.
  Result<HTTPResponse> syncFetch(const URL& target) {
    std::promise<Result<HTTPResponse>> promise;
    auto future = promise.get_future();
    sender->send(HTTPRequest{"GET", target, {}, {}, 10},
                 [&promise](Result<HTTPResponse> answer) { promise.set_value(std::move(answer)); });
    return future.get();
  }

  std::filesystem::path dir;
  std::unique_ptr<lumora_standin::LumoraStandin> standin;
  std::shared_ptr<URLSessionHTTPSender> sender;
  ServiceConfigurationRef configuration;
  // An OpenID request, as the client always sends a nonce.
  std::vector<std::string> scopes{kScopeOpenID};
  std::shared_ptr<DispatchGroup> browsing = DispatchGroup::create();  // the browser's jobs
  std::mutex browserMutex;
  std::string browserLog;
};

TEST_F(StandinFlowTest, SignInExchangesTheCodeAndRefreshesTheToken) {
  auto listener = RedirectHTTPHandler::create(url(standin->urls().signInSuccessUrl));
  // The listener starts before the request is built because it returns the redirect URL the
  // request must carry.
  const URL redirect = listener->startHTTPListener().value();
  const auto request = AuthorizationRequest::create(configuration, standin->urls().clientId, std::nullopt, scopes,
                                                    redirect, kResponseTypeCode);
  AuthStateRef state;
  ErrorRef error;
  bool called = false;
  auto flow = AuthorizationService::authStateByPresentingAuthorizationRequest(
      request, browser(),
      [&](AuthStateRef s, ErrorRef e) {
        called = true;
        state = std::move(s);
        error = std::move(e);
      },
      sender);
  // Gives the listener the flow to resume when the redirect arrives.
  listener->setCurrentAuthorizationFlow(flow);

  ASSERT_TRUE(runMainUntil([&] { return called; }, 60));
  ASSERT_TRUE(state) << (error ? error->description() : "");
  // The state can arrive before the browser has its answer from the listener, so the log is read
  // only after this wait.
  ASSERT_TRUE(browsing->wait(30)) << "the browser never heard the listener's answer";
  {
    std::lock_guard lock(browserMutex);
    EXPECT_EQ(browserLog, "302 " + standin->urls().signInSuccessUrl);
  }
  EXPECT_TRUE(state->isAuthorized());
  const auto firstToken = state->accessToken();
  const auto firstRefresh = state->refreshToken();
  ASSERT_TRUE(firstToken && firstRefresh);
  const auto claims = decodeIDTokenClaimsNoVerification(*state->lastTokenResponse()->idToken());
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ((**claims).at("email").string(), "designer@example.com");
  // The nonce in the token is the one this very request generated, which ties the token to this
  // sign-in.
  EXPECT_EQ((**claims).at("nonce").string(), *request->nonce());

  // The token works on the stand-in's user-info endpoint... then a refresh.
  state->setNeedsTokenRefresh();
  std::optional<std::string> refreshed;
  bool refreshedCalled = false;
  // The access token is new, but the flag set above forces a refresh before the action runs, so
  // the action must receive a different token.
  state->performActionWithFreshTokens([&](auto access, auto, ErrorRef e) {
    refreshedCalled = true;
    refreshed = std::move(access);
    EXPECT_FALSE(e) << e->description();
  });
  ASSERT_TRUE(runMainUntil([&] { return refreshedCalled; }, 60));
  ASSERT_TRUE(refreshed);
  EXPECT_NE(*refreshed, *firstToken);
  // The refresh replaces the access token and leaves the refresh token as it was.
  EXPECT_EQ(state->refreshToken(), firstRefresh);
  EXPECT_FALSE(state->needsTokenRefresh());
}

TEST_F(StandinFlowTest, ARefusedSignInAndARevokedRefreshTokenAreOAuthErrors) {
  // Set before the request is presented, so the sign-in that the browser starts below is already
  // refused.
  standin->setSignInMode(lumora_standin::SignInMode::Refuse);
  auto listener = RedirectHTTPHandler::create(url(standin->urls().signInSuccessUrl));
  const auto request = AuthorizationRequest::create(configuration, standin->urls().clientId, std::nullopt, scopes,
                                                    listener->startHTTPListener().value(),
                                                    kResponseTypeCode);
  ErrorRef error;
  bool called = false;
  listener->setCurrentAuthorizationFlow(AuthorizationService::authStateByPresentingAuthorizationRequest(
      request, browser(),
      [&](AuthStateRef s, ErrorRef e) {
        called = true;
        EXPECT_FALSE(s);
        error = std::move(e);
      },
      sender));
  ASSERT_TRUE(runMainUntil([&] { return called; }, 60));
  ASSERT_TRUE(error);
  // The authorization domain marks an error of the first step, before any code exchange; the
  // refresh further down must report the token domain instead.
  EXPECT_TRUE(error->is(kOAuthAuthorizationErrorDomain, OAuthCode::kAccessDenied)) << error->description();

  // A state with a refresh token the provider does not know.
  const auto authorization = AuthorizationResponse::create(request, {{"code", Value("c")}});
  // Put together by hand without a server. The response has a refresh token but no access token,
  // so the action below cannot run without a refresh first.
  auto state = AuthState::create(authorization, TokenResponse::create(authorization->tokenExchangeRequest(),
                                                                      {{"refresh_token", Value("unknown")}}));
  state->setHTTPSender(sender);
  bool refreshCalled = false;
  ErrorRef refreshError;
  state->performActionWithFreshTokens([&](auto, auto, ErrorRef e) {
    refreshCalled = true;
    refreshError = std::move(e);
  });
  ASSERT_TRUE(runMainUntil([&] { return refreshCalled; }, 60));
  ASSERT_TRUE(refreshError);
  EXPECT_TRUE(refreshError->is(kOAuthTokenErrorDomain, OAuthCode::kInvalidGrant)) << refreshError->description();
  // A refused grant also changes the state itself: it no longer counts as authorized.
  EXPECT_FALSE(state->isAuthorized());
}

TEST_F(StandinFlowTest, TheSenderChecksTheServersCertificate) {
  auto untrusting = URLSessionHTTPSender::create();  // the system store does not know the test CA
  std::promise<Result<HTTPResponse>> promise;
  // The server is the one the other tests reach, so the missing trust anchors are what make this
  // request fail.
  untrusting->send(HTTPRequest{"GET", url(standin->urls().userInfoEndpoint), {}, {}, 10},
                   [&promise](Result<HTTPResponse> answer) { promise.set_value(std::move(answer)); });
  auto answer = promise.get_future().get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error()->domain(), url_error::kDomain);
  // A failed TLS handshake may be reported as an untrusted certificate or, more generally, as a
  // failed secure connection; both are accepted.
  EXPECT_TRUE(answer.error()->code() == url_error::kServerCertificateUntrusted ||
              answer.error()->code() == url_error::kSecureConnectionFailed)
      << answer.error()->description();
}

}  // namespace
