// Server trust: the challenge per new TLS connection and its answers.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "RecordingDelegate.h"
#include "test_support/LoopbackServer.h"

namespace url_session_test {
namespace {

using test_support::LoopbackServer;
using test_support::Response;
using test_support::ServerOptions;
using Disposition = URLSessionAuthChallengeDisposition;

// Runs URLSession tasks against loopback servers and checks that the answer to a server trust
// challenge decides whether a connection may carry its request. A test installs an onChallenge
// handler on a RecordingDelegate, starts a task, waits for completions, and then compares the
// error code and body with the request count kept by the server. The count shows that a refusal
// came before the request was sent, which the error code alone would not. The handlers capture
// locals of the test by reference, so the session is ended through finishInOrder while those
// locals are still alive.
ServerOptions serving(ServerOptions::Mode mode) {
  ServerOptions options;
  options.mode = mode;
  return options;
}

// Ends the session in order: its invalidation comes, and every event kept
// the threading contract.
void finishInOrder(URLSession& session, const RecordingDelegate& delegate) {
  // Invalidation arrives asynchronously after the remaining tasks end. The wait has to come before
  // the violations are read, or late callbacks would escape the check.
  session.finishTasksAndInvalidate();
  EXPECT_TRUE(delegate.waitForInvalidation());
  EXPECT_FALSE(delegate.violations());
}

struct TrustCase {
  const char* name;
  // Selects the chain the server presents. With the test CA as anchor, TLS passes the standard
  // check and UntrustedTLS does not.
  ServerOptions::Mode mode;
  // True requests the server by host name instead of by address, so the certificate has to match
  // both forms.
  bool localhost;
  // How the delegate answers; nullptr: default handling.
  std::function<void(const std::shared_ptr<URLAuthenticationChallenge>&, URLSessionDelegate::ChallengeHandler)> answer;
  // Also decides the expected request count: 0 here means one request reached the server, and
  // another value means none did.
  std::int64_t expectedError;  // 0: the body arrives
};

TEST(TrustTest, ChallengeAnswersDecideTheConnection) {
  // The credential wraps the very trust object that came with the challenge; that identity is what
  // makes it count, as wrongTrust below shows.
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
    // Built from the same certificates as the challenge, so the chain is identical and just the
    // object differs. The row that uses it must therefore fail with the same error as default
    // handling.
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
  // Each row has its own server, delegate and session. A connection left over from an earlier row
  // could otherwise be reused without a challenge, and seen would stay null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(serving(c.mode));
    server.route("/secure", Response::text(200, "secret"));
    auto delegate = std::make_shared<RecordingDelegate>();
    // Keeps the challenge alive beyond the handler, so that its protection space can be inspected
    // after the task has completed.
    std::shared_ptr<URLAuthenticationChallenge> seen;
    delegate->onChallenge = [&](const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                                URLSessionDelegate::ChallengeHandler answer) {
      seen = challenge;
      // An empty std::function tests false, so a row with nullptr takes the default handling
      // branch.
      if (c.answer) {
        c.answer(challenge, std::move(answer));
      } else {
        answer(Disposition::PerformDefaultHandling, nullptr);
      }
    };
    auto session = makeSession(delegate, [](URLSessionConfiguration& config) {
      // The test CA is the anchor in all rows. Without it the TLS rows with default handling would
      // fail, and with it the UntrustedTLS chain is still refused.
      config.setTrustAnchorsPEM(LoopbackServer::caCertificatePEM());
    });
    std::string url = c.localhost ? server.localhostURL("/secure") : server.url("/secure");
    session->dataTaskWithRequest(requestFor(url))->resume();
    // The wait orders the callbacks before the reads below. A timeout ends the test and prints the
    // recorded events.
    ASSERT_TRUE(delegate->waitForCompletions(1)) << delegate->joined();
    EXPECT_EQ(delegate->errorCode(), c.expectedError);
    if (!c.expectedError) {
      EXPECT_EQ(delegate->body(), "secret");
    }
    // For "challenge cancelled" the handshake got far enough to show a chain, yet the server must
    // have counted 0 requests.
    EXPECT_EQ(server.requestCount(), c.expectedError ? 0u : 1u) << "a refused connection sent its request";
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->protectionSpace()->authenticationMethod(), kURLAuthenticationMethodServerTrust);
    EXPECT_FALSE(seen->protectionSpace()->isProxy());
    EXPECT_EQ(seen->previousFailureCount(), 0);
    EXPECT_EQ(seen->protectionSpace()->port(), server.port());
    ASSERT_TRUE(seen->protectionSpace()->serverTrust());
    // The challenge must precede every other recorded event, whether the task then succeeds or
    // fails.
    EXPECT_EQ(delegate->events().front(), "challenge");
    finishInOrder(*session, *delegate);
  }
}

