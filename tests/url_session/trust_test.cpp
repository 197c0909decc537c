// Server trust: the challenge per new TLS connection and its answers.

#include <gtest/gtest.h>

#include "RecordingDelegate.h"
#include "test_support/LoopbackServer.h"

namespace url_session_test {
namespace {

using test_support::LoopbackServer;
using test_support::Response;
using test_support::ServerOptions;
using Disposition = URLSessionAuthChallengeDisposition;

// One row of the table below. expectedError steers three checks: the error code, whether the body
// is compared, and whether the server should have seen one request or none.
struct TrustCase {
  const char* name;
  ServerOptions::Mode mode;
  // Chooses between localhostURL and url in the loop, so the certificate is matched against a host
  // name in one row and against the other URL's host in the rest.
  bool localhost;
  // How the delegate answers; nullptr: default handling.
  std::function<void(const std::shared_ptr<URLAuthenticationChallenge>&, URLSessionDelegate::ChallengeHandler)> answer;
  std::int64_t expectedError;  // 0: the body arrives
};

TEST(TrustTest, ChallengeAnswersDecideTheConnection) {
  auto acceptExplicitly = [](const std::shared_ptr<URLAuthenticationChallenge>& c,
                             URLSessionDelegate::ChallengeHandler answer) {
    answer(Disposition::UseCredential, URLCredential::credentialForTrust(c->protectionSpace()->serverTrust()));
  };
  auto cancel = [](const std::shared_ptr<URLAuthenticationChallenge>&, URLSessionDelegate::ChallengeHandler answer) {
    answer(Disposition::CancelAuthenticationChallenge, nullptr);
  };
  // A credential for some other trust object accepts nothing.
  auto wrongTrust = [](const std::shared_ptr<URLAuthenticationChallenge>& c,
                       URLSessionDelegate::ChallengeHandler answer) {
    auto other = std::make_shared<ServerTrust>(c->protectionSpace()->serverTrust()->certificateChainDER(), "127.0.0.1",
                                               std::nullopt);
    answer(Disposition::UseCredential, URLCredential::credentialForTrust(other));
  };
  std::vector<TrustCase> cases = {
      {"trusted chain, default handling", ServerOptions::Mode::TLS, false, nullptr, 0},
      {"trusted chain by host name", ServerOptions::Mode::TLS, true, nullptr, 0},
      {"untrusted chain, default handling", ServerOptions::Mode::UntrustedTLS, false, nullptr,
       url_error::kServerCertificateUntrusted},
      {"untrusted chain accepted by a credential", ServerOptions::Mode::UntrustedTLS, false, acceptExplicitly, 0},
      {"untrusted chain, credential for another trust", ServerOptions::Mode::UntrustedTLS, false, wrongTrust,
       url_error::kServerCertificateUntrusted},
      {"challenge cancelled", ServerOptions::Mode::TLS, false, cancel, url_error::kCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.mode = c.mode;
    LoopbackServer server(options);
    server.route("/secure", Response::text(200, "secret"));
    auto delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<URLAuthenticationChallenge> seen;
    delegate->onChallenge = [&](const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                                URLSessionDelegate::ChallengeHandler answer) {
      seen = challenge;
      if (c.answer) {
        c.answer(challenge, std::move(answer));
      } else {
        answer(Disposition::PerformDefaultHandling, nullptr);
      }
    };
    auto session = makeSession(delegate, [](URLSessionConfiguration& config) {
      config.setTrustAnchorsPEM(LoopbackServer::caCertificatePEM());
    });
    std::string url = c.localhost ? server.localhostURL("/secure") : server.url("/secure");
    session->dataTaskWithRequest(requestFor(url))->resume();
    ASSERT_TRUE(delegate->waitForCompletions(1)) << delegate->joined();
    EXPECT_EQ(delegate->errorCode(), c.expectedError);
    if (!c.expectedError) {
      EXPECT_EQ(delegate->body(), "secret");
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->protectionSpace()->authenticationMethod(), kURLAuthenticationMethodServerTrust);
    EXPECT_FALSE(seen->protectionSpace()->isProxy());
    EXPECT_EQ(seen->previousFailureCount(), 0);
    EXPECT_EQ(seen->protectionSpace()->port(), server.port());
    ASSERT_TRUE(seen->protectionSpace()->serverTrust());
    EXPECT_EQ(delegate->events().front(), "challenge");
    session->finishTasksAndInvalidate();
    EXPECT_TRUE(delegate->waitForInvalidation());
    EXPECT_FALSE(delegate->violations());
  }
}

TEST(TrustTest, OneChallengePerNewConnectionAndTheStandardCheckRefusesTheSystemStoreForTheTestCA) {
  ServerOptions options;
  options.mode = ServerOptions::Mode::TLS;
  LoopbackServer server(options);
  server.route("/a", Response::text(200, "a"));
  auto delegate = std::make_shared<RecordingDelegate>();
  int challenges = 0;
  delegate->onChallenge = [&](const std::shared_ptr<URLAuthenticationChallenge>& c,
                              URLSessionDelegate::ChallengeHandler answer) {
    ++challenges;
    // Without the test anchor the chain does not check out.
    auto systemOnly = std::make_shared<ServerTrust>(c->protectionSpace()->serverTrust()->certificateChainDER(),
                                                    "127.0.0.1", std::nullopt);
    EXPECT_EQ(systemOnly->evaluate().result, ServerTrustResult::RecoverableTrustFailure);
    EXPECT_TRUE(systemOnly->properties().size() >= 2);
    EXPECT_EQ(c->protectionSpace()->serverTrust()->evaluate().result, ServerTrustResult::Unspecified);
    answer(Disposition::PerformDefaultHandling, nullptr);
  };
  auto session = makeSession(delegate, [](URLSessionConfiguration& config) {
    config.setTrustAnchorsPEM(LoopbackServer::caCertificatePEM());
    config.setHTTPMaximumConnectionsPerHost(1);
  });
  for (int i = 0; i < 3; ++i) {
    session->dataTaskWithRequest(requestFor(server.url("/a")))->resume();
    ASSERT_TRUE(delegate->waitForCompletions(i + 1));
    EXPECT_EQ(delegate->errorCode(), 0);
  }
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_EQ(challenges, 1) << "a reused connection is not challenged again";
  session->finishTasksAndInvalidate();
  EXPECT_TRUE(delegate->waitForInvalidation());
}

TEST(TrustTest, CancellingTheTaskResolvesAPendingChallenge) {
  ServerOptions options;
  options.mode = ServerOptions::Mode::UntrustedTLS;
  LoopbackServer server(options);
  server.route("/a", Response::text(200, "a"));
  auto delegate = std::make_shared<RecordingDelegate>();
  std::mutex m;
  URLSessionDelegate::ChallengeHandler kept;
  delegate->onChallenge = [&](const std::shared_ptr<URLAuthenticationChallenge>&,
                              URLSessionDelegate::ChallengeHandler answer) {
    std::lock_guard lock(m);
    kept = std::move(answer);  // never answered in time
  };
  auto session = makeSession(delegate);
  auto task = session->dataTaskWithRequest(requestFor(server.url("/a")));
  task->resume();
  ASSERT_TRUE(delegate->waitForEvent("challenge"));
  task->cancel();
  ASSERT_TRUE(delegate->waitForCompletions(1));
  EXPECT_EQ(delegate->errorCode(), url_error::kCancelled);
  {
    std::lock_guard lock(m);
    kept(Disposition::UseCredential, nullptr);  // late: ignored
  }
  session->finishTasksAndInvalidate();
  EXPECT_TRUE(delegate->waitForInvalidation());
}

}  // namespace
}  // namespace url_session_test
