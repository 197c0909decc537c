// The authorizer's contract with a fetcher: which requests get the bearer
// token, how pending authorizations are settled, withdrawn and answered.

#include <gtest/gtest.h>

#include "auth_fixtures.h"
#include "fetcher_authorization/PKFUnavailableInitializerException.h"
#include "platform/log.h"
#include "platform/oauth/OAuthErrors.h"
#include "session_fetcher/PKFSessionFetcherExceptions.h"
#include "session_fetcher/PKFSessionFetcherService.h"

namespace auth_test {
namespace {

using Auth = PKFVantryFetcherAuthorization;

std::shared_ptr<Auth> freshAuthorization(StateSpec spec = {}) { return Auth::initWithAuthState(makeState(spec)); }

// Authorizes one request (or none) and waits for the callback.
RecordingDelegate::Call authorizeOnce(const std::shared_ptr<Auth>& auth,
                                      const std::shared_ptr<platform::URLRequest>& request) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auth->authorizeRequest(request, delegate, kFinished);
  EXPECT_TRUE(spinUntil([&] { return delegate->count() == 1; }));
  return delegate->count() == 1 ? delegate->calls()[0] : RecordingDelegate::Call{};
}

struct SchemeCase {
  const char* url;
  bool authorizeAll;
  bool signedExpected;
};

class SchemeTest : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(SchemeTest, BearerTokenOnlyWhereItCannotLeakInClearText) {
  const SchemeCase c = GetParam();
  auto auth = freshAuthorization(StateSpec().withAccessToken("secret-token-77"));
  auth->setShouldAuthorizeAllRequests(c.authorizeAll);
  auto request = requestFor(c.url);
  platform::log::Recorder log;

  const auto call = authorizeOnce(auth, request);

  EXPECT_EQ(call.request, request) << "the very object handed in comes back";
  EXPECT_EQ(call.authorizer, auth);
  if (c.signedExpected) {
    EXPECT_EQ(call.error, nullptr);
    EXPECT_EQ(request->valueForHTTPHeaderField("Authorization"), "Bearer secret-token-77");
    EXPECT_TRUE(auth->isAuthorizedRequest(*request));
  } else {
    ASSERT_NE(call.error, nullptr);
    EXPECT_TRUE(call.error->is(PKFVantryFetcherAuthorizationErrorDomain, -1004));
    EXPECT_EQ(call.error->userInfoValue("request").object(), request);
    EXPECT_FALSE(request->valueForHTTPHeaderField("Authorization"));
    EXPECT_TRUE(log.contains("Cannot authorize request with scheme " + request->url()->scheme()));
  }
  EXPECT_FALSE(log.contains("secret-token-77")) << "tokens never reach the log";
  EXPECT_FALSE(log.contains("key=1") || log.contains("hunter2")) << "nor a query or a password of the URL";
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, SchemeTest,
    ::testing::Values(SchemeCase{"https://api.test/v1", false, true}, SchemeCase{"HTTPS://api.test/v1", false, true},
                      SchemeCase{"file:///tmp/upload.png", false, true},
                      SchemeCase{"http://api.test/v1?key=1", false, false},
                      SchemeCase{"http://user:hunter2@api.test/v1?key=1", false, false},
                      // Authorizing all schemes still keeps tokens off plain http to other machines.
                      SchemeCase{"http://api.test/v1", true, false}, SchemeCase{"http://127.0.0.1:8080/v1", true, true},
                      SchemeCase{"http://localhost/v1", true, true}, SchemeCase{"http://[::1]:8080/v1", true, true},
                      SchemeCase{"http://127.5.6.7/v1", true, true},
                      // Only this machine is loopback, whatever a name looks like.
                      SchemeCase{"http://127.attacker.example/v1", true, false},
                      SchemeCase{"http://localhost.attacker.example/v1", true, false},
                      SchemeCase{"http://127.0.0.1.attacker.example/v1", true, false},
                      // Every scheme but https is clear text.
                      SchemeCase{"ws://api.test/socket", true, false}, SchemeCase{"wss://api.test/socket", true, false},
                      SchemeCase{"ws://127.0.0.1:9/socket", true, true},
                      SchemeCase{"wss://api.test/socket", false, false}));

TEST(Authorizer, RequestWithoutURLOrWithoutRequestIsAnsweredWithoutError) {
  auto auth = freshAuthorization();
  auto noURL = platform::URLRequest::create();
  EXPECT_EQ(authorizeOnce(auth, noURL).error, nullptr);
  EXPECT_EQ(noURL->valueForHTTPHeaderField("Authorization"), "Bearer access-1");

  const auto call = authorizeOnce(auth, nullptr);
  EXPECT_EQ(call.request, nullptr);
  EXPECT_EQ(call.error, nullptr);
}

TEST(Authorizer, FreshTokenFailureReachesTheDelegateWithTheRequestAdded) {
  // Expired and no refresh token: the state cannot hand out a token.
  auto auth = freshAuthorization(StateSpec().withExpiresIn(-10));
  auto request = requestFor("https://api.test/v1");
  const auto call = authorizeOnce(auth, request);
  ASSERT_NE(call.error, nullptr);
  EXPECT_EQ(call.error->domain(), platform::oauth::kGeneralErrorDomain);
  EXPECT_EQ(call.error->code(), platform::oauth::GeneralCode::kTokenRefreshError);
  EXPECT_EQ(call.error->userInfoValue("request").object(), request);
  EXPECT_FALSE(call.error->userInfoValue(platform::Error::kLocalizedDescriptionKey).isAbsent());
  EXPECT_FALSE(request->valueForHTTPHeaderField("Authorization"));

  // The callback form gets the same outcome.
  platform::ErrorRef viaBlock;
  bool called = false;
  auth->authorizeRequest(requestFor("https://api.test/v2"), [&](platform::ErrorRef error) {
    viaBlock = error;
    called = true;
  });
  ASSERT_TRUE(spinUntil([&] { return called; }));
  ASSERT_NE(viaBlock, nullptr);
  EXPECT_EQ(viaBlock->code(), platform::oauth::GeneralCode::kTokenRefreshError);
}

TEST(Authorizer, AMisnamedDelegateOperationIsRefusedBeforeAnythingIsQueued) {
  auto auth = freshAuthorization();
  auto delegate = std::make_shared<RecordingDelegate>();
  auto request = requestFor("https://api.test/v1");
  EXPECT_THROW(auth->authorizeRequest(request, delegate, "authorizer:request:"), PKFInternalInconsistencyException);
  EXPECT_FALSE(auth->isAuthorizingRequest(request));
}

TEST(Authorizer, EveryRequestPendingAtTheFirstAnswerIsSettledByIt) {
  auto auth = freshAuthorization();
  auto delegate = std::make_shared<RecordingDelegate>();
  std::vector<std::shared_ptr<platform::URLRequest>> requests;
  for (int i = 0; i < 3; ++i) {
    requests.push_back(requestFor("https://api.test/" + std::to_string(i)));
    auth->authorizeRequest(requests.back(), delegate, kFinished);
  }
  for (const auto& request : requests) EXPECT_TRUE(auth->isAuthorizingRequest(request));

  ASSERT_TRUE(spinUntil([&] { return delegate->count() == 3; }));
  platform::RunLoop::main().runFor(0.05);  // the two later answers find nobody pending
  const auto calls = delegate->calls();
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].request, requests[i]) << "settled in the order asked";
    EXPECT_EQ(calls[i].error, nullptr);
    EXPECT_EQ(requests[i]->valueForHTTPHeaderField("Authorization"), "Bearer access-1");
    EXPECT_FALSE(auth->isAuthorizingRequest(requests[i]));
  }
}

