// The authorization state's fresh-token actions and the token request's
// answers, against a scripted sender that answers from another thread.
#include <gtest/gtest.h>

#include "OAuthTestSupport.h"
#include "platform/foundation/bytes.h"
#include "platform/oauth/AuthState.h"
#include "platform/oauth/AuthorizationService.h"
#include "platform/oauth/OAuthErrors.h"

namespace {

using namespace oauth_test;

// What one action's callback delivered, plus whether it ran at all. Tests poll `called`, because
// empty tokens and a null error alone could not be told apart from a callback that is still
// pending.
struct Answer {
  bool called = false;
  std::optional<std::string> accessToken;
  std::optional<std::string> idToken;
  ErrorRef error;
  // Sampled inside the callback. Checked after the wait it would prove nothing, since the test
  // body itself runs on the main thread.
  bool onMain = false;
};

// GoogleTest builds a new fixture for each test, so the script and the recorded requests start
// empty and request counts need no reset.
class FreshTokensTest : public ::testing::Test {
 protected:
  // A signed-in state whose access token expires in `expiresIn` seconds.
  AuthStateRef stateExpiringIn(int expiresIn, bool withRefreshToken = true) {
    // Request, response and token answer are built by hand and chained together, so the signed-in
    // state exists without any exchange reaching the sender. Request counts therefore cover
    // refreshes only.
    const auto request = AuthorizationRequest::create(testConfiguration(), "client", std::nullopt, {"email"},
                                                      url("http://127.0.0.1:5000/"), kResponseTypeCode);
    const auto authorization = AuthorizationResponse::create(request, {{"code", Value("c")}});
    Dictionary tokens{{"access_token", Value("old")}, {"expires_in", Value(expiresIn)}, {"id_token", Value("id-old")}};
    if (withRefreshToken) tokens["refresh_token"] = Value("rt");
    auto state = AuthState::create(authorization, TokenResponse::create(authorization->tokenExchangeRequest(), tokens));
    state->setHTTPSender(sender);
    return state;
  }
  // `answer` is captured by reference and must outlive the callback, which is why the tests wait
  // for `called` before they read or leave it.
  static void perform(const AuthStateRef& state, Answer& answer) {
    state->performActionWithFreshTokens([&answer](auto access, auto id, ErrorRef error) {
      // The whole struct is replaced in one step, so `called` never shows true beside stale
      // tokens. Given no queue, the action runs on the main thread, the same one that polls.
      answer = Answer{true, std::move(access), std::move(id), std::move(error), DispatchQueue::isMainThread()};
    });
  }
  std::shared_ptr<ScriptedSender> sender = std::make_shared<ScriptedSender>();
};

TEST_F(FreshTokensTest, AValidTokenIsHandedOutWithoutARequest) {
  const auto state = stateExpiringIn(3600);
  Answer answer;
  perform(state, answer);
  // Checked before the main loop gets a turn, so a callback made synchronously by the action would
  // already show here.
  EXPECT_FALSE(answer.called) << "never inside the call";
  ASSERT_TRUE(runMainUntil([&] { return answer.called; }));
  EXPECT_TRUE(answer.onMain);
  EXPECT_EQ(answer.accessToken, "old");
  EXPECT_EQ(answer.idToken, "id-old");
  EXPECT_FALSE(answer.error);
  EXPECT_TRUE(sender->requests().empty());
}

TEST_F(FreshTokensTest, ATokenNearExpiryIsRefreshedOnceForAllWaitingActions) {
  const auto state = stateExpiringIn(30);  // within the 60 s margin
  // Just one answer is scripted. If the second action sent its own request, the sender would give
  // it the "no scripted answer" error and its token checks would fail as well as the count.
  sender->answerWith(jsonResponse(200, R"({"access_token":"new","expires_in":3600,"id_token":"id-new"})"));
  Answer first, second;
  perform(state, first);
  perform(state, second);
  ASSERT_TRUE(runMainUntil([&] { return first.called && second.called; }));
  for (const Answer* answer : {&first, &second}) {
    EXPECT_EQ(answer->accessToken, "new");
    EXPECT_EQ(answer->idToken, "id-new");
    EXPECT_FALSE(answer->error);
  }
  ASSERT_EQ(sender->requests().size(), 1u);
  // Compared as a whole string, so the order of the parameters counts too, and an extra one such
  // as a scope would fail the test.
  EXPECT_EQ(toString(sender->requests()[0].body), "grant_type=refresh_token&client_id=client&refresh_token=rt");
  EXPECT_EQ(state->refreshToken(), "rt") << "an answer without a refresh token keeps the old one";
  EXPECT_TRUE(state->isAuthorized());

  // Now fresh: no further request.
  Answer third;
  // Nothing is scripted for this call: a request would bring an error instead of "new". The
  // refreshed token has 3600 s left, far above the margin.
  perform(state, third);
  ASSERT_TRUE(runMainUntil([&] { return third.called; }));
  EXPECT_EQ(third.accessToken, "new");
  EXPECT_EQ(sender->requests().size(), 1u);
}

TEST_F(FreshTokensTest, MarkingForRefreshAndTheMarginDecide) {
  const auto state = stateExpiringIn(3600);
  // The token has 3600 s left, which is less than 4000, so it counts as due although it is still
  // valid.
  state->setTokenRefreshMargin(4000);
  sender->answerWith(jsonResponse(200, R"({"access_token":"a2","expires_in":9000,"refresh_token":"rt2"})"));
  Answer margin;
  perform(state, margin);
  ASSERT_TRUE(runMainUntil([&] { return margin.called; }));
  EXPECT_EQ(margin.accessToken, "a2");
  EXPECT_EQ(state->refreshToken(), "rt2");

  // The token "a2" has about 9000 s left, above the margin of 4000, so the mark alone can cause
  // the next request.
  state->setNeedsTokenRefresh();
  sender->answerWith(jsonResponse(200, R"({"access_token":"a3","expires_in":9000})"));
  Answer marked;
  perform(state, marked);
  ASSERT_TRUE(runMainUntil([&] { return marked.called; }));
  EXPECT_EQ(marked.accessToken, "a3");
  EXPECT_FALSE(state->needsTokenRefresh());
  // The second request must carry "rt2" from the first answer; sending "rt" again would mean the
  // replaced refresh token was not kept.
  EXPECT_EQ(toString(sender->requests()[1].body), "grant_type=refresh_token&client_id=client&refresh_token=rt2");
}

TEST_F(FreshTokensTest, ARefusedGrantEndsTheAuthorizationButATransportErrorDoesNot) {
  // A lifetime of 0 makes each action need a refresh, so the same state can meet first the
  // transport error and then the refusal.
  const auto state = stateExpiringIn(0);
  sender->answerWith(Error::withDescription(url_error::kDomain, url_error::kNotConnectedToInternet, "offline"));
  Answer offline;
  perform(state, offline);
  ASSERT_TRUE(runMainUntil([&] { return offline.called; }));
  ASSERT_TRUE(offline.error);
  EXPECT_TRUE(offline.error->is(kGeneralErrorDomain, GeneralCode::kNetworkError));
  // The transport error is wrapped: callers see the general network code and find the original
  // cause underneath.
  EXPECT_EQ(offline.error->underlyingError()->code(), url_error::kNotConnectedToInternet);
  EXPECT_FALSE(offline.accessToken);
  // Still authorized, so the next action tries again and consumes the second scripted answer.
  EXPECT_TRUE(state->isAuthorized());

  sender->answerWith(jsonResponse(400, R"({"error":"invalid_grant","error_description":"revoked"})"));
  Answer refused;
  perform(state, refused);
  ASSERT_TRUE(runMainUntil([&] { return refused.called; }));
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->is(kOAuthTokenErrorDomain, OAuthCode::kInvalidGrant));
  EXPECT_FALSE(state->isAuthorized());
  EXPECT_EQ(state->authorizationError(), refused.error);

