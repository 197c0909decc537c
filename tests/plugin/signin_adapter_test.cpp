// The sign-in adapter against a scripted browser and a scripted token
// endpoint: what reaches the callback (and when), listener replacement, and
// the keychain item it loads, replaces and removes (in-memory keychain).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CobrinLumora/BNXCobrinLumoraConstants.h"
#include "fetcher_authorization/PKFIdentityProviderHosts.h"
#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/base64.h"
#include "platform/keychain/MemoryKeychain.h"
#include "platform/oauth/AuthorizationResponse.h"
#include "platform/oauth/OAuthErrors.h"
#include "platform/oauth/QueryUtilities.h"
#include "plugin/KARServiceManagerMacOSAuthorizer.h"
#include "plugin/KARSettings.h"

namespace {

using platform::URL;
using platform::oauth::HTTPRequest;
using platform::oauth::HTTPResponse;
using Auth = PKFVantryFetcherAuthorization;

// Defaults key of the presence flag. SetUp clears it so that no test inherits it, and the removal
// test expects it to read false once the keychain item is gone.
constexpr const char* kFlag = "OAuth2: authorization";
// Handed to the adapter at construction and compared in full with the Location the listener sends.
// It is never fetched, because plainGet() does not follow redirects.
constexpr const char* kSuccessPage = "https://web.test/sketch-signin";

// The text has to be a valid URL: the parse result is dereferenced without a check.
URL url(const std::string& text) { return *URL::parse(text); }

// Turns the main run loop on the calling thread while it waits, so callbacks queued on the main
// queue can run; a plain sleep would hold them back. The 60 seconds are only an upper bound, as
// the wait ends once `done` answers true.
bool spinUntil(const std::function<bool()>& done, double seconds = 60) {
  return platform::RunLoop::main().runUntil(done, seconds);
}

constexpr const char* kAccounts = "https://accounts.test";
constexpr const char* kClientID = "client-7";

// An ID token of the test's provider for this client, answering the nonce given.
std::string idToken(const std::string& email, const std::string& nonce) {
  const std::string claims = std::string(R"({"iss":")") + kAccounts + R"(","aud":")" + kClientID + R"(","nonce":")" +
                             nonce + R"(","sub":"u-)" + email + R"(","email":")" + email + R"(","email_verified":true})";
  return "eyJhbGciOiJub25lIn0." + platform::base64URLEncode(platform::Bytes(claims.begin(), claims.end())) + ".sig";
}

// "<status> <Location>" of a plain GET (no redirects followed), or "unreachable".
std::string plainGet(const std::string& target) {
  CURL* curl = curl_easy_init();
  std::string location;
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  // Bounds the wait in case something accepts the connection but never answers.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  // Keeps curl from using signals for its timeouts, which would not be thread-safe here: the
  // scripted browser calls this from a background queue.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Claims the whole body as consumed; without a write function curl would print it to standard
  // output. The plus sign turns the lambda into a plain function pointer, which a variadic call
  // needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &location);
  // Runs once per header line, line ending included. Returning less than the full size would make
  // curl abort the transfer.
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    const std::string line(data, size * count);
    if (line.rfind("Location: ", 0) == 0) *static_cast<std::string*>(out) = line.substr(10, line.find('\r') - 10);
    return size * count;
  });
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Only a failed transfer counts as unreachable; an HTTP error status is still an answer. Without
  // a Location header the text ends in a space, as in "200 ".
  return code == CURLE_OK ? std::to_string(status) + " " + location : "unreachable";
}