TEST(Authorizer, StopWithdrawsOnlyThePendingAuthorizationOfTheVerySameRequest) {
  auto auth = freshAuthorization();
  auto delegate = std::make_shared<RecordingDelegate>();
  auto first = requestFor("https://api.test/1");
  auto second = requestFor("https://api.test/2");
  auth->authorizeRequest(first, delegate, kFinished);
  auth->authorizeRequest(second, delegate, kFinished);

  auth->stopAuthorizationForRequest(first->copy());  // equal, but another object
  EXPECT_TRUE(auth->isAuthorizingRequest(first));
  auth->stopAuthorizationForRequest(first);
  EXPECT_FALSE(auth->isAuthorizingRequest(first));
  EXPECT_TRUE(auth->isAuthorizingRequest(second));

  ASSERT_TRUE(spinUntil([&] { return delegate->count() == 1; }));
  platform::RunLoop::main().runFor(0.05);
  ASSERT_EQ(delegate->count(), 1u);
  EXPECT_EQ(delegate->calls()[0].request, second);
  EXPECT_FALSE(first->valueForHTTPHeaderField("Authorization")) << "a withdrawn request is never signed";
}

TEST(Authorizer, StopAuthorizationAndAReleasedDelegateMeanNoCallbackAtAll) {
  auto auth = freshAuthorization();
  auto kept = std::make_shared<RecordingDelegate>();
  auth->authorizeRequest(requestFor("https://api.test/1"), kept, kFinished);
  auth->stopAuthorization();
  {
    auto released = std::make_shared<RecordingDelegate>();
    auth->authorizeRequest(requestFor("https://api.test/2"), released, kFinished);
  }
  // A probe authorized last is answered with the same token answer round.
  auto probe = std::make_shared<RecordingDelegate>();
  auth->authorizeRequest(requestFor("https://api.test/3"), probe, kFinished);
  ASSERT_TRUE(spinUntil([&] { return probe->count() == 1; }));
  platform::RunLoop::main().runFor(0.05);
  EXPECT_EQ(kept->count(), 0u);
}