  // A refused grant is not asked about again: every later action hears the
  // refusal at once.
  const std::size_t requests = sender->requests().size();
  Answer later;
  perform(state, later);
  EXPECT_FALSE(later.called) << "never inside the call";
  ASSERT_TRUE(runMainUntil([&] { return later.called; }));
  EXPECT_EQ(later.error, refused.error);
  EXPECT_FALSE(later.accessToken);
  // The count stays at two, the offline attempt and the refused one.
  EXPECT_EQ(sender->requests().size(), requests);
}

// A resource server that refuses even a refreshed token ends the
// authorization as a refused grant does; a fresh token is no longer handed out.
TEST_F(FreshTokensTest, EndingTheAuthorizationRefusesEveryLaterAction) {
  // With 3600 s left no refresh is due, so an error can come only from the ended authorization.
  const auto state = stateExpiringIn(3600);
  state->endAuthorization(nullptr);
  EXPECT_TRUE(state->isAuthorized()) << "no error, no end";

  const ErrorRef refusal = Error::make("com.quandor.HTTPStatus", 401, {});
  state->endAuthorization(refusal);
  EXPECT_FALSE(state->isAuthorized());
  EXPECT_EQ(state->authorizationError(), refusal);
  Answer answer;
  perform(state, answer);
  ASSERT_TRUE(runMainUntil([&] { return answer.called; }));
  EXPECT_EQ(answer.error, refusal);
  EXPECT_FALSE(answer.accessToken) << "the valid-looking token is not handed out";
  EXPECT_TRUE(sender->requests().empty());
}

