// The plug-in's sign-in against the local stand-in of the identity provider:
// a scripted browser follows the authorization page to the loopback listener
// and on to the success page; the code exchange runs over https trusting the
// stand-in's CA; the authorization is stored in an in-memory keychain, loaded
// again, and signs a request the API accepts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../standin/StandinFixture.h"
#include "CobrinLumora/BNXCobrinLumoraConstants.h"
#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/keychain/MemoryKeychain.h"
#include "platform/foundation/bytes.h"
#include "platform/foundation/files.h"
#include "platform/oauth/URLSessionHTTPSender.h"
#include "platform/oauth/OAuthErrors.h"
#include "platform/oauth/QueryUtilities.h"
#include "plugin/KARServiceManagerMacOSAuthorizer.h"
#include "plugin/KARSettings.h"

namespace standin_test {
namespace {

using Auth = PKFVantryFetcherAuthorization;
using AuthorizationRef = KARServiceManagerAuthorizer::AuthorizationRef;

bool spinUntil(const std::function<bool()>& done, double seconds = 60) {
  return platform::RunLoop::main().runUntil(done, seconds);
}

// "https://host:port" of a URL.
std::string hostOf(const std::string& text) {
  const auto url = platform::URL::parse(text);
  return url->scheme() + "://" + url->host() + (url->port() ? ":" + std::to_string(*url->port()) : "");
}

// The browser: on a background queue it loads the authorization page, follows
// its redirect to the loopback listener and the listener's to the success
// page, and writes down each hop as "<status> <Location>".
class Browser : public std::enable_shared_from_this<Browser> {
 public:
  explicit Browser(std::string caFile) : caFile_(std::move(caFile)) {}