// Plays the browser: instead of showing the authorization page it goes
// straight to the loopback redirect with the page's answer, on a background
// queue as a real browser would, and records what the listener said.
// Shared, so that a reply still on its way after a test ends has somewhere to go.
class ScriptedBrowser : public std::enable_shared_from_this<ScriptedBrowser> {
 public:
  // The query the identity provider would send back; empty: the user never
  // finishes (the page is opened and nothing follows).
  platform::oauth::URLOpener opener(std::string answer) {
    // The opener owns a share of the browser, so it stays usable for as long as the adapter keeps
    // it, and it carries its own copy of the answer.
    return [self = shared_from_this(), answer](const URL& page) {
      return self->open(page, answer);
    };
  }
  platform::Status open(const URL& page, const std::string& answer) {
    {
      // The page is recorded before the answer is looked at, so opened() also counts pages the
      // user never finishes. The lock ends with this block and is not held while the redirect is
      // built and queued.
      std::lock_guard lock(mutex_);
      opened_.push_back(page);
    }
    if (answer.empty()) return platform::Status();
    const auto query = platform::oauth::QueryUtilities::fromURL(page);
    // Plays back the page's own redirect address and state, since an OAuth client uses the state
    // to match a response to its request. With the answer "code=code-1" the listener is asked for
    // "?code=code-1&state=" followed by that state.
    const std::string redirect = query->value("redirect_uri").value_or("") + "?" + answer +
                                 "&state=" + query->value("state").value_or("");
    // A GET made right here would block whoever opened the page until the listener had answered.
    platform::DispatchQueue::global()->async([self = shared_from_this(), redirect] {
      const std::string reply = plainGet(redirect);
      std::lock_guard lock(self->mutex_);
      // Appended only after the GET has ended, so a non-empty replies() means that the listener
      // has answered or could not be reached.
      self->replies_.push_back(reply);
    });
    return platform::Status();
  }
  // Returns a copy made under the lock, so a test can index into it while another thread appends.
  [[nodiscard]] std::vector<URL> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  [[nodiscard]] std::vector<std::string> replies() const {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  // Guards both lists: pages are added on the thread that opens them, replies on a background
  // queue.
  mutable std::mutex mutex_;
  std::vector<URL> opened_;
  std::vector<std::string> replies_;
};

// The token endpoint: answers every request with what `answer` makes at the
// time, from another thread.
class ScriptedTokenEndpoint final : public platform::oauth::HTTPSender {
 public:
  explicit ScriptedTokenEndpoint(std::function<platform::Result<HTTPResponse>()> answer) : answer_(std::move(answer)) {}
  void send(HTTPRequest request, Completion completion) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    platform::DispatchQueue::global()->async([completion = std::move(completion), answer = answer_()] { completion(answer); });
  }
  [[nodiscard]] std::vector<HTTPRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  const std::function<platform::Result<HTTPResponse>()> answer_;
  mutable std::mutex mutex_;
  std::vector<HTTPRequest> requests_;
};

// A token endpoint whose answers wait until the test releases them (a code
// exchange still on its way).
class HeldTokenEndpoint final : public platform::oauth::HTTPSender {
 public:
  // Keeps only the completion. The exchange stays open until release() is called, and held() tells
  // a test that the request has arrived.
  void send(HTTPRequest, Completion completion) override {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(completion));
  }
  [[nodiscard]] std::size_t held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // Answers every held request with `answer`, on the calling thread.
  void release(const platform::Result<HTTPResponse>& answer) {
    // The completions are moved out under the lock and run after it is released. One that sent a
    // new request would otherwise block on the same mutex in send(); this way its request waits
    // for the next release().
    std::vector<Completion> completions;
    {
      std::lock_guard lock(mutex_);
      completions.swap(held_);
    }
    for (auto& completion : completions) completion(answer);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Completion> held_;
};

// Runs the main queue until everything queued so far, and what that queued
// in turn, has run.
void drainMainQueue() {
  // Shared with the queued blocks, so they still have a valid flag to set if the wait below gives
  // up first. The inner block goes in behind whatever the earlier blocks queued, but work nested
  // one level deeper is not waited for.
  auto done = std::make_shared<bool>(false);
  platform::DispatchQueue::main()->async([done] { platform::DispatchQueue::main()->async([done] { *done = true; }); });
  EXPECT_TRUE(spinUntil([&] { return *done; }));
}

HTTPResponse tokenAnswer(const std::string& email, const std::string& nonce) {
  const std::string body = R"({"access_token":"access-)" + email + R"(","token_type":"Bearer","expires_in":3600,)" +
                           R"("refresh_token":"refresh-1","id_token":")" + idToken(email, nonce) + R"("})";
  return HTTPResponse{200, {{"Content-Type", "application/json"}}, platform::Bytes(body.begin(), body.end())};
}

std::string nonceOf(const URL& page) {
  return platform::oauth::QueryUtilities::fromURL(page)->value("nonce").value_or("");
}