TEST_F(FreshTokensTest, AnExpiredTokenWithoutRefreshTokenIsAnError) {
  // Expired and with nothing to refresh from, the action must fail locally, before the sender is
  // asked.
  const auto state = stateExpiringIn(0, false);
  Answer answer;
  perform(state, answer);
  ASSERT_TRUE(runMainUntil([&] { return answer.called; }));
  ASSERT_TRUE(answer.error);
  EXPECT_TRUE(answer.error->is(kGeneralErrorDomain, GeneralCode::kTokenRefreshError));
  EXPECT_TRUE(sender->requests().empty());
}

TEST_F(FreshTokensTest, ActionsRunOnTheQueueGiven) {
  const auto state = stateExpiringIn(3600);
  const auto queue = DispatchQueue::createSerial("fresh-tokens-test");
  // Atomic because the action writes them on the queue while the main thread polls.
  std::atomic<bool> onQueue{false}, called{false};
  state->performActionWithFreshTokens(
      [&](auto, auto, ErrorRef) {
        // Stored before `called`, so once the poll sees `called` the value of `onQueue` is
        // settled.
        onQueue = queue->isCurrent();
        called = true;
      },
      queue);
  ASSERT_TRUE(runMainUntil([&] { return called.load(); }));
  EXPECT_TRUE(onQueue.load());
}

// performTokenRequest: each kind of answer becomes the documented error.
TEST(TokenRequestAnswers, EachFailureHasItsDomainAndCode) {
  struct Case {
    const char* name;
    Result<HTTPResponse> answer;
    const char* domain;
    std::int64_t code;
  };
  // Status is judged before the body: a 500 stays a server error even with a well-formed OAuth
  // error inside, while 400 and 401 need readable JSON to reach the OAuth domain. For 200,
  // unparsable text and parsed but unusable JSON get different codes. The nesting case holds a
  // good access token and 197 arrays inside the outer object, 198 levels, so depth alone can be
  // what refuses it.
  const Case cases[] = {
      {"transport", Error::withDescription(url_error::kDomain, url_error::kTimedOut, "t"), kGeneralErrorDomain,
       GeneralCode::kNetworkError},
      {"oauth 400", jsonResponse(400, R"({"error":"invalid_client"})"), kOAuthTokenErrorDomain, OAuthCode::kInvalidClient},
      {"oauth 401", jsonResponse(401, R"({"error":"invalid_client"})"), kOAuthTokenErrorDomain, OAuthCode::kInvalidClient},
      {"400 not json", jsonResponse(400, "<html>"), kGeneralErrorDomain, GeneralCode::kServerError},
      {"500", jsonResponse(500, R"({"error":"server_error"})"), kGeneralErrorDomain, GeneralCode::kServerError},
      {"200 not json", jsonResponse(200, "nope"), kGeneralErrorDomain, GeneralCode::kJSONDeserializationError},
      {"200 array", jsonResponse(200, "[1]"), kGeneralErrorDomain, GeneralCode::kTokenResponseConstructionError},
      {"200 no token", jsonResponse(200, R"({"token_type":"Bearer"})"), kGeneralErrorDomain,
       GeneralCode::kTokenResponseConstructionError},
      // Would sign requests but could never be kept, so the sign-in would not last.
      {"200 too deep to store",
       jsonResponse(200, R"({"access_token":"at","x":)" + std::string(197, '[') + std::string(197, ']') + "}"),
       kGeneralErrorDomain, GeneralCode::kTokenResponseConstructionError},
  };
  // The values are positional and must follow the order of `Fields`. One request serves all the
  // cases, as only the answer differs.
  TokenRequest::Fields fields{testConfiguration(), kGrantTypeRefreshToken, {}, {}, "client", {}, {}, "rt", {}, {}};
  const auto request = TokenRequest::create(fields);
  for (const Case& c : cases) {
    // A new sender for each case keeps an unconsumed answer from reaching the next one.
    auto sender = std::make_shared<ScriptedSender>();
    sender->answerWith(c.answer);
    bool called = false;
    ErrorRef error;
    AuthorizationService::performTokenRequest(
        request,
        [&](TokenResponseRef response, ErrorRef e) {
          called = true;
          error = std::move(e);
          EXPECT_FALSE(response) << c.name;
        },
        sender);
    ASSERT_TRUE(runMainUntil([&] { return called; })) << c.name;
    // Fatal, unlike the checks below, because they dereference `error`.
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->domain(), c.domain) << c.name;
    EXPECT_EQ(error->code(), c.code) << c.name;
  }
}

}  // namespace