TEST(Authorizer, CallbacksRunOnTheQueueOfTheFetcherServiceThatTookItLast) {
  auto auth = freshAuthorization();
  auto first = PKFSessionFetcherService::create();
  auto second = PKFSessionFetcherService::create();
  auto queue = platform::DispatchQueue::createSerial("auth.test.callbacks");
  second->setCallbackQueue(queue);
  first->setAuthorizer(auth);
  second->setAuthorizer(auth);
  EXPECT_EQ(auth->fetcherService(), second);

  auto call = authorizeOnce(auth, requestFor("https://api.test/1"));
  EXPECT_EQ(call.queue, queue);

  first->setAuthorizer(nullptr);  // the link names the other service: it stays
  EXPECT_EQ(auth->fetcherService(), second);
  second->setAuthorizer(nullptr);
  EXPECT_EQ(auth->fetcherService(), nullptr);
  call = authorizeOnce(auth, requestFor("https://api.test/2"));
  EXPECT_EQ(call.queue, platform::DispatchQueue::main());
}

TEST(Authorizer, PrimeForRefreshNeedsARefreshToken) {
  auto without = freshAuthorization();
  EXPECT_FALSE(without->primeForRefresh());
  EXPECT_FALSE(without->authState()->needsTokenRefresh());
  auto with = freshAuthorization(StateSpec().withRefreshToken("refresh-1"));
  EXPECT_TRUE(with->primeForRefresh());
  EXPECT_TRUE(with->authState()->needsTokenRefresh());
}

TEST(Authorizer, AuthorizationHeaderQueriesAndOperations) {
  auto auth = freshAuthorization();
  platform::URLRequest request(url("https://api.test/"));
  EXPECT_FALSE(auth->isAuthorizedRequest(request));
  request.setValue("", "authorization");
  EXPECT_FALSE(auth->isAuthorizedRequest(request));
  request.setValue("Basic abc", "AUTHORIZATION");
  EXPECT_TRUE(auth->isAuthorizedRequest(request));
  EXPECT_TRUE(auth->canAuthorize());
  for (const char* name : {"primeForRefresh", "canAuthorize", "setFetcherService:", "fetcherService",
                           "authorizeRequest:completionHandler:"}) {
    EXPECT_TRUE(auth->implementsOperation(name)) << name;
  }
  EXPECT_FALSE(auth->implementsOperation("refreshTokensNow"));
}

TEST(Authorizer, PlainInitIsRefused) {
  try {
    Auth::init();
    FAIL();
  } catch (const PKFUnavailableInitializerException& e) {
    EXPECT_STREQ(e.name(), "Attempt to call unavailable initializer.");
    EXPECT_STREQ(e.what(), "Called: init\nDesignated Initializer:initWithAuthState:");
  }
}

// ---- Identity from the ID token

struct ClaimsCase {
  const char* name;
  std::optional<std::string> tokenIDToken;
  std::optional<std::string> authorizationIDToken;
  std::optional<std::string> userID, email, verified;  // expected
};

class ClaimsTest : public ::testing::TestWithParam<ClaimsCase> {};

TEST_P(ClaimsTest, ClaimsReplaceTheGivenIdentityOnlyWhenReadable) {
  const ClaimsCase c = GetParam();
  auto auth = Auth::initWithAuthState(
      makeState(StateSpec().withTokenIDToken(c.tokenIDToken).withAuthorizationIDToken(c.authorizationIDToken)), "Quandor",
      "given-id", "given@example.com", "1");
  EXPECT_EQ(auth->userID(), c.userID);
  EXPECT_EQ(auth->userEmail(), c.email);
  EXPECT_EQ(auth->userEmailIsVerified(), c.verified);
  EXPECT_EQ(auth->serviceProvider(), "Quandor");
}

INSTANTIATE_TEST_SUITE_P(
    IDTokens, ClaimsTest,
    ::testing::Values(
        ClaimsCase{"none", std::nullopt, std::nullopt, "given-id", "given@example.com", "1"},
        ClaimsCase{"full", idToken(R"({"sub":"u1","email":"a@b.c","email_verified":true})"), std::nullopt, "u1",
                   "a@b.c", "1"},
        ClaimsCase{"noEmail", idToken(R"({"sub":"u2","email_verified":false})"), std::nullopt, "u2", std::nullopt,
                   "0"},
        ClaimsCase{"fromAuthorizationResponse", std::nullopt, idToken(R"({"sub":"u3","email":"x@y.z"})"), "u3",
                   "x@y.z", std::nullopt},
        ClaimsCase{"arrayPayload", idToken("[1,2]"), std::nullopt, "given-id", "given@example.com", "1"},
        ClaimsCase{"onePiece", "justonepiece", std::nullopt, "given-id", "given@example.com", "1"},
        ClaimsCase{"notBase64", "a.%%%.c", std::nullopt, "given-id", "given@example.com", "1"},
        ClaimsCase{"oddKinds", idToken(R"({"sub":7,"email":["a"],"email_verified":"yes"})"), std::nullopt,
                   std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Claims, AnUnparsablePayloadIsLoggedWithoutItsText) {
  platform::log::Recorder log;
  EXPECT_FALSE(Auth::extractIDTokenClaimsNoVerification(idToken("{\"email\":\"hidden@x.y\"")));
  EXPECT_TRUE(log.contains("parsing token payload"));
  EXPECT_FALSE(log.contains("hidden@x.y"));
}

}  // namespace
}  // namespace auth_test