TEST(TrustTest, OneChallengePerNewConnectionAndTheStandardCheckRefusesTheSystemStoreForTheTestCA) {
  LoopbackServer server(serving(ServerOptions::Mode::TLS));
  server.route("/a", Response::text(200, "a"));
  auto delegate = std::make_shared<RecordingDelegate>();
  // Written by the challenge handler and read after the completions have been waited for, so it
  // needs no lock of its own.
  int challenges = 0;
  delegate->onChallenge = [&](const std::shared_ptr<URLAuthenticationChallenge>& c,
                              URLSessionDelegate::ChallengeHandler answer) {
    ++challenges;
    // Without the test anchor the chain does not check out.
    auto systemOnly = std::make_shared<ServerTrust>(c->protectionSpace()->serverTrust()->certificateChainDER(),
                                                    "127.0.0.1", std::nullopt);
    // The test CA is not in the system store, so the same chain that the session accepts must fail
    // here.
    EXPECT_EQ(systemOnly->evaluate().result, ServerTrustResult::RecoverableTrustFailure);
    EXPECT_TRUE(systemOnly->properties().size() >= 2);
    // Unspecified is the passing verdict: the chain checks out against the session's anchors
    // without an explicit decision by the delegate.
    EXPECT_EQ(c->protectionSpace()->serverTrust()->evaluate().result, ServerTrustResult::Unspecified);
    answer(Disposition::PerformDefaultHandling, nullptr);
  };
  auto session = makeSession(delegate, [](URLSessionConfiguration& config) {
    config.setTrustAnchorsPEM(LoopbackServer::caCertificatePEM());
    // With one connection per host, the three requests have to share it if the server keeps it
    // open, which makes the expected count exact.
    config.setHTTPMaximumConnectionsPerHost(1);
  });
  for (int i = 0; i < 3; ++i) {
    session->dataTaskWithRequest(requestFor(server.url("/a")))->resume();
    // The awaited count is cumulative, 1, 2, 3. Waiting inside the loop makes the requests
    // sequential, so the next one finds the connection idle.
    ASSERT_TRUE(delegate->waitForCompletions(i + 1));
    EXPECT_EQ(delegate->errorCode(), 0);
  }
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_EQ(challenges, 1) << "a reused connection is not challenged again";
  finishInOrder(*session, *delegate);
}

// The chain a server of this mode presents (its connection's challenge is
// cancelled: nothing is sent).
std::vector<Bytes> presentedChain(ServerOptions::Mode mode) {
  LoopbackServer server(serving(mode));
  auto delegate = std::make_shared<RecordingDelegate>();
  std::vector<Bytes> chain;
  delegate->onChallenge = [&](const std::shared_ptr<URLAuthenticationChallenge>& c,
                              URLSessionDelegate::ChallengeHandler answer) {
    // The chain is taken before the answer, since the cancelled task may complete as soon as the
    // answer is given.
    chain = c->protectionSpace()->serverTrust()->certificateChainDER();
    answer(Disposition::CancelAuthenticationChallenge, nullptr);
  };
  // No anchors are set: the handler cancels whatever the chain is, so no standard check is needed
  // to obtain it.
  auto session = makeSession(delegate);
  session->dataTaskWithRequest(requestFor(server.url("/a")))->resume();
  // EXPECT is needed because the ASSERT macros return without a value and do not compile in a
  // function that returns one. A failed handshake therefore yields an empty chain, which the
  // caller must check.
  EXPECT_TRUE(delegate->waitForCompletions(1));
  finishInOrder(*session, *delegate);
  return chain;
}