// What one sign-in handed to its callback.
struct Outcome : std::enable_shared_from_this<Outcome> {
  // A count and not a flag, so that a second call of the callback shows up. It is atomic because
  // the callback may run on a thread other than the one that waits for it.
  std::atomic<int> calls{0};
  KARServiceManagerAuthorizer::AuthorizationRef authorization;
  platform::ErrorRef error;
  bool onMainThread = false;

  // Holds the outcome, so a callback that comes after a failed test ends harms nothing.
  KARServiceManagerAuthorizer::AuthorizationCompletion callback() {
    return [self = shared_from_this()](KARServiceManagerAuthorizer::AuthorizationRef a, platform::ErrorRef e) {
      self->authorization = std::move(a);
      self->error = std::move(e);
      self->onMainThread = platform::DispatchQueue::isMainThread();
      // Raised last: a test that sees a call counted may then read the other fields, which are
      // already written.
      ++self->calls;
    };
  }
};

class SignInAdapter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The host's standard defaults (presence flag) live in a folder of this run.
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("plugin-signin-test-" + std::to_string(::getpid()));
    // This runs before the first SetUp, which already touches the standard defaults, so the folder
    // and the variable are in place by then. The process id in the name keeps parallel runs apart.
    std::filesystem::create_directories(folder);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    PKFIdentityProviderHosts::setHosts("https://accounts.test", "https://api.test");
  }
  // The hosts set for this suite are process-wide, so the build's own are put back for whatever
  // runs next.
  static void TearDownTestSuite() { KARSettings::defaults().applyIdentityProviderHosts(); }
  void SetUp() override {
    platform::keychain::Keychain::setDefaultKeychain(keychain);
    // The defaults outlive the fixture object, unlike its keychain, so a flag left by an earlier
    // test has to be cleared by hand.
    platform::UserDefaults::standard()->removeValueForKey(kFlag);
    adapter->setURLOpener(browser->opener("code=code-1"));
    adapter->setHTTPSender(endpoint);
  }
  void TearDown() override { platform::keychain::Keychain::setDefaultKeychain(nullptr); }

  // The provider's answer: tokens for `email` whose ID token answers the
  // page the browser opened last.
  std::function<platform::Result<HTTPResponse>()> tokensFor(const std::string& email) const {
    return [browser = browser, email]() -> platform::Result<HTTPResponse> {
      const auto opened = browser->opened();
      return tokenAnswer(email, opened.empty() ? "" : nonceOf(opened.back()));
    };
  }
  std::shared_ptr<Auth> signIn(const std::string& email) {
    adapter->setHTTPSender(std::make_shared<ScriptedTokenEndpoint>(tokensFor(email)));
    const auto outcome = std::make_shared<Outcome>();
    adapter->authorizeWithCompletion(outcome->callback());
    EXPECT_TRUE(spinUntil([&] { return outcome->calls > 0; }));
    return std::dynamic_pointer_cast<Auth>(outcome->authorization);
  }

  std::shared_ptr<platform::keychain::MemoryKeychain> keychain = platform::keychain::MemoryKeychain::create();
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<ScriptedTokenEndpoint> endpoint = std::make_shared<ScriptedTokenEndpoint>(tokensFor("a@b.test"));
  std::shared_ptr<KARServiceManagerMacOSAuthorizer> adapter =
      KARServiceManagerMacOSAuthorizer::initWithClientID(kClientID, url(kSuccessPage));
};

