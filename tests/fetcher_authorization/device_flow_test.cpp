// The device authorization flow against the identity-provider stand-in, with
// the waits between polls shortened and recorded, and a sender in between
// that can answer or rewrite what the stand-in cannot be asked to say.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "auth_fixtures.h"
#include "fetcher_authorization/PKFAuthorizationAssertion.h"
#include "fetcher_authorization/PKFTVAuthorizationService.h"
#include "fetcher_authorization/PKFUnavailableInitializerException.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"
#include "platform/oauth/OAuthErrors.h"
#include "standin_fixture.h"

namespace auth_test {
namespace {

namespace oauth = platform::oauth;
using Service = PKFTVAuthorizationService;

oauth::HTTPResponse jsonAnswer(int status, const std::string& body) {
  return oauth::HTTPResponse{status, {{"Content-Type", "application/json"}}, platform::Bytes(body.begin(), body.end())};
}

// Forwards to the real sender unless `answer` supplies the reply; every
// request to the token endpoint counts as a poll.
class InterposingSender final : public oauth::HTTPSender {
 public:
  using Answer = std::function<std::optional<platform::Result<oauth::HTTPResponse>>(const oauth::HTTPRequest&, int poll)>;
  using Rewrite = std::function<void(oauth::HTTPResponse&)>;

  InterposingSender(std::shared_ptr<oauth::HTTPSender> inner, std::string tokenEndpoint)
      : inner_(std::move(inner)), tokenEndpoint_(std::move(tokenEndpoint)) {}

  Answer answer;               // set before the flow starts
  Rewrite rewriteDeviceCode;   // applied to the device-code answer
  std::function<void(int poll)> beforeScriptedDelivery;  // may hold a scripted answer back (set before the flow starts)

  void send(oauth::HTTPRequest request, Completion completion) override {
    const bool isPoll = request.url.absoluteString() == tokenEndpoint_;
    int poll = 0;
    {
      std::lock_guard lock(mutex_);
      if (isPoll) {
        poll = ++polls_;
        pollBodies_.emplace_back(request.body.begin(), request.body.end());
      }
    }
    if (answer) {
      if (auto scripted = answer(request, poll)) {
        platform::DispatchQueue::global()->async([this, completion, poll, result = *scripted] {
          if (beforeScriptedDelivery) beforeScriptedDelivery(poll);
          pollAnswerDelivered();
          completion(result);
        });
        return;
      }
    }
    Rewrite rewrite = isPoll ? Rewrite() : rewriteDeviceCode;
    inner_->send(std::move(request), [this, isPoll, completion, rewrite](platform::Result<oauth::HTTPResponse> result) {
      if (rewrite && result.ok()) rewrite(result.value());
      if (isPoll) pollAnswerDelivered();
      completion(std::move(result));
    });
  }
  // Poll answers handed on to the OAuth client so far.
  [[nodiscard]] int pollAnswersDelivered() const {
    std::lock_guard lock(mutex_);
    return pollAnswers_;
  }
  [[nodiscard]] int polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
  }
  [[nodiscard]] std::vector<std::string> pollBodies() const {
    std::lock_guard lock(mutex_);
    return pollBodies_;
  }

 private:
  void pollAnswerDelivered() {
    std::lock_guard lock(mutex_);
    ++pollAnswers_;
  }

  std::shared_ptr<oauth::HTTPSender> inner_;
  std::string tokenEndpoint_;
  mutable std::mutex mutex_;
  int polls_ = 0;
  int pollAnswers_ = 0;
  std::vector<std::string> pollBodies_;
};

// Records each wait asked for and waits a hundredth of it. `beforeWait`
// (given the wait's index; set before the flow starts) may hold a wait until
// the test is ready. Shared: the polling thread may outlive the test.
class Sleeper : public std::enable_shared_from_this<Sleeper> {
 public:
  std::function<void(std::size_t)> beforeWait;

  std::function<void(double)> function() {
    return [self = shared_from_this()](double seconds) {
      std::size_t index = 0;
      {
        std::lock_guard lock(self->mutex_);
        index = self->waits_.size();
        self->waits_.push_back(seconds);
        self->changed_.notify_all();
      }
      if (self->beforeWait) self->beforeWait(index);
      // At most half a second: a wait gone wrong fails the test instead of hanging it.
      std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds / 100, 0.5)));
    };
  }
  [[nodiscard]] std::vector<double> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  // Until `count` waits have begun (false after `limit`).
  bool waitUntilBegun(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waits_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<double> waits_;
};