// Anchors remember the chains that checked out; a chain trusted once for one
// host and set of anchors must still be judged for every other.
TEST(TrustTest, TheStandardCheckHoldsForTheHostAndAnchorsOfEachEvaluation) {
  const std::vector<Bytes> signedByTheCA = presentedChain(ServerOptions::Mode::TLS);
  const std::vector<Bytes> selfSigned = presentedChain(ServerOptions::Mode::UntrustedTLS);
  ASSERT_FALSE(signedByTheCA.empty());
  ASSERT_FALSE(selfSigned.empty());
  // All rows with the test CA share this one object, so anything it remembers from one row is
  // present in the next.
  auto testCA = std::make_shared<const TrustAnchors>(LoopbackServer::caCertificatePEM());
  auto systemStore = std::make_shared<const TrustAnchors>(std::nullopt);
  struct Case {
    const char* name;
    // A reference, not a copy: the two chains above must outlive the table.
    const std::vector<Bytes>& chain;
    const char* host;
    std::shared_ptr<const TrustAnchors> anchors;
    ServerTrustResult expected;
  };
  // In order, on the same anchors: later rows follow earlier successes.
  const Case cases[] = {
      {"the CA's leaf for its address", signedByTheCA, "127.0.0.1", testCA, ServerTrustResult::Unspecified},
      {"the same again", signedByTheCA, "127.0.0.1", testCA, ServerTrustResult::Unspecified},
      {"the CA's leaf for its host name", signedByTheCA, "localhost", testCA, ServerTrustResult::Unspecified},
      {"the CA's leaf for another address", signedByTheCA, "127.0.0.2", testCA,
       ServerTrustResult::RecoverableTrustFailure},
      {"the CA's leaf for another host name", signedByTheCA, "example.com", testCA,
       ServerTrustResult::RecoverableTrustFailure},
      {"the CA's leaf against the system store", signedByTheCA, "127.0.0.1", systemStore,
       ServerTrustResult::RecoverableTrustFailure},
      {"a self-signed leaf", selfSigned, "127.0.0.1", testCA, ServerTrustResult::RecoverableTrustFailure},
      {"the CA's leaf once more", signedByTheCA, "127.0.0.1", testCA, ServerTrustResult::Unspecified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new ServerTrust per row leaves the shared anchors as the place where an earlier verdict
    // could persist.
    ServerTrust trust(c.chain, c.host, c.anchors);
    ServerTrustEvaluation evaluation = trust.evaluate();
    // Status tells whether the evaluation ran, not whether the chain passed. For "example.com" it
    // is still 0 while the result is RecoverableTrustFailure.
    EXPECT_EQ(evaluation.status, 0);
    EXPECT_EQ(evaluation.result, c.expected);
  }
}

// A delegate that holds the answer to the challenge of one server's
// connections until the test gives it, and answers every other at once with
// default handling.
class HoldingChallenges {
 public:
  // Replaces the delegate's onChallenge with a handler that captures this, so the object must stay
  // in place for as long as challenges can arrive.
  HoldingChallenges(RecordingDelegate& delegate, int heldPort) {
    delegate.onChallenge = [this, heldPort](const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                                            URLSessionDelegate::ChallengeHandler answer) {
      // Both servers run on the loopback host, so the port is what tells their challenges apart.
      if (challenge->protectionSpace()->port() != heldPort) {
        answer(Disposition::PerformDefaultHandling, nullptr);
        return;
      }
      std::lock_guard lock(mutex_);
      // Keeping the handler without calling it leaves the challenge open, and the handler can
      // return at once instead of blocking its thread.
      held_ = std::move(answer);
      changed_.notify_all();
    };
  }
  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    // The predicate covers a challenge that arrived before the wait began. The result is false if
    // none arrives within five seconds.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return static_cast<bool>(held_); });
  }
  // Call this after waitUntilHeld has returned true: before that the handler is empty, and calling
  // an empty std::function throws.
  void answer(Disposition disposition) {
    URLSessionDelegate::ChallengeHandler answer;
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock and called after it is released, so a callback set off by the answer
      // can enter the challenge handler without deadlocking on mutex_.
      answer = held_;
    }
    answer(disposition, nullptr);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Empty until the held port is challenged, so it doubles as the flag that waitUntilHeld tests.
  // It stays set after answer().
  URLSessionDelegate::ChallengeHandler held_;
};