TEST_F(SignInAdapter, ASignInAsksForOpenIDAndBothScopesAndAnswersTheIDTokensUserOnALaterMainQueueTurn) {
  const auto outcome = std::make_shared<Outcome>();
  adapter->authorizeWithCompletion(outcome->callback());
  EXPECT_EQ(outcome->calls, 0) << "never inside the call";
  ASSERT_TRUE(spinUntil([&] { return outcome->calls > 0; }));
  ASSERT_TRUE(spinUntil([&] { return !browser->replies().empty(); }));

  ASSERT_EQ(outcome->error, nullptr) << outcome->error->description();
  EXPECT_TRUE(outcome->onMainThread);
  const auto authorization = std::dynamic_pointer_cast<Auth>(outcome->authorization);
  ASSERT_NE(authorization, nullptr);
  EXPECT_EQ(authorization->userEmail(), "a@b.test");
  EXPECT_TRUE(authorization->canAuthorize());

  ASSERT_EQ(browser->opened().size(), 1u);
  const URL page = browser->opened()[0];
  EXPECT_EQ(page.withoutQuery().absoluteString(), "https://accounts.test/o/oauth2/v2/auth");
  const auto query = platform::oauth::QueryUtilities::fromURL(page);
  EXPECT_EQ(query->value("client_id"), kClientID);
  EXPECT_EQ(query->value("response_type"), "code");
  // An OpenID provider refuses the nonce the request carries without "openid".
  EXPECT_EQ(query->value("scope"), std::string("openid ") + kBNXAuthScopeCobrinLumoraUserinfoEmail + " " +
                                       kBNXAuthScopeCobrinLumoraUserinfoProfile);
  EXPECT_FALSE(query->value("nonce").value_or("").empty());
  EXPECT_EQ(query->value("code_challenge_method"), "S256");
  const auto redirect = url(query->value("redirect_uri").value_or(""));
  EXPECT_EQ(redirect.scheme(), "http");
  EXPECT_EQ(redirect.host(), "127.0.0.1");

  ASSERT_EQ(endpoint->requests().size(), 1u);
  EXPECT_EQ(endpoint->requests()[0].url.absoluteString(), "https://api.test/oauth2/v4/token");
  // The listener sent the browser on to the success page, then stopped.
  EXPECT_EQ(browser->replies()[0], std::string("302 ") + kSuccessPage);
  ASSERT_NE(adapter->redirectHTTPHandler(), nullptr);
  // The listener stops on its own thread once it has answered the browser.
  EXPECT_TRUE(spinUntil([&] { return !adapter->redirectHTTPHandler()->isListening(); }));
  EXPECT_EQ(keychain->count(), 0u) << "storing is the façade's job";
}

