// Refreshing against the identity-provider stand-in: requests that arrive
// while the token is stale all wait for one refresh, and a fetcher signed by
// the authorization reaches a bearer-protected endpoint, refreshing after 401.

#include <gtest/gtest.h>

#include <thread>

#include "auth_fixtures.h"
#include "fetcher_authorization/PKFOAuth2KeychainCompatibility.h"
#include "platform/oauth/OAuthErrors.h"
#include "platform/url_session/URLSessionConfiguration.h"
#include "session_fetcher/PKFSessionFetcherService.h"
#include "standin_fixture.h"

namespace auth_test {
namespace {

class Refresh : public StandinTest {
 protected:
  // An authorization whose access token has expired but whose refresh token
  // the stand-in knows.
  std::shared_ptr<PKFVantryFetcherAuthorization> staleAuthorization() {
    const auto tokens = standin->issueTokens("designer@example.com");
    // Only the refresh token of the issued pair is used. The access token is the made-up "stale",
    // so a request that still carries "Bearer stale" shows that no refresh took place.
    auto state = makeState(StateSpec()
                               .withAccessToken("stale")
                               .withExpiresIn(-60)
                               .withRefreshToken(tokens.refreshToken)
                               .withTokenEndpoint(standin->urls().tokenEndpoint)
                               .withClientID(standin->urls().clientId));
    state->setHTTPSender(sender);
    return PKFVantryFetcherAuthorization::initWithAuthState(state);
  }

  std::shared_ptr<PKFSessionFetcherService> trustingService(const std::shared_ptr<PKFVantryFetcherAuthorization>& auth) {
    auto service = PKFSessionFetcherService::create();
    // Fetchers open their own connections instead of using the fixture's sender, so the CA must be
    // given to their configuration too. The PEM text is captured by value, so the block doesn't
    // depend on the fixture or the file later.
    service->setConfigurationBlock(
        [pem = caPEM()](const std::shared_ptr<PKFSessionFetcher>&, platform::URLSessionConfiguration& c) {
          c.setTrustAnchorsPEM(pem);
        });
    service->setAuthorizer(auth);
    return service;
  }

  struct Fetched {
    bool done = false;
    std::string body;
    platform::ErrorRef error;
  };
  Fetched fetchUserInfo(const std::shared_ptr<PKFSessionFetcherService>& service) {
    // Shared with the handler, so a completion that comes after the wait has given up still writes
    // to live memory.
    auto fetched = std::make_shared<Fetched>();
    auto fetcher = service->fetcherWithURLString(standin->urls().userInfoEndpoint);
    fetcher->beginFetchWithCompletionHandler([fetched](platform::BytesRef data, platform::ErrorRef error) {
      if (data) fetched->body.assign(data->begin(), data->end());
      fetched->error = error;
      fetched->done = true;
    });
    // A fatal assertion needs a function returning void. A timeout is therefore recorded here and
    // the caller still gets a result, with an empty body and a null error if the handler never
    // ran.
    EXPECT_TRUE(spinUntil([&] { return fetched->done; }));
    return *fetched;
  }
};

TEST_F(Refresh, ConcurrentRequestsWaitForOneRefresh) {
  auto auth = staleAuthorization();
  // Read after staleAuthorization(), so the tokens issued there don't count towards the one
  // expected refresh.
  const long long before = issuedAccessTokens();
  constexpr int kThreads = 8, kPerThread = 3;
  std::vector<std::shared_ptr<platform::URLRequest>> requests;
  // All 24 requests exist before a thread starts, so the vector never grows while it is shared.
  // Thread t uses the indexes from t * 3 on, for example 6, 7 and 8 for thread 2, and no two
  // threads touch the same request.
  for (int i = 0; i < kThreads * kPerThread; ++i) requests.push_back(requestFor(standin->urls().userInfoEndpoint));
  std::atomic<int> answered{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auth->authorizeRequest(requests[t * kPerThread + i], [&](platform::ErrorRef error) {
          // failed goes up before answered, so once answered reaches 24 the value of failed is
          // final.
          if (error) ++failed;
          ++answered;
        });
      }
    });
  }
  // Joining only ends the handing in of requests; their answers may still be on the way, hence the
  // wait that follows.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(spinUntil([&] { return answered == kThreads * kPerThread; }));
  EXPECT_EQ(failed, 0);

  const auto header = requests[0]->valueForHTTPHeaderField("Authorization");
  ASSERT_TRUE(header);
  EXPECT_NE(*header, "Bearer stale");
  for (const auto& request : requests) EXPECT_EQ(request->valueForHTTPHeaderField("Authorization"), header);
  EXPECT_EQ(issuedAccessTokens(), before + 1) << "one refresh served every waiting request";
}