// Acceptance must belong to one connection. In the row {accept, standard} the first request is
// delivered, and the second must fail although the same chain was accepted a moment earlier.
TEST(TrustTest, EveryNewConnectionIsJudgedAndARefusalSendsNothing) {
  using Answer = std::function<void(const std::shared_ptr<URLAuthenticationChallenge>&,
                                    URLSessionDelegate::ChallengeHandler)>;
  Answer accept = [](const std::shared_ptr<URLAuthenticationChallenge>& c, URLSessionDelegate::ChallengeHandler answer) {
    answer(Disposition::UseCredential, URLCredential::credentialForTrust(c->protectionSpace()->serverTrust()));
  };
  Answer standard = [](const std::shared_ptr<URLAuthenticationChallenge>&, URLSessionDelegate::ChallengeHandler answer) {
    answer(Disposition::PerformDefaultHandling, nullptr);
  };
  Answer cancel = [](const std::shared_ptr<URLAuthenticationChallenge>&, URLSessionDelegate::ChallengeHandler answer) {
    answer(Disposition::CancelAuthenticationChallenge, nullptr);
  };
  struct Case {
    const char* name;
    ServerOptions::Mode mode;
    // One answer per connection, in order; each request needs a new
    // connection (the server closes every one after its answer).
    std::vector<Answer> answers;
    std::vector<std::int64_t> expectedErrors;  // per request, 0: the body arrives
  };
  std::vector<Case> cases = {
      {"trusted chain, default handling for each connection", ServerOptions::Mode::TLS,
       {standard, standard, standard}, {0, 0, 0}},
      {"trusted chain, the later connection cancelled", ServerOptions::Mode::TLS, {standard, cancel},
       {0, url_error::kCancelled}},
      {"untrusted chain accepted for each connection", ServerOptions::Mode::UntrustedTLS, {accept, accept}, {0, 0}},
      {"untrusted chain accepted once, then default handling", ServerOptions::Mode::UntrustedTLS, {accept, standard},
       {0, url_error::kServerCertificateUntrusted}},
      {"untrusted chain accepted once, then cancelled", ServerOptions::Mode::UntrustedTLS, {accept, cancel},
       {0, url_error::kCancelled}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(serving(c.mode));
    Response closing = Response::text(200, "secret");
    // Closing after the response forces the next request onto a new connection, and so to a new
    // challenge.
    closing.close = true;
    server.route("/secure", closing);
    auto delegate = std::make_shared<RecordingDelegate>();
    // One entry per challenge; the number of entries also selects which answer is next.
    std::vector<std::vector<Bytes>> chains;
    delegate->onChallenge = [&](const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                                URLSessionDelegate::ChallengeHandler answer) {
      chains.push_back(challenge->protectionSpace()->serverTrust()->certificateChainDER());
      // The chain has just been added, so the first challenge gives index 0 and takes the first
      // answer.
      std::size_t n = chains.size() - 1;
      if (n < c.answers.size()) {
        c.answers[n](challenge, std::move(answer));
      } else {
        // A challenge beyond the planned answers is cancelled rather than read past the end of the
        // vector. The size comparison after the loop then reports it.
        cancel(challenge, std::move(answer));
      }
    };
    auto session = makeSession(delegate, [](URLSessionConfiguration& config) {
      config.setTrustAnchorsPEM(LoopbackServer::caCertificatePEM());
      config.setHTTPMaximumConnectionsPerHost(1);
    });
    // Counts the requests expected to have reached the server so far. For errors {0, kCancelled}
    // it is 1 after the first request and still 1 after the second.
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < c.expectedErrors.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i + 1));
      session->dataTaskWithRequest(requestFor(server.url("/secure")))->resume();
      ASSERT_TRUE(delegate->waitForCompletions(static_cast<int>(i) + 1)) << delegate->joined();
      EXPECT_EQ(delegate->errorCode(), c.expectedErrors[i]);
      if (c.expectedErrors[i] == 0) ++delivered;
      EXPECT_EQ(server.requestCount(), delivered) << "a refused connection sent its request";
    }
    // Each connection, also one that resumed an earlier TLS session, was
    // judged by the chain the server presented.
    ASSERT_EQ(chains.size(), c.expectedErrors.size()) << delegate->joined();
    for (const auto& chain : chains) {
      // Without this check, a set of empty chains would pass the comparison below.
      EXPECT_FALSE(chain.empty());
      EXPECT_EQ(chain, chains.front());
    }
    finishInOrder(*session, *delegate);
  }
}