// What the flow's two callbacks delivered (main queue only).
struct Outcome {
  int initializations = 0;
  PKFTVAuthorizationResponse::Ref response;
  platform::ErrorRef initializationError;
  int completions = 0;
  PKFVantryFetcherAuthorization::Ref authorization;
  platform::ErrorRef error;
};

class DeviceFlow : public StandinTest {
 protected:
  // Polls answered "authorization_pending" before the stand-in approves.
  [[nodiscard]] virtual int pendingPolls() const { return 1; }
  void configure(lumora_standin::StandinOptions& options) override {
    options.devicePendingPolls = pendingPolls();
    options.deviceInterval = 5;
  }
  void SetUp() override {
    StandinTest::SetUp();
    interposer = std::make_shared<InterposingSender>(sender, standin->urls().tokenEndpoint);
    // The waits here are a hundredth of the interval, so answers are often
    // slower than a wait: still, no wait begins before the answer of the
    // poll before it has come in.
    sleeper->beforeWait = [interposer = interposer](std::size_t index) {
      EXPECT_GE(interposer->pollAnswersDelivered(), static_cast<int>(index))
          << "wait " << index << " began before the answer of the poll before it";
    };
  }

  PKFTVAuthorizationRequest::Ref request() const {
    const auto& urls = standin->urls();
    auto configuration = PKFTVServiceConfiguration::initWithAuthorizationEndpoint(
        url(urls.authorizationEndpoint), url(urls.deviceCodeEndpoint), url(urls.tokenEndpoint));
    return PKFTVAuthorizationRequest::initWithConfiguration(configuration, urls.clientId, std::nullopt, urls.scopes);
  }

  Service::CancelCallback start() {
    Service::Options options;
    options.sender = interposer;
    options.sleep = sleeper->function();
    return Service::authorizeTVRequest(
        request(),
        [this](PKFTVAuthorizationResponse::Ref response, platform::ErrorRef error) {
          ++outcome.initializations;
          outcome.response = response;
          outcome.initializationError = error;
        },
        [this](PKFVantryFetcherAuthorization::Ref authorization, platform::ErrorRef error) {
          ++outcome.completions;
          outcome.authorization = authorization;
          outcome.error = error;
        },
        options);
  }
  bool waitForCompletion() { return spinUntil([&] { return outcome.completions > 0; }); }
  // Lets stray callbacks or polls show up.
  static void settle() { platform::RunLoop::main().runFor(0.15); }

  std::shared_ptr<InterposingSender> interposer;
  std::shared_ptr<Sleeper> sleeper = std::make_shared<Sleeper>();
  Outcome outcome;
};

class DeviceFlowApprovedLate : public DeviceFlow {
  [[nodiscard]] int pendingPolls() const override { return 2; }
};

class DeviceFlowNeverApproved : public DeviceFlow {
  [[nodiscard]] int pendingPolls() const override { return 1000; }
};

// A provider slower than the interval: the next poll waits for the answer
// instead of crossing it.
TEST_F(DeviceFlowApprovedLate, AnAnswerSlowerThanTheIntervalHoldsTheNextPollBack) {
  interposer->answer = [](const oauth::HTTPRequest&, int poll) -> std::optional<platform::Result<oauth::HTTPResponse>> {
    if (poll == 1) return platform::Result<oauth::HTTPResponse>(jsonAnswer(400, R"({"error":"authorization_pending"})"));
    return std::nullopt;
  };
  interposer->beforeScriptedDelivery = [weak = std::weak_ptr<Sleeper>(sleeper)](int) {
    if (auto sleeper = weak.lock()) {
      EXPECT_FALSE(sleeper->waitUntilBegun(2, std::chrono::milliseconds(500))) << "a wait began while a poll was out";
    }
  };
  start();
  ASSERT_TRUE(waitForCompletion());
  EXPECT_NE(outcome.authorization, nullptr) << (outcome.error ? outcome.error->description() : "no error");
  EXPECT_EQ(interposer->polls(), 4);
  EXPECT_EQ(sleeper->waits().size(), 4u);
}