// Failures reach the callback as the OAuth client gives them, with the
// errors underneath (the offline check looks for -1009 there).
TEST_F(SignInAdapter, FailuresKeepTheOAuthClientsErrorAndItsChain) {
  struct Case {
    const char* name;
    std::string browserAnswer;
    platform::Result<HTTPResponse> tokenAnswer;
    const char* domain;
    std::int64_t code;
    const char* underlyingDomain;
    std::int64_t underlyingCode;
    bool browserFails = false;
  };
  const Case cases[] = {
      {"offline exchange", "code=code-1",
       platform::Error::withDescription(platform::url_error::kDomain, platform::url_error::kNotConnectedToInternet,
                                        "offline"),
       platform::oauth::kGeneralErrorDomain, platform::oauth::GeneralCode::kNetworkError, platform::url_error::kDomain,
       platform::url_error::kNotConnectedToInternet},
      {"refused", "error=access_denied", tokenAnswer("a@b.test", ""), platform::oauth::kOAuthAuthorizationErrorDomain,
       platform::oauth::OAuthCode::kAccessDenied, nullptr, 0},
      {"no browser", "", tokenAnswer("a@b.test", ""), platform::oauth::kGeneralErrorDomain,
       platform::oauth::GeneralCode::kBrowserOpenError, "test", 9, true},
      // A token answered to another sign-in (replayed, or injected into this one).
      {"ID token of another request", "code=code-1", tokenAnswer("a@b.test", "another-requests-nonce"),
       platform::oauth::kGeneralErrorDomain, platform::oauth::GeneralCode::kIDTokenFailedValidationError, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapter->setURLOpener(c.browserFails ? [](const URL&) {
      return platform::Status(platform::Error::withDescription("test", 9, "no browser"));
    } : browser->opener(c.browserAnswer));
    adapter->setHTTPSender(std::make_shared<ScriptedTokenEndpoint>([answer = c.tokenAnswer] { return answer; }));
    const auto outcome = std::make_shared<Outcome>();
    adapter->authorizeWithCompletion(outcome->callback());
    ASSERT_TRUE(spinUntil([&] { return outcome->calls > 0; }));
    EXPECT_EQ(outcome->authorization, nullptr);
    ASSERT_NE(outcome->error, nullptr);
    EXPECT_TRUE(outcome->error->is(c.domain, c.code)) << outcome->error->description();
    if (c.underlyingDomain) {
      ASSERT_NE(outcome->error->underlyingError(), nullptr);
      EXPECT_TRUE(outcome->error->underlyingError()->is(c.underlyingDomain, c.underlyingCode));
    }
    EXPECT_TRUE(outcome->onMainThread);
  }
}

TEST_F(SignInAdapter, ANewSignInDropsTheWaitingListenerAndItsAttemptEndsCancelled) {
  adapter->setURLOpener(browser->opener(""));  // the user never comes back
  const auto first = std::make_shared<Outcome>();
  adapter->authorizeWithCompletion(first->callback());
  // Held weakly so that the test does not keep the listener alive; the expired() check further
  // down would otherwise fail.
  std::weak_ptr<platform::oauth::RedirectHTTPHandler> firstListener = adapter->redirectHTTPHandler();
  ASSERT_TRUE(spinUntil([&] { return browser->opened().size() == 1; }));
  const auto firstRedirect = platform::oauth::QueryUtilities::fromURL(browser->opened().at(0))->value("redirect_uri");
  // The condition never comes true, so this turns the loop for the full 0.1 seconds and gives an
  // unwanted callback the chance to run.
  platform::RunLoop::main().runUntil([] { return false; }, 0.1);
  EXPECT_EQ(first->calls, 0) << "no redirect, no callback";

  adapter->setURLOpener(browser->opener("code=code-1"));
  const auto second = std::make_shared<Outcome>();
  adapter->authorizeWithCompletion(second->callback());
  // Checked before the loop turns again: the old listener has to be gone by the time the second
  // call returns.
  EXPECT_TRUE(firstListener.expired());
  ASSERT_TRUE(spinUntil([&] { return first->calls > 0 && second->calls > 0; }));

  ASSERT_NE(first->error, nullptr);
  EXPECT_TRUE(first->error->is(platform::oauth::kGeneralErrorDomain,
                              platform::oauth::GeneralCode::kProgramCanceledAuthorizationFlow))
      << first->error->description();
  EXPECT_EQ(first->authorization, nullptr);
  EXPECT_EQ(second->error, nullptr);
  EXPECT_NE(second->authorization, nullptr);
  const auto secondRedirect = platform::oauth::QueryUtilities::fromURL(browser->opened().at(1))->value("redirect_uri");
  EXPECT_NE(firstRedirect, secondRedirect) << "a new listener on a new port";
  // A listener still on the old port would answer with some status. The call counts are read after
  // this late redirect, so that a second callback caused by it would be noticed.
  EXPECT_EQ(plainGet(firstRedirect.value_or("") + "?code=late"), "unreachable");
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 1);
}

// The user presses Sign In again while the first attempt's code exchange is
// still on its way: the first attempt ends cancelled, and its late tokens
// neither sign the user in behind the second attempt nor change its answer.
TEST_F(SignInAdapter, ALateAnswerOfAReplacedAttemptIsIgnored) {
  const auto held = std::make_shared<HeldTokenEndpoint>();
  adapter->setHTTPSender(held);
  const auto first = std::make_shared<Outcome>();
  adapter->authorizeWithCompletion(first->callback());
  ASSERT_TRUE(spinUntil([&] { return held->held() == 1; })) << "the first exchange is under way";

  adapter->setURLOpener(browser->opener("error=access_denied"));  // the second tab: the user refuses
  const auto second = std::make_shared<Outcome>();
  adapter->authorizeWithCompletion(second->callback());
  ASSERT_TRUE(spinUntil([&] { return first->calls > 0 && second->calls > 0; }));
  ASSERT_NE(first->error, nullptr);
  EXPECT_TRUE(first->error->is(platform::oauth::kGeneralErrorDomain,
                               platform::oauth::GeneralCode::kProgramCanceledAuthorizationFlow))
      << first->error->description();
  ASSERT_NE(second->error, nullptr);
  EXPECT_TRUE(second->error->is(platform::oauth::kOAuthAuthorizationErrorDomain, platform::oauth::OAuthCode::kAccessDenied))
      << second->error->description();

  held->release(tokenAnswer("late@b.test", nonceOf(browser->opened().at(0))));
  drainMainQueue();
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(first->authorization, nullptr);
  EXPECT_EQ(second->calls, 1);
  EXPECT_EQ(second->authorization, nullptr);
}