TEST(TrustTest, OtherTransfersGoOnWhileAConnectionWaitsForItsTrustAnswer) {
  struct Case {
    const char* name;
    // The second transfer is tried with and without TLS, so it is covered both when it needs a
    // trust answer of its own and when it needs none.
    ServerOptions::Mode otherMode;
  };
  const Case cases[] = {{"another https server", ServerOptions::Mode::TLS},
                        {"a plain http server", ServerOptions::Mode::Plain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer waiting(serving(ServerOptions::Mode::TLS));
    waiting.route("/a", Response::text(200, "a"));
    LoopbackServer other(serving(c.otherMode));
    other.route("/b", Response::text(200, "b"));
    auto delegate = std::make_shared<RecordingDelegate>();
    // Installed before the session exists, so no challenge can miss it. Being declared earlier, it
    // is also destroyed after the local session pointer.
    HoldingChallenges holding(*delegate, waiting.port());
    auto session = makeSession(delegate, [](URLSessionConfiguration& config) {
      config.setTrustAnchorsPEM(LoopbackServer::caCertificatePEM());
    });
    // This task has no completion handler, so its outcome is read from the delegate further down.
    auto held = session->dataTaskWithRequest(requestFor(waiting.url("/a")));
    held->resume();
    // The second transfer must not start before the first connection is really waiting, or the
    // test would not show that the two are independent.
    ASSERT_TRUE(holding.waitUntilHeld());

    std::mutex m;
    std::condition_variable otherDone;
    std::optional<std::string> otherBody;
    // This outcome comes through a completion handler, leaving waitForCompletions(1) below to
    // stand for the held task.
    session->dataTaskWithRequest(requestFor(other.url("/b")),
                                 [&](const BytesRef& body, const std::shared_ptr<URLResponse>&, const ErrorRef& error) {
                                   std::lock_guard lock(m);
                                   // A failure is stored as text too, so the waiting test wakes at
                                   // once and fails on the comparison instead of running into the
                                   // timeout.
                                   otherBody = error || !body ? "failed" : std::string(body->begin(), body->end());
                                   otherDone.notify_all();
                                 })
        ->resume();
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(otherDone.wait_for(lock, std::chrono::seconds(5), [&] { return otherBody.has_value(); }))
          << "the other transfer stalled behind the pending trust answer";
      EXPECT_EQ(*otherBody, "b");
    }
    // The held task must still be open here, which shows that the other transfer finished during
    // the wait and not after it.
    EXPECT_NE(held->state(), URLSessionTaskState::Completed);
    EXPECT_EQ(waiting.requestCount(), 0u) << "a request went out before its connection was trusted";

    // Released last: the same connection must go on to deliver its body after a long wait.
    holding.answer(Disposition::PerformDefaultHandling);
    ASSERT_TRUE(delegate->waitForCompletions(1)) << delegate->joined();
    EXPECT_EQ(delegate->errorCode(), 0);
    EXPECT_EQ(delegate->body(), "a");
    finishInOrder(*session, *delegate);
  }
}

TEST(TrustTest, CancellingResolvesAPendingChallengeAndSendsNothing) {
  struct Case {
    const char* name;
    // Cancels through the task or through the session; both must end in a single kCancelled
    // completion.
    std::function<void(URLSession&, URLSessionTask&)> cancel;
  };
  const Case cases[] = {
      {"the task cancelled", [](URLSession&, URLSessionTask& task) { task.cancel(); }},
      {"the session invalidated and cancelled", [](URLSession& session, URLSessionTask&) { session.invalidateAndCancel(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The untrusted chain separates the outcomes: if the late default handling counted, the error
    // would be kServerCertificateUntrusted instead of kCancelled.
    LoopbackServer server(serving(ServerOptions::Mode::UntrustedTLS));
    server.route("/a", Response::text(200, "a"));
    auto delegate = std::make_shared<RecordingDelegate>();
    HoldingChallenges holding(*delegate, server.port());
    auto session = makeSession(delegate);
    auto task = session->dataTaskWithRequest(requestFor(server.url("/a")));
    task->resume();
    ASSERT_TRUE(holding.waitUntilHeld());
    c.cancel(*session, *task);
    // The completion has to arrive while the challenge is still unanswered, so cancelling may not
    // wait for the delegate.
    ASSERT_TRUE(delegate->waitForCompletions(1));
    EXPECT_EQ(delegate->errorCode(), url_error::kCancelled);
    holding.answer(Disposition::PerformDefaultHandling);  // late: ignored
    finishInOrder(*session, *delegate);
    // Read after the invalidation, when a request or second completion set off by the late answer
    // would already have been counted.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(delegate->completions(), 1);
  }
}

}  // namespace
}  // namespace url_session_test