TEST_F(DeviceFlowApprovedLate, PendingPollsEndInASignedInAuthorization) {
  const double before = platform::Date::now().secondsSince1970;
  start();
  ASSERT_TRUE(waitForCompletion());

  ASSERT_EQ(outcome.initializations, 1);
  ASSERT_NE(outcome.response, nullptr);
  EXPECT_EQ(outcome.initializationError, nullptr);
  EXPECT_NE(outcome.response->verificationURL()->find("/device"), std::string::npos);
  EXPECT_EQ(outcome.response->userCode()->size(), 9u);
  EXPECT_EQ(outcome.response->interval(), 5.0);
  EXPECT_NEAR(outcome.response->expirationDate()->secondsSince1970 - before, 1800, 5);
  EXPECT_EQ(outcome.response->description().find(*outcome.response->deviceCode()), std::string::npos)
      << "the device code stays out of descriptions";

  ASSERT_EQ(outcome.error, nullptr);
  ASSERT_NE(outcome.authorization, nullptr);
  EXPECT_EQ(outcome.authorization->userEmail(), "designer@example.com");
  EXPECT_TRUE(outcome.authorization->canAuthorize());
  EXPECT_TRUE(outcome.authorization->authState()->refreshToken());
  EXPECT_EQ(interposer->polls(), 3);
  const auto waits = sleeper->waits();
  EXPECT_EQ(waits.size(), 3u) << "one wait before each poll";
  for (double wait : waits) EXPECT_EQ(wait, 5);

  const auto body = oauth::QueryUtilities::fromQueryString(interposer->pollBodies()[0]);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->value("grant_type"), PKFTVDeviceTokenGrantType);
  EXPECT_EQ(body->value("code"), outcome.response->deviceCode());
  EXPECT_EQ(body->value("client_id"), standin->urls().clientId);
  EXPECT_FALSE(body->value("scope"));

  // The new authorization signs with the token it got, and refreshes it
  // through the same sender.
  const auto sign = [&] {
    auto signedRequest = requestFor(standin->urls().userInfoEndpoint);
    bool done = false;
    platform::ErrorRef error;
    outcome.authorization->authorizeRequest(signedRequest, [&](platform::ErrorRef e) {
      error = e;
      done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(error, nullptr);
    return signedRequest->valueForHTTPHeaderField("Authorization").value_or("");
  };
  const std::string first = sign();
  EXPECT_EQ(first, "Bearer " + *outcome.authorization->authState()->accessToken());
  ASSERT_TRUE(outcome.authorization->primeForRefresh());
  const std::string refreshed = sign();
  EXPECT_NE(refreshed, first);
  EXPECT_TRUE(refreshed.starts_with("Bearer "));
}

struct SlowDownCase {
  int announced;
  double first;      // the waits before the "slow_down" answer
  double stretched;  // the waits after it
};

void PrintTo(const SlowDownCase& c, std::ostream* out) { *out << "interval " << c.announced; }

class SlowDown : public DeviceFlow, public ::testing::WithParamInterface<SlowDownCase> {
 protected:
  void configure(lumora_standin::StandinOptions& options) override {
    options.devicePendingPolls = 1;
    options.deviceInterval = GetParam().announced;
  }
};

TEST_P(SlowDown, AddsFiveSecondsToAWaitOfAtLeastFive) {
  interposer->answer = [](const oauth::HTTPRequest&, int poll) -> std::optional<platform::Result<oauth::HTTPResponse>> {
    if (poll == 1) return platform::Result<oauth::HTTPResponse>(jsonAnswer(400, R"({"error":"slow_down"})"));
    return std::nullopt;
  };
  start();
  ASSERT_TRUE(waitForCompletion());
  EXPECT_NE(outcome.authorization, nullptr);
  // Poll 1 is slowed down, poll 2 still pending, poll 3 approved: every
  // wait after the "slow_down" is stretched.
  const auto waits = sleeper->waits();
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0], GetParam().first);
  EXPECT_DOUBLE_EQ(waits[1], GetParam().stretched);
  EXPECT_DOUBLE_EQ(waits[2], GetParam().stretched);
}

INSTANTIATE_TEST_SUITE_P(Intervals, SlowDown,
                         ::testing::Values(SlowDownCase{5, 5, 10}, SlowDownCase{2, 5, 10}, SlowDownCase{10, 10, 15},
                                           // No interval announced: polls still wait.
                                           SlowDownCase{0, 5, 10}));

struct IntervalCase {
  const char* announced;  // the "interval" of the device-code answer, as JSON
  double wait;
};

void PrintTo(const IntervalCase& c, std::ostream* out) { *out << "interval " << c.announced; }