TEST_F(Refresh, AFetcherReachesTheProtectedEndpointAndRefreshesAfter401) {
  auto auth = staleAuthorization();
  auto service = trustingService(auth);
  auto first = fetchUserInfo(service);
  ASSERT_EQ(first.error, nullptr) << first.error->description();
  EXPECT_NE(first.body.find("designer@example.com"), std::string::npos);
  // The first fetch refreshed because of the expiry. Reading the counter after it leaves just the
  // refresh caused by the 401 to be counted.
  const long long afterFirst = issuedAccessTokens();

  // The server refuses the next token once: the fetcher primes a refresh
  // and retries with a new token.
  standin->addFault(lumora_standin::Fault::unauthorizedOnce(lumora_standin::Endpoint::Identity, "GET",
                                                            "/oauth2/v3/userinfo"));
  auto second = fetchUserInfo(service);
  ASSERT_EQ(second.error, nullptr) << second.error->description();
  EXPECT_NE(second.body.find("designer@example.com"), std::string::npos);
  EXPECT_EQ(issuedAccessTokens(), afterFirst + 1);
}

// The identity provider refuses the refresh (the refresh token was revoked
// or has expired) after the server refused the token: the fetch fails with
// invalid_grant, the authorization can no longer authorize, and later
// fetches fail at once without asking the identity provider again.
TEST_F(Refresh, ARefusedRefreshAfter401EndsTheAuthorization) {
  auto auth = staleAuthorization();
  auto service = trustingService(auth);
  auto first = fetchUserInfo(service);
  ASSERT_EQ(first.error, nullptr) << first.error->description();
  EXPECT_TRUE(auth->canAuthorize());

  // Set only after the first fetch, which itself needs a working refresh to succeed.
  standin->setRefreshesRefused(true);
  standin->addFault(lumora_standin::Fault::unauthorizedOnce(lumora_standin::Endpoint::Identity, "GET",
                                                            "/oauth2/v3/userinfo"));
  auto refused = fetchUserInfo(service);
  ASSERT_NE(refused.error, nullptr);
  EXPECT_TRUE(refused.error->is(platform::oauth::kOAuthTokenErrorDomain, platform::oauth::OAuthCode::kInvalidGrant))
      << refused.error->description();
  EXPECT_FALSE(auth->canAuthorize());
  const auto refusals = [&] { return standin->state()["counters"]["refusedRefreshes"].get<long>(); };
  EXPECT_EQ(refusals(), 1);

  // The provider would now grant a refresh, so a new attempt would end without an error. The
  // invalid_grant below can therefore only be the earlier refusal, kept by the authorization.
  standin->setRefreshesRefused(false);
  auto later = fetchUserInfo(service);
  ASSERT_NE(later.error, nullptr);
  EXPECT_TRUE(later.error->is(platform::oauth::kOAuthTokenErrorDomain, platform::oauth::OAuthCode::kInvalidGrant));
  EXPECT_EQ(refusals(), 1) << "a refused grant is not tried again";
}

TEST_F(Refresh, AFetchStoppedWhileItsAuthorizationIsPendingHearsNothing) {
  auto auth = staleAuthorization();
  auto service = trustingService(auth);
  bool completed = false;
  auto fetcher = service->fetcherWithURLString(standin->urls().userInfoEndpoint);
  fetcher->beginFetchWithCompletionHandler([&](platform::BytesRef, platform::ErrorRef) { completed = true; });
  // Follows the start directly, with no turn of the run loop in between.
  fetcher->stopFetching();
  // Another fetch through the same authorization still completes.
  auto probe = fetchUserInfo(service);
  EXPECT_EQ(probe.error, nullptr);
  // Gives a late completion time to arrive, so that the check below doesn't pass merely by being
  // early.
  platform::RunLoop::main().runFor(0.05);
  EXPECT_FALSE(completed);
}

TEST_F(Refresh, AnAuthorizationFromTheOlderTextGetsANewTokenBeforeItsFirstRequest) {
  const auto tokens = standin->issueTokens("designer@example.com");
  auto auth = PKFOAuth2KeychainCompatibility::authorizeFromPersistenceString(
      "access_token=" + tokens.accessToken + "&refresh_token=" + tokens.refreshToken + "&serviceProvider=Quandor",
      std::nullopt, url(standin->urls().tokenEndpoint), kOOBString, standin->urls().clientId, std::nullopt);
  // The state is made inside the call above, so the sender can only be set now, and must be before
  // authorizeRequest starts the refresh.
  auth->authState()->setHTTPSender(sender);
  auto request = requestFor(standin->urls().userInfoEndpoint);
  platform::ErrorRef error;
  bool done = false;
  auth->authorizeRequest(request, [&](platform::ErrorRef e) {
    error = e;
    done = true;
  });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  ASSERT_EQ(error, nullptr) << error->description();
  const auto header = request->valueForHTTPHeaderField("Authorization");
  ASSERT_TRUE(header);
  EXPECT_NE(*header, "Bearer " + tokens.accessToken) << "the stored access token was refreshed first";
}

}  // namespace
}  // namespace auth_test