  // `follow` false: the page is opened and the user never finishes.
  platform::oauth::URLOpener opener(bool follow) {
    return [self = shared_from_this(), follow](const platform::URL& page) {
      self->record("open " + page.absoluteString());
      if (follow) platform::DispatchQueue::global()->async([self, page] { self->follow(page.absoluteString()); });
      return platform::Status();
    };
  }
  // Follows redirects from `url`, at most four hops.
  void follow(std::string url) {
    for (int hop = 0; hop < 4 && !url.empty(); ++hop) {
      const HttpResponse answer = perform(HttpRequest("GET", url), caFile_);
      if (answer.code != CURLE_OK) {
        record("unreachable " + url);
        return;
      }
      url = answer.header("location");
      record(std::to_string(answer.status) + " " + url);
    }
  }
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  [[nodiscard]] std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  const std::string caFile_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

// Holds a loopback port without listening on it, so that connections to it
// are refused and no other program on the machine can take it meanwhile.
class PortClaim {
 public:
  explicit PortClaim(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a listener still there keeps it
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~PortClaim() {
    if (fd_ >= 0) ::close(fd_);
  }
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

struct Outcome : std::enable_shared_from_this<Outcome> {
  std::atomic<int> calls{0};
  AuthorizationRef authorization;
  platform::ErrorRef error;
  KARServiceManagerAuthorizer::AuthorizationCompletion callback() {
    return [self = shared_from_this()](AuthorizationRef a, platform::ErrorRef e) {
      self->authorization = std::move(a);
      self->error = std::move(e);
      ++self->calls;
    };
  }
};

class SignInE2E : public StandinTest {
 protected:
  void configure(lumora_standin::StandinOptions& options) override {
    // The stand-in asks for the plug-in's own scopes.
    const std::string email = kBNXAuthScopeCobrinLumoraUserinfoEmail;
    options.scopePrefix = email.substr(0, email.rfind("/auth/"));
  }
  void SetUp() override {
    StandinTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    platform::keychain::Keychain::setDefaultKeychain(keychain);

    // The settings the demo maps from the stand-in's URL file.
    const auto& urls = standin->urls();
    const auto file = dir / "settings.json";
    std::ofstream(file) << Json{{"oauthClientID", urls.clientId},
                                {"identityAccountsURL", hostOf(urls.authorizationEndpoint)},
                                {"identityAPIURL", hostOf(urls.tokenEndpoint)},
                                {"publicWebURL", urls.webHost}}
                               .dump();
    auto settings = KARSettings::defaults().overriddenByFile(file);
    ASSERT_TRUE(settings.ok()) << settings.error()->description();
    settings->applyIdentityProviderHosts();
    adapter = KARServiceManagerMacOSAuthorizer::initWithClientID(settings->oauthClientID, *settings->signInSuccessURL());
    platform::oauth::URLSessionHTTPSender::Options senderOptions;
    senderOptions.trustAnchorsPEM = platform::toString(platform::files::readFile(urls.caFile).value());
    adapter->setHTTPSender(platform::oauth::URLSessionHTTPSender::create(senderOptions));
    browser = std::make_shared<Browser>(urls.caFile);
    adapter->setURLOpener(browser->opener(true));
  }
  void TearDown() override {
    adapter.reset();
    platform::keychain::Keychain::setDefaultKeychain(nullptr);
    KARSettings::defaults().applyIdentityProviderHosts();
    StandinTest::TearDown();
  }

  std::shared_ptr<Outcome> signIn() {
    auto outcome = std::make_shared<Outcome>();
    adapter->authorizeWithCompletion(outcome->callback());
    EXPECT_TRUE(spinUntil([&] { return outcome->calls > 0; }));
    return outcome;
  }
  // The redirect URI a page the browser opened asked for.
  [[nodiscard]] std::string redirectOf(const std::string& openLine) const {
    return queryValue(openLine.substr(5), "redirect_uri");
  }

  std::shared_ptr<platform::keychain::MemoryKeychain> keychain = platform::keychain::MemoryKeychain::create();
  std::shared_ptr<KARServiceManagerMacOSAuthorizer> adapter;
  std::shared_ptr<Browser> browser;
};

TEST_F(SignInE2E, ASignedInUserIsStoredLoadedAgainAndAcceptedByTheAPI) {
  const auto outcome = signIn();
  ASSERT_EQ(outcome->error, nullptr) << outcome->error->description();
  const auto authorization = std::dynamic_pointer_cast<Auth>(outcome->authorization);
  ASSERT_NE(authorization, nullptr);
  EXPECT_EQ(authorization->userEmail(), kDesigner);

  // Authorization page -> loopback listener -> success page on the web host.
  ASSERT_TRUE(spinUntil([&] { return browser->log().size() >= 4; }));
  const auto log = browser->log();
  const std::string successPage = standin->urls().signInSuccessUrl;
  EXPECT_EQ(redirectOf(log[0]).rfind("http://127.0.0.1:", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("302 " + redirectOf(log[0]) + "?", 0), 0u) << log[1];
  EXPECT_EQ(log[2], "302 " + successPage);
  EXPECT_EQ(log[3], "200 ");

  adapter->saveAuthorization(authorization);
  EXPECT_EQ(keychain->count(), 1u);
  EXPECT_TRUE(platform::UserDefaults::standard()->boolForKey("OAuth2: authorization"));
  const auto loaded = std::dynamic_pointer_cast<Auth>(adapter->loadAuthorization());
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded, authorization);
  EXPECT_EQ(loaded->userEmail(), kDesigner);
  ASSERT_TRUE(loaded->canAuthorize());

  // The loaded authorization signs an API request that the service accepts.
  auto request = platform::URLRequest::create(platform::URL::parse(standin->urls().apiRoot + "v1beta1/projects"));
  std::atomic<bool> signed_{false};
  platform::ErrorRef signError;
  loaded->authorizeRequest(request, [&](platform::ErrorRef e) {
    signError = std::move(e);
    signed_ = true;
  });
  ASSERT_TRUE(spinUntil([&] { return signed_.load(); }));
  ASSERT_EQ(signError, nullptr) << signError->description();
  const auto header = request->valueForHTTPHeaderField("Authorization");
  ASSERT_TRUE(header && header->rfind("Bearer ", 0) == 0);
  EXPECT_EQ(api("GET", "v1beta1/projects", {{"filter", "editor==me"}}, "", header->substr(7)).status, 200);
}

TEST_F(SignInE2E, ARefusedSignInAnswersTheProvidersErrorAndNoAuthorization) {
  standin->setSignInMode(lumora_standin::SignInMode::Refuse);
  const auto outcome = signIn();
  EXPECT_EQ(outcome->authorization, nullptr);
  ASSERT_NE(outcome->error, nullptr);
  EXPECT_TRUE(outcome->error->is(platform::oauth::kOAuthAuthorizationErrorDomain,
                                 platform::oauth::OAuthCode::kAccessDenied))
      << outcome->error->description();
  EXPECT_EQ(platform::oauth::oauthErrorCodeText(outcome->error), "access_denied");
  EXPECT_EQ(keychain->count(), 0u);
  // The browser ends on the page that says the sign-in did not complete.
  ASSERT_TRUE(spinUntil([&] { return browser->log().size() >= 4; }));
  const auto log = browser->log();
  EXPECT_EQ(log[2], "302 " + standin->urls().signInSuccessUrl + "?error=access_denied");
  EXPECT_EQ(log[3], "200 ");
}

TEST_F(SignInE2E, ASecondSignInReplacesTheWaitingListener) {
  adapter->setURLOpener(browser->opener(false));
  auto first = std::make_shared<Outcome>();
  adapter->authorizeWithCompletion(first->callback());
  ASSERT_TRUE(spinUntil([&] { return browser->log().size() == 1; }));
  const std::string firstPage = browser->log()[0].substr(5);

  adapter->setURLOpener(browser->opener(true));
  const auto second = std::make_shared<Outcome>();
  adapter->authorizeWithCompletion(second->callback());
  // The replaced listener has let its port go by the time the call returns.
  // The test holds it from then on: the machine's other programs (a suite's
  // test servers, say) bind loopback ports all the time, and one that took
  // this port and answered would stand in for the listener at the end.
  const std::string firstRedirect = redirectOf("open " + firstPage);
  const PortClaim firstPort(*platform::URL::parse(firstRedirect)->port());
  ASSERT_TRUE(firstPort.held()) << "the replaced listener still holds its port";
  ASSERT_TRUE(spinUntil([&] { return second->calls > 0; }));
  ASSERT_TRUE(spinUntil([&] { return first->calls > 0; }));
  ASSERT_NE(first->error, nullptr);
  EXPECT_TRUE(first->error->is(platform::oauth::kGeneralErrorDomain,
                               platform::oauth::GeneralCode::kProgramCanceledAuthorizationFlow))
      << first->error->description();
  ASSERT_EQ(second->error, nullptr) << second->error->description();
  EXPECT_EQ(std::dynamic_pointer_cast<Auth>(second->authorization)->userEmail(), kDesigner);
  EXPECT_NE(firstRedirect, redirectOf(browser->log()[1]));

  ASSERT_TRUE(spinUntil([&] { return browser->log().size() >= 5; })) << "the second browser reached the success page";

  // The user finishes the first attempt late: its listener is gone.
  browser->follow(firstPage);
  const auto log = browser->log();
  EXPECT_EQ(log.back(), "unreachable " + log[log.size() - 2].substr(4)) << "the old loopback port refuses";
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 1);
}

}  // namespace
}  // namespace standin_test