class PollInterval : public DeviceFlow, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(PollInterval, PollsWaitTheAnnouncedIntervalButNeverLessThanFiveSeconds) {
  interposer->rewriteDeviceCode = [](oauth::HTTPResponse& response) {
    auto json = platform::json::parse(response.body).value();
    platform::json::ReadOptions fragment;
    fragment.allowFragments = true;
    json.set("interval", platform::json::parse(GetParam().announced, fragment).value());
    const auto text = platform::json::write(json).value();
    response.body.assign(text.begin(), text.end());
  };
  start();
  ASSERT_TRUE(waitForCompletion());
  EXPECT_NE(outcome.authorization, nullptr);
  const auto waits = sleeper->waits();
  ASSERT_FALSE(waits.empty());
  for (double wait : waits) EXPECT_EQ(wait, GetParam().wait);
}

INSTANTIATE_TEST_SUITE_P(Announced, PollInterval,
                         ::testing::Values(IntervalCase{"0.01", 5}, IntervalCase{"0", 5}, IntervalCase{"-3", 5},
                                           IntervalCase{"7", 7}, IntervalCase{"\"9\"", 9},
                                           IntervalCase{"\"soon\"", 5}));

// The "interval" the device-code answer announces, as JSON.
class ExpiringCode : public DeviceFlowNeverApproved, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExpiringCode, ExpiryWhileStillPendingEndsWithExpiredToken) {
  interposer->rewriteDeviceCode = [announced = std::string(GetParam())](oauth::HTTPResponse& response) {
    auto json = platform::json::parse(response.body).value();
    json.set("expires_in", 1);
    platform::json::ReadOptions fragment;
    fragment.allowFragments = true;
    json.set("interval", platform::json::parse(announced, fragment).value());
    const auto text = platform::json::write(json).value();
    response.body.assign(text.begin(), text.end());
  };
  start();
  ASSERT_TRUE(waitForCompletion());
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->domain(), oauth::kOAuthTokenErrorDomain);
  EXPECT_EQ(oauth::oauthErrorCodeText(outcome.error), "expired_token");
  EXPECT_GT(interposer->polls(), 1);
  const int polls = interposer->polls();
  settle();
  EXPECT_EQ(interposer->polls(), polls) << "polling stopped";
  EXPECT_EQ(outcome.completions, 1);
  // No wait outlasts the code (but none is shorter than the floor), however
  // long the interval: one longer than a sleep can hold would not wait at all.
  for (double wait : sleeper->waits()) EXPECT_EQ(wait, 5);
}

INSTANTIATE_TEST_SUITE_P(Announced, ExpiringCode, ::testing::Values("5", "1e19"));

TEST_F(DeviceFlow, AnotherPollErrorEndsTheFlowWithIt) {
  interposer->answer = [](const oauth::HTTPRequest&, int poll) -> std::optional<platform::Result<oauth::HTTPResponse>> {
    if (poll > 0) return platform::Result<oauth::HTTPResponse>(jsonAnswer(400, R"({"error":"access_denied"})"));
    return std::nullopt;
  };
  start();
  ASSERT_TRUE(waitForCompletion());
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(oauth::oauthErrorCodeText(outcome.error), "access_denied");
  settle();
  EXPECT_EQ(interposer->polls(), 1);
}

void expectCancelled(const Outcome& outcome) {
  EXPECT_EQ(outcome.completions, 1);
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_TRUE(outcome.error->is(oauth::kGeneralErrorDomain, -4));
  EXPECT_EQ(outcome.error->localizedDescription(), "Authorization cancelled");
  EXPECT_EQ(outcome.authorization, nullptr);
}

TEST_F(DeviceFlowNeverApproved, CancellingTwiceCompletesOnce) {
  auto cancel = start();
  ASSERT_TRUE(spinUntil([&] { return interposer->polls() >= 2; }));
  std::thread other(cancel);
  cancel();
  other.join();
  ASSERT_TRUE(waitForCompletion());
  const int polls = interposer->polls();
  settle();
  expectCancelled(outcome);
  EXPECT_LE(interposer->polls(), polls + 1) << "at most the poll already under way";
}

TEST_F(DeviceFlow, CancellingBeforeTheDeviceCodeAnswerStillDeliversTheAnswerButNeverPolls) {
  auto cancel = start();
  cancel();
  ASSERT_TRUE(spinUntil([&] { return outcome.initializations == 1 && outcome.completions == 1; }));
  settle();
  expectCancelled(outcome);
  EXPECT_NE(outcome.response, nullptr);
  EXPECT_EQ(interposer->polls(), 0);
}