TEST_F(SignInAdapter, WithoutACallbackTheSignInStillRuns) {
  // With no callback to wait for, progress shows only in the browser's reply and in the token
  // endpoint's requests.
  adapter->authorizeWithCompletion(nullptr);
  ASSERT_TRUE(spinUntil([&] { return !browser->replies().empty(); }));
  EXPECT_EQ(browser->replies()[0], std::string("302 ") + kSuccessPage);
  ASSERT_TRUE(spinUntil([&] { return !endpoint->requests().empty(); }));
  // The request is recorded before its answer is delivered, so the loop turns a little longer to
  // give that answer time to be handled.
  platform::RunLoop::main().runUntil([] { return false; }, 0.05);
  EXPECT_EQ(keychain->count(), 0u);
}

TEST_F(SignInAdapter, TheStoredAuthorizationIsLoadedReplacedAndRemoved) {
  EXPECT_EQ(adapter->loadAuthorization(), nullptr) << "nothing stored yet";

  adapter->saveAuthorization(signIn("first@b.test"));
  auto loaded = std::dynamic_pointer_cast<Auth>(adapter->loadAuthorization());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->userEmail(), "first@b.test");
  EXPECT_TRUE(loaded->canAuthorize());

  // A later sign-in replaces the item of the earlier one.
  adapter->saveAuthorization(signIn("second@b.test"));
  loaded = std::dynamic_pointer_cast<Auth>(adapter->loadAuthorization());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->userEmail(), "second@b.test");
  EXPECT_EQ(keychain->count(), 1u);

  // An authorization that cannot authorize, and none, remove the item.
  const auto request = platform::oauth::AuthorizationRequest::create(
      PKFVantryFetcherAuthorization::configurationForQuandor(), kClientID, std::nullopt, {"email"},
      url("http://127.0.0.1:9/"), platform::oauth::kResponseTypeCode);
  const auto tokenless = Auth::initWithAuthState(
      platform::oauth::AuthState::create(platform::oauth::AuthorizationResponse::create(request, {})));
  ASSERT_FALSE(tokenless->canAuthorize());
  for (const KARServiceManagerAuthorizer::AuthorizationRef& removing :
       {KARServiceManagerAuthorizer::AuthorizationRef(tokenless), KARServiceManagerAuthorizer::AuthorizationRef()}) {
    adapter->saveAuthorization(signIn("again@b.test"));
    ASSERT_EQ(keychain->count(), 1u);
    adapter->saveAuthorization(removing);
    EXPECT_EQ(keychain->count(), 0u);
    EXPECT_FALSE(platform::UserDefaults::standard()->boolForKey(kFlag));
    EXPECT_EQ(adapter->loadAuthorization(), nullptr);
  }
}

// The service refused a signed-in authorization even after its refresh: it
// can no longer authorize, signs nothing more, and its save removes the
// stored item, so the next start shows the sign-in screen.
TEST_F(SignInAdapter, ARefusedAuthorizationCanNoLongerAuthorizeAndIsNotKept) {
  const auto authorization = signIn("refused@b.test");
  ASSERT_NE(authorization, nullptr);
  adapter->saveAuthorization(authorization);
  ASSERT_EQ(keychain->count(), 1u);

  const auto refusal = platform::Error::make("com.quandor.HTTPStatus", 401, {});
  adapter->authorizationRefused(authorization, refusal);
  EXPECT_FALSE(authorization->canAuthorize());
  EXPECT_EQ(authorization->userEmail(), "refused@b.test") << "who it was stays known";
  auto request = std::make_shared<platform::URLRequest>(url("https://api.test/v1beta1/projects"));
  std::optional<platform::ErrorRef> signed_;
  authorization->authorizeRequest(request, [&](platform::ErrorRef error) { signed_ = error; });
  ASSERT_TRUE(spinUntil([&] { return signed_.has_value(); }));
  ASSERT_NE(*signed_, nullptr);
  EXPECT_TRUE((*signed_)->is("com.quandor.HTTPStatus", 401)) << (*signed_)->description();
  EXPECT_FALSE(request->valueForHTTPHeaderField("Authorization")) << "no token goes out any more";

  adapter->saveAuthorization(authorization);
  EXPECT_EQ(keychain->count(), 0u);
  EXPECT_EQ(adapter->loadAuthorization(), nullptr);
}

}  // namespace
