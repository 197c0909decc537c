// The loopback redirect listener with a real browser attempt: it accepts only
// the matching redirect, refuses the rest, and stays bounded.
#include <gtest/gtest.h>

#include "OAuthTestSupport.h"
#include "platform/oauth/AuthorizationService.h"
#include "platform/oauth/OAuthErrors.h"
#include "platform/oauth/RedirectHTTPHandler.h"
#include "RedirectRequestHead.h"

namespace {

using namespace oauth_test;

// Starts each test with a listening handler and one pending attempt. Order matters in the setup:
// the listener must run first because the request needs its port in the redirect URL, and the
// listener needs the flow before it can accept anything. A test then plays the browser over raw
// sockets and runs the main loop to receive the outcome.
class RedirectListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page the browser is sent to once the redirect has been handled.
    listener = RedirectHTTPHandler::create(url("https://web.example.com/sketch-signin"));
    auto started = listener->startHTTPListener();
    // Stops the setup here, since the next line dereferences the result.
    ASSERT_TRUE(started.ok()) << started.error()->description();
    redirect = *started;
    request = AuthorizationRequest::create(testConfiguration(), "client", std::nullopt, {"email"}, redirect,
                                           kResponseTypeCode);
    // The opener stores the URL and reports success, so no browser starts. The callback takes its
    // own reference to the outcome instead of capturing the fixture.
    flow = AuthorizationService::presentAuthorizationRequest(
        request, [this](const URL& opened) { openedURL = opened; return Status(); },
        [outcome = outcome](AuthorizationResponseRef r, ErrorRef e) {
          outcome->called = true;
          outcome->response = std::move(r);
          outcome->error = std::move(e);
        });
    // From here on a redirect with the right state can be accepted. Until then the listener
    // answers 404, as the test without an attempt shows.
    listener->setCurrentAuthorizationFlow(flow);
  }
  void TearDown() override {
    // Dropping the listener cancels an attempt that is still pending, and that cancellation is
    // reported through the main loop.
    listener.reset();
    RunLoop::main().runFor(0.01);  // lets the cancellation's callback run while the outcome lives
  }
  [[nodiscard]] int port() const { return *redirect.port(); }
  [[nodiscard]] std::string redirectTarget(const std::string& query) const { return "/?" + query; }

  std::shared_ptr<RedirectHTTPHandler> listener;
  URL redirect = url("http://unset/");
  AuthorizationRequestRef request;
  AuthorizationFlowSessionRef flow;
  std::optional<URL> openedURL;
  // Shared with the callback, which may run after the test.
  struct Outcome {
    bool called = false;
    AuthorizationResponseRef response;
    ErrorRef error;
  };
  // Must stay above the three references, because members are initialized in the order of
  // declaration and these bind into this object. The pointer is not replaced later, so they remain
  // valid.
  std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
  bool& called = outcome->called;
  AuthorizationResponseRef& response = outcome->response;
  ErrorRef& error = outcome->error;
};

TEST_F(RedirectListenerTest, ListensOnLoopbackAndOpensTheAuthorizationURL) {
  EXPECT_EQ(redirect.scheme(), "http");
  EXPECT_EQ(redirect.host(), "127.0.0.1");
  EXPECT_GT(port(), 0);
  EXPECT_EQ(redirect.path(), "/");
  ASSERT_TRUE(openedURL);
  EXPECT_EQ(*openedURL, request->authorizationRequestURL());
  // Starting twice must not move to another port, because the request already carries the first
  // one.
  EXPECT_EQ(listener->startHTTPListener().value(), redirect) << "a running listener answers its URL again";
}