TEST_F(DeviceFlow, CancellingAfterTheTokenDoesNothing) {
  auto cancel = start();
  ASSERT_TRUE(waitForCompletion());
  ASSERT_NE(outcome.authorization, nullptr) << (outcome.error ? outcome.error->description() : "no error");
  cancel();
  settle();
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_EQ(outcome.error, nullptr);
}

// ---- Device-code answers the flow refuses (no stand-in needed)

class ScriptedSender final : public oauth::HTTPSender {
 public:
  explicit ScriptedSender(platform::Result<oauth::HTTPResponse> result) : result_(std::move(result)) {}
  void send(oauth::HTTPRequest, Completion completion) override {
    platform::DispatchQueue::global()->async([completion, result = result_] { completion(result); });
  }

 private:
  platform::Result<oauth::HTTPResponse> result_;
};

struct AnswerCase {
  const char* name;
  platform::Result<oauth::HTTPResponse> answer;
  const char* domain;
  std::int64_t code;  // ignored for the token domain
};

class DeviceCodeAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DeviceCodeAnswer, FailsOnlyTheInitialization) {
  const AnswerCase& c = GetParam();
  auto configuration = PKFTVServiceConfiguration::initWithAuthorizationEndpoint(
      url("https://idp.test/auth"), url("https://idp.test/device"), url("https://idp.test/token"));
  auto request = PKFTVAuthorizationRequest::initWithConfiguration(configuration, "client-1", std::nullopt, {"email"});
  Outcome outcome;
  Service::Options options;
  options.sender = std::make_shared<ScriptedSender>(c.answer);
  auto cancel = Service::authorizeTVRequest(
      request,
      [&](PKFTVAuthorizationResponse::Ref response, platform::ErrorRef error) {
        ++outcome.initializations;
        outcome.response = response;
        outcome.initializationError = error;
      },
      [&](PKFVantryFetcherAuthorization::Ref, platform::ErrorRef error) {
        ++outcome.completions;
        outcome.error = error;
      },
      options);
  ASSERT_TRUE(spinUntil([&] { return outcome.initializations == 1; }));
  EXPECT_EQ(outcome.response, nullptr);
  ASSERT_NE(outcome.initializationError, nullptr);
  EXPECT_EQ(outcome.initializationError->domain(), c.domain);
  if (std::string(c.domain) == oauth::kOAuthTokenErrorDomain) {
    EXPECT_EQ(oauth::oauthErrorCodeText(outcome.initializationError), "invalid_client");
    EXPECT_NE(outcome.initializationError->underlyingError(), nullptr);
  } else {
    EXPECT_EQ(outcome.initializationError->code(), c.code);
  }
  platform::RunLoop::main().runFor(0.05);
  EXPECT_EQ(outcome.completions, 0);
  // The flow still counts as running: a cancel completes it once.
  cancel();
  cancel();
  ASSERT_TRUE(spinUntil([&] { return outcome.completions == 1; }));
  platform::RunLoop::main().runFor(0.05);
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_EQ(outcome.error->code(), -4);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeviceCodeAnswer,
    ::testing::Values(
        AnswerCase{"transport",
                   platform::Result<oauth::HTTPResponse>(
                       platform::Error::make(platform::url_error::kDomain, platform::url_error::kCannotConnectToHost)),
                   oauth::kGeneralErrorDomain, -5},
        AnswerCase{"serverError", jsonAnswer(500, "{}"), oauth::kGeneralErrorDomain, -6},
        AnswerCase{"oauthError", jsonAnswer(400, R"({"error":"invalid_client"})"), oauth::kOAuthTokenErrorDomain, 0},
        AnswerCase{"badRequestNotJSON", jsonAnswer(400, "oops"), oauth::kGeneralErrorDomain, -6},
        AnswerCase{"notJSON", jsonAnswer(200, "oops"), oauth::kGeneralErrorDomain, -7},
        AnswerCase{"notADictionary", jsonAnswer(200, "[1]"), oauth::kGeneralErrorDomain, -8},
        AnswerCase{"noDeviceCode", jsonAnswer(200, R"({"user_code":"A"})"), oauth::kGeneralErrorDomain, -8}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The three classes on their own

TEST(DeviceClasses, RequestFormAndConfigurationKind) {
  auto configuration = PKFTVServiceConfiguration::initWithAuthorizationEndpoint(
      url("https://idp.test/auth"), url("https://idp.test/device"), url("https://idp.test/token"));
  auto request = PKFTVAuthorizationRequest::initWithConfiguration(configuration, "client-1", "secret-9",
                                                                  {"email", "profile"}, {{"hint", "x y"}});
  const auto http = request->URLRequest();
  EXPECT_EQ(http.method, "POST");
  EXPECT_EQ(http.url.absoluteString(), "https://idp.test/device");
  EXPECT_EQ(std::string(http.body.begin(), http.body.end()), "client_id=client-1&hint=x%20y&scope=email%20profile");
  ASSERT_EQ(http.headers.size(), 1u);
  EXPECT_EQ(http.headers[0].second, "application/x-www-form-urlencoded; charset=UTF-8");

  auto base = oauth::ServiceConfiguration::create(url("https://idp.test/auth"), url("https://idp.test/token"));
  try {
    (void)PKFTVAuthorizationRequest::initWithConfiguration(base, "client-1", std::nullopt, {});
    FAIL();
  } catch (const PKFAuthorizationAssertion& e) {
    EXPECT_EQ(std::string(e.what()),
              "configuration parameter must be of type PKFTVServiceConfiguration, encountered "
              "platform.oauth.ServiceConfiguration");
    EXPECT_STREQ(e.sourceFile(), "Source/PKFTVAuthorizationRequest");
    EXPECT_EQ(e.line(), 49);
  }
  EXPECT_THROW(PKFTVServiceConfiguration::init(), PKFUnavailableInitializerException);
  EXPECT_THROW(PKFTVServiceConfiguration::initWithAuthorizationEndpoint(url("https://a/"), url("https://b/")),
               PKFUnavailableInitializerException);
}

TEST(DeviceClasses, ResponseFieldsAndPollRequest) {
  auto configuration = PKFTVServiceConfiguration::initWithAuthorizationEndpoint(
      url("https://idp.test/auth"), url("https://idp.test/device"), url("https://idp.test/token"));
  auto request = PKFTVAuthorizationRequest::initWithConfiguration(configuration, "client-1", std::nullopt, {"email"});
  auto response = PKFTVAuthorizationResponse::initWithRequest(
      request, {{"device_code", platform::Value("dc")}, {"user_code", platform::Value("UC")},
                {"interval", platform::Value("soon")}, {"extra", platform::Value(1)}});
  EXPECT_EQ(response->deviceCode(), "dc");
  EXPECT_EQ(response->interval(), std::nullopt) << "a value of the wrong kind is not set";
  EXPECT_EQ(PKFTVAuthorizationResponse::initWithRequest(request, {{"interval", platform::Value("9")}})->interval(), 9.0)
      << "decimal text is a number";
  EXPECT_EQ(response->additionalParameters().count("interval"), 1u);
  EXPECT_EQ(response->additionalParameters().count("extra"), 1u);
  EXPECT_EQ(response->expirationDate(), std::nullopt);

  auto poll = response->tokenPollRequestWithAdditionalParameters({{"device_id", "d-1"}});
  const auto form = poll->bodyParameters();
  EXPECT_EQ(form.value("grant_type"), PKFTVDeviceTokenGrantType);
  EXPECT_EQ(form.value("code"), "dc");
  EXPECT_EQ(form.value("device_id"), "d-1");
  EXPECT_EQ(poll->configuration()->tokenEndpoint().absoluteString(), "https://idp.test/token");
}

TEST(DeviceClasses, ConfigurationArchiveRoundTrip) {
  auto configuration = PKFTVServiceConfiguration::initWithAuthorizationEndpoint(
      url("https://idp.test/auth"), url("https://idp.test/device"), url("https://idp.test/token"));
  auto bytes = platform::archive::KeyedArchiver::archivedData(*configuration);
  ASSERT_TRUE(bytes.ok());
  // Read back where the OAuth client expects its own configuration class.
  auto restored = platform::archive::KeyedUnarchiver::unarchivedObjectOfClass<PKFTVServiceConfiguration>(
      bytes.value(), oauth::ServiceConfiguration::kArchiveClassName);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->TVAuthorizationEndpoint().absoluteString(), "https://idp.test/device");
  EXPECT_EQ(restored->tokenEndpoint().absoluteString(), "https://idp.test/token");
  EXPECT_NE(restored->description().find("TVAuthorizationEndpoint: https://idp.test/device tokenEndpoint: "
                                         "https://idp.test/token>"),
            std::string::npos);
  EXPECT_TRUE(PKFTVServiceConfiguration::supportsSecureCoding());
}

}  // namespace
}  // namespace auth_test