TEST_F(RedirectListenerTest, RefusesWhatIsNotTheRedirectAndThenAcceptsTheRealOne) {
  // Encoded once for all targets, so that each row differs from a good redirect just where it
  // means to.
  const std::string state = QueryUtilities::encode(*request->state());
  // A 404 stands for a readable request that is not the awaited redirect, a 400 for one that
  // cannot be read or names another host. The POST has the right code and state and fails for its
  // method alone. The last target alone uses up the byte limit, so the whole head is over it.
  const struct {
    std::string request;
    const char* status;
  } refused[] = {
      {getRequest("/other?code=c&state=" + state), "HTTP/1.1 404"},
      {getRequest("/?code=c&state=wrong"), "HTTP/1.1 404"},
      {getRequest("/?code=c"), "HTTP/1.1 404"},
      {getRequest("/?state=" + state), "HTTP/1.1 404"},  // neither a code nor an error
      {getRequest("/?code=%ff&state=" + state), "HTTP/1.1 404"},  // not UTF-8
      {getRequest("/?code=%zz&state=" + state), "HTTP/1.1 400"},  // not a URL
      {getRequest("http://evil.example.com/?code=c&state=" + state), "HTTP/1.1 400"},
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400"},  // no request line
      {"POST /?code=c&state=" + state + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405"},
      {"GET /" + std::string(RedirectHTTPHandler::kMaxRequestBytes, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431"},
  };
  for (const auto& c : refused) {
    const std::string answer = rawExchange(port(), c.request);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.request.substr(0, 60) << " -> " << answer.substr(0, 40);
  }
  // None of the ten refusals may use up the attempt, or a stray request could end the sign-in
  // before the real redirect arrives.
  EXPECT_TRUE(flow->isPending());
  EXPECT_TRUE(listener->isListening());

  const std::string answer = rawExchange(port(), getRequest(redirectTarget("code=the%20code&state=" + state)));
  // The answer is a redirect, so the code does not remain in the browser's address bar.
  EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nLocation: https://web.example.com/sketch-signin\r\n"), std::string::npos) << answer;
  ASSERT_TRUE(runMainUntil([&] { return called; }));
  ASSERT_TRUE(response);
  EXPECT_FALSE(error);
  // The escaped space in the target has been decoded.
  EXPECT_EQ(response->authorizationCode(), "the code");
  EXPECT_EQ(response->request(), request);
  // Polled, because the listener stops some time after the answer has gone out.
  EXPECT_TRUE(runMainUntil([&] { return !listener->isListening(); })) << "stops once accepted";
  EXPECT_EQ(rawExchange(port(), getRequest("/")), "connect failed");
}

TEST_F(RedirectListenerTest, AnErrorRedirectEndsTheAttemptWithTheOAuthError) {
  const std::string answer =
      rawExchange(port(), getRequest(redirectTarget("error=access_denied&state=" + QueryUtilities::encode(*request->state()))));
  // To the listener an error with the right state is the awaited redirect too, so it is accepted
  // and not refused.
  EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u);
  // The browser goes to the page that says the sign-in did not complete.
  EXPECT_NE(answer.find("\r\nLocation: https://web.example.com/sketch-signin?error=access_denied\r\n"), std::string::npos)
      << answer;
  EXPECT_EQ(answer.find("Signed in"), std::string::npos) << answer;
  ASSERT_TRUE(runMainUntil([&] { return called; }));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(kOAuthAuthorizationErrorDomain, OAuthCode::kAccessDenied));
  // The server's own code is kept beside the mapped one.
  EXPECT_EQ(oauthErrorCodeText(error), "access_denied");
}

TEST_F(RedirectListenerTest, ASlowClientIsCutOffAndOthersAreServedAfterIt) {
  // Short enough for the test to wait it out, and well below the default that the check further
  // down compares with.
  listener->setRequestTimeout(0.2);
  const auto begun = std::chrono::steady_clock::now();
  const std::string slow = rawExchange(port(), "GET / HTTP/1.1\r\n");  // never ends its headers
  EXPECT_EQ(slow.rfind("HTTP/1.1 408", 0), 0u) << slow;
  EXPECT_LT(std::chrono::steady_clock::now() - begun,
            std::chrono::duration<double>(RedirectHTTPHandler::kDefaultRequestTimeoutSeconds))
      << "cut off by the timeout set, not by the default one";
  // Sent to the same port with the same state: the cut-off connection has ended neither the
  // listener nor the attempt.
  const std::string next = rawExchange(port(), getRequest("/?code=c&state=" + QueryUtilities::encode(*request->state())));
  EXPECT_EQ(next.rfind("HTTP/1.1 302", 0), 0u) << next;
}

// Connections that send nothing (a browser's preconnects, any local process)
// hold up no other: the redirect is answered while they wait, and once it is
// accepted they are closed without an answer.
TEST_F(RedirectListenerTest, IdleConnectionsDelayNoOther) {
  // Long enough that no timeout clears the idle connections during the test. If the redirect is
  // answered promptly, it did not wait for them.
  listener->setRequestTimeout(60);
  // One connection stays silent and the other sends part of a request line, so both kinds of
  // unfinished client are covered.
  const int idle[] = {connectTo(port()), connectTo(port())};
  ASSERT_GE(idle[0], 0);
  ASSERT_GE(idle[1], 0);
  (void)::send(idle[1], "GET /?code=", 11, MSG_NOSIGNAL);  // a head that never ends
  const std::string answer = rawExchange(port(), getRequest("/?code=c&state=" + QueryUtilities::encode(*request->state())));
  EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer;
  ASSERT_TRUE(runMainUntil([&] { return called; }));
  EXPECT_TRUE(response);
  for (const int fd : idle) {
    // An empty result means that the connection closed without a byte, not even a 408. With the
    // timeout at 60 s, it is the accepted redirect that closes them.
    EXPECT_EQ(readUntilClosed(fd), "") << "closed unanswered";
    ::close(fd);
  }
}

TEST_F(RedirectListenerTest, DroppingTheListenerCancelsTheAttempt) {
  // No explicit cancel is called: giving up the last reference is enough to end the attempt.
  listener.reset();
  ASSERT_TRUE(runMainUntil([&] { return called; }));
  ASSERT_TRUE(error);
  // This code marks a cancellation by the program, so a caller can tell it from an error sent by
  // the server.
  EXPECT_TRUE(error->is(kGeneralErrorDomain, GeneralCode::kProgramCanceledAuthorizationFlow));
  EXPECT_FALSE(flow->isPending());
  // The port was released as well. The redirect still holds its number, so the check aims at the
  // old address.
  EXPECT_EQ(rawExchange(port(), getRequest("/")), "connect failed");
}

TEST(RedirectListener, WithoutAnAttemptEveryRequestIsRefused) {
  // Has neither a page to redirect to nor a flow.
  auto listener = RedirectHTTPHandler::create(std::nullopt);
  const URL redirect = listener->startHTTPListener().value();
  // The target has the shape of a good redirect, but with no attempt there is no state it could
  // match.
  EXPECT_EQ(rawExchange(*redirect.port(), getRequest("/?code=c&state=s")).rfind("HTTP/1.1 404", 0), 0u);
  listener->cancelHTTPListener();
  EXPECT_FALSE(listener->isListening());
  listener->cancelHTTPListener();  // idempotent
}

TEST(BrowserPresentation, AnOpenerThatFailsEndsTheAttempt) {
  // Nothing needs to listen at this address, because the attempt ends before any redirect.
  const auto request = AuthorizationRequest::create(testConfiguration(), "client", std::nullopt, {}, url("http://127.0.0.1:1/"),
                                                    kResponseTypeCode);
  ErrorRef error;
  bool called = false;
  // The failure does not come back from this call. A flow is returned as usual, and the error
  // reaches the callback through the main loop.
  const auto flow = AuthorizationService::presentAuthorizationRequest(
      request, [](const URL&) { return Status(posix_error::fromErrno(ENOENT, "xdg-open")); },
      [&](AuthorizationResponseRef, ErrorRef e) {
        called = true;
        error = std::move(e);
      });
  ASSERT_TRUE(runMainUntil([&] { return called; }));
  EXPECT_TRUE(error->is(kGeneralErrorDomain, GeneralCode::kBrowserOpenError));
  EXPECT_FALSE(flow->isPending());
  flow->cancel();  // after the end: nothing more
  // Lets anything still queued run while the locals captured by reference exist.
  RunLoop::main().runFor(0.05);
}

// The request head as bytes arrive: incomplete until the blank line, the
// request line's method and target, and the byte limit.
TEST(RedirectRequestHead, ReadsTheRequestLineOnceTheHeadIsComplete) {
  using Status = RedirectRequestHead::Status;
  // Text after the blank line is ignored. A head without a usable request line still counts as
  // complete, with empty method and target, so the caller decides how to refuse it. Two spaces
  // after GET leave the target empty, and a leading space leaves the method empty. The 64 bytes
  // without an end are already too large, because waiting for more could not help. The last row is
  // complete but takes 84 bytes.
  const struct {
    std::string bytes;
    Status status;
    const char* method;
    const char* target;
  } cases[] = {
      {"", Status::Incomplete, "", ""},
      {"GET /?code=c HTTP/1.1\r\nHost: x\r\n", Status::Incomplete, "", ""},
      {"GET /?code=c HTTP/1.1\r\nHost: x\r\n\r\n", Status::Complete, "GET", "/?code=c"},
      {"GET /a HTTP/1.1\r\n\r\nbody after the head", Status::Complete, "GET", "/a"},
      {"GARBAGE\r\n\r\n", Status::Complete, "", ""},
      {"GET  HTTP/1.1\r\n\r\n", Status::Complete, "GET", ""},
      {" / HTTP/1.1\r\n\r\n", Status::Complete, "", "/"},
      {std::string(64, 'a'), Status::TooLarge, "", ""},
      {"GET / HTTP/1.1\r\n" + std::string(64, 'h') + "\r\n\r\n", Status::TooLarge, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    // A limit of 64 keeps the oversized rows short, and the other rows stay below it.
    const RedirectRequestHead head = parseRedirectRequestHead(c.bytes, 64);
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.line.method, c.method);
    EXPECT_EQ(head.line.target, c.target);
  }
}

}  // namespace
