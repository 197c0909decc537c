// Fetches against loopback servers: the end-to-end road (TLS, authorizer,
// cookies, redirect, retry), outcomes and their error values, redirects,
// back-off with a manual clock, the 401 refresh, downloads and waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "loopback_fixtures.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/files.h"
#include "platform/foundation/http_date.h"
#include "platform/log.h"
#include "platform/url_session/HTTPURLResponse.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "test_support/LoopbackServer.h"

namespace {

using namespace fetcher_test;
using test_support::LoopbackServer;
using test_support::RecordedRequest;
using test_support::Response;

// Spins the main loop until the fetch completes, firing each retry timer as
// it is scheduled; answers the intervals waited.
std::vector<double> runFiringRetries(ManualTimeSource& clock, Completion& completion,
                                     const std::function<void(int)>& beforeFire = {}) {
  std::vector<double> intervals;
  for (int round = 0; round < 20; ++round) {
    std::shared_ptr<ManualTimeSource::Timer> timer;
    bool finished = spinUntil([&] {
      timer = clock.pendingTimer();
      return timer || completion.count() > 0;
    });
    if (!finished || completion.count() > 0) break;
    intervals.push_back(timer->interval);
    if (beforeFire) beforeFire(round);
    clock.fire(timer);
  }
  return intervals;
}

std::string text(const platform::BytesRef& bytes) { return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>"; }

TEST(FetcherNetwork, HTTPSWithAuthorizerCookiesRedirectAndRetryEndToEnd) {
  auto server = tlsServer();
  std::atomic<int> finalHits{0};
  server->route("/start", Response::redirect(302, "/final").setCookie("session=abc; Path=/"));
  server->route("/final", [&](const RecordedRequest&) {
    return ++finalHits == 1 ? Response::text(503, "busy") : Response::text(200, "payload", "application/json");
  });
  auto clock = std::make_shared<ManualTimeSource>();
  auto auth = makeAuthorizer();
  auto fetcher = fetcherFor(server->url("/start"), clock);
  fetcher->setAuthorizer(auth);
  fetcher->setRetryEnabled(true);
  fetcher->setMinRetryInterval(1.0);
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());

  auto intervals = runFiringRetries(*clock, completion);
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_EQ(intervals, std::vector<double>{1.0});
  EXPECT_FALSE(completion.error) << completion.error->description();
  EXPECT_EQ(text(completion.data), "payload");

  auto requests = server->requests();
  // /start, /final (503), then the retry of the request as redirected: /final.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer one") << r.path;
  EXPECT_EQ(requests[2].path, "/final");
  EXPECT_EQ(requests[1].header("Cookie"), "session=abc");
  EXPECT_EQ(requests[2].header("Cookie"), "session=abc");
  EXPECT_EQ(fetcher->statusCode(), 200);
}

TEST(FetcherNetwork, OutcomeTable) {
  auto server = tlsServer();
  server->route("/empty", Response::text(200, ""));
  Response notModified;
  notModified.status = 304;
  server->route("/not-modified", notModified);
  server->route("/missing", Response::text(404, "{\"error\":1}", "application/json"));
  Response truncated = Response::text(200, std::string(4000, 'p'));
  truncated.dropAfterBytes = 2200;
  server->route("/dropped", truncated);

  struct Case {
    const char* path;
    std::int64_t code;  // 0: success
    const char* domain;
    std::optional<bool> expectData;  // none: whatever arrived before the cut
  } cases[] = {
      {"/empty", 0, "", true},
      {"/not-modified", 304, kPKFSessionFetcherStatusDomain, false},
      {"/missing", 404, kPKFSessionFetcherStatusDomain, true},
      {"/dropped", -1005, "NSURLErrorDomain", std::nullopt},
  };
  for (const auto& c : cases) {
    auto fetcher = fetcherFor(server->url(c.path));
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall()) << c.path;
    if (c.code == 0) {
      EXPECT_FALSE(completion.error) << c.path;
      ASSERT_TRUE(completion.data) << "an empty body is an empty buffer, not none";
      EXPECT_TRUE(completion.data->empty());
      continue;
    }
    ASSERT_TRUE(completion.error) << c.path;
    EXPECT_EQ(completion.error->domain(), c.domain) << c.path;
    EXPECT_EQ(completion.error->code(), c.code) << c.path;
    if (c.expectData) {
      EXPECT_EQ(static_cast<bool>(completion.data), *c.expectData) << c.path;
    }
    if (std::string(c.path) == "/missing") {
      EXPECT_EQ(text(completion.data), "{\"error\":1}");
      EXPECT_EQ(text(completion.error->userInfoValue(kPKFSessionFetcherStatusDataKey).bytes()), "{\"error\":1}");
      EXPECT_EQ(completion.error->userInfoValue(kPKFSessionFetcherStatusDataContentTypeKey).string(),
                "application/json");
    }
    if (std::string(c.path) == "/not-modified") {
      EXPECT_TRUE(completion.error->userInfo().empty());
    }
  }
}

TEST(FetcherNetwork, CrossHostRedirectDropsAuthorizationSameHostKeepsIt) {
  auto target = tlsServer();
  target->route("/landing", Response::text(200, "ok"));
  auto origin = tlsServer();
  origin->route("/same", Response::redirect(302, "/landing-here"));
  origin->route("/landing-here", Response::text(200, "ok"));
  origin->route("/away", Response::redirect(302, target->localhostURL("/landing")));

  for (const char* path : {"/same", "/away"}) {
    auto fetcher = fetcherFor(origin->url(path));
    fetcher->setRequestValue("Bearer secret", "Authorization");
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall()) << path;
    EXPECT_FALSE(completion.error) << path;
  }
  auto here = origin->requests();
  ASSERT_EQ(here.size(), 3u);
  EXPECT_EQ(here[1].path, "/landing-here");
  EXPECT_EQ(here[1].header("Authorization"), "Bearer secret");
  auto there = target->requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_FALSE(there[0].header("Authorization")) << "credentials never follow a redirect to another host";
}

// The redirect target answers in a way that makes the fetch try again (a 401
// while a refresh token is at hand, a retryable 503): the next attempt goes
// to the target as redirected, and the authorizer's token never goes along.
TEST(FetcherNetwork, ARetryAfterACrossHostRedirectCarriesNoCredential) {
  struct Case {
    const char* name;
    Response first;
    bool retryEnabled;
    std::int64_t failure;  // 0: success
  } cases[] = {
      {"401 with a refresh at hand", Response::unauthorized(), false, 401},
      {"retryable 503", Response::text(503, "busy"), true, 0},
  };
  for (const auto& c : cases) {
    auto target = tlsServer();
    std::atomic<int> hits{0};
    target->route("/landing", [&](const RecordedRequest&) {
      return ++hits == 1 ? c.first : Response::text(200, "landed");
    });
    auto origin = tlsServer();
    origin->route("/away", Response::redirect(302, target->localhostURL("/landing")));
    auto clock = std::make_shared<ManualTimeSource>();
    auto auth = makeAuthorizer();
    auth->canPrime = true;
    auto fetcher = fetcherFor(origin->url("/away"), clock);
    fetcher->setAuthorizer(auth);
    fetcher->setRetryEnabled(c.retryEnabled);
    fetcher->setMinRetryInterval(1.0);
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    runFiringRetries(*clock, completion);
    ASSERT_TRUE(completion.waitForCall()) << c.name;
    if (c.failure) {
      ASSERT_TRUE(completion.error) << c.name;
      EXPECT_TRUE(completion.error->is(kPKFSessionFetcherStatusDomain, c.failure)) << c.name;
      EXPECT_EQ(auth->primeCalls, 0) << "no refresh for another host's 401: " << c.name;
    } else {
      EXPECT_FALSE(completion.error) << c.name;
      EXPECT_EQ(text(completion.data), "landed");
    }
    ASSERT_EQ(origin->requestCount(), 1u) << c.name;
    EXPECT_EQ(origin->requests()[0].header("Authorization"), "Bearer one") << c.name;
    for (const auto& r : target->requests()) {
      EXPECT_FALSE(r.header("Authorization")) << c.name << ": request " << r.connection;
    }
    for (const auto& handed : auth->handed()) {
      EXPECT_EQ(handed->url()->host(), "127.0.0.1") << "only the origin's requests are signed: " << c.name;
    }
  }
}

// A background session may end with a 403 from a URL other than the one the
// fetcher asked for: the fetch is sent again there as a retry, and the
// credential goes along only to the same scheme, host and port. The 403 comes
// from a real task of a session of the test's own, handed to a fetcher that
// began on a background session but waits in its service.
TEST(FetcherNetwork, A403OnABackgroundSessionIsResentWithAuthorizationOnlyToTheSameOrigin) {
  LoopbackServer server;
  server.route("/moved", Response::text(403, "no"));
  auto session = platform::URLSession::sessionWithConfiguration(
      *platform::URLSessionConfiguration::ephemeralSessionConfiguration(), nullptr,
      platform::OperationQueue::create("fetcher.network.403"));
  auto finished403 = [&](const std::string& url) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto task = session->dataTaskWithRequest(*platform::URLRequest::create(platform::URL::parse(url)),
                                             [done](platform::BytesRef, auto, platform::ErrorRef) { *done = true; });
    task->resume();
    EXPECT_TRUE(spinUntil([&] { return done->load(); })) << url;
    return task;
  };
  struct Case {
    std::string request, responseURL;
    bool keepsAuthorization;
  } cases[] = {
      {server.url("/path"), server.url("/moved"), true},
      {server.url("/path"), server.localhostURL("/moved"), false},
      {"http://127.0.0.1:9/path", server.url("/moved"), false},
      {"https" + server.url("/path").substr(4), server.url("/moved"), false},
  };
  for (const auto& c : cases) {
    auto service = std::make_shared<StubService>();
    service->admit = false;
    auto clock = std::make_shared<ManualTimeSource>();
    auto fetcher = fetcherFor(c.request, clock);
    fetcher->setService(service);
    fetcher->setAllowLocalhostRequest(true);
    fetcher->setUseBackgroundSession(true);
    fetcher->setRequestValue("Bearer one", "Authorization");
    fetcher->beginFetchWithCompletionHandler([](platform::BytesRef, platform::ErrorRef) {});
    ASSERT_TRUE(fetcher->isUsingBackgroundSession());

    fetcher->didCompleteWithError(nullptr, finished403(c.responseURL), nullptr);
    auto resent = fetcher->request();
    ASSERT_TRUE(resent && resent->url()) << c.request;
    EXPECT_EQ(resent->url()->absoluteString(), c.responseURL);
    EXPECT_EQ(resent->valueForHTTPHeaderField("Authorization").has_value(), c.keepsAuthorization)
        << c.request << " -> " << c.responseURL;
    EXPECT_TRUE(spinUntil([&] { return clock->pendingTimer() != nullptr; }))
        << "the re-send is a retry whatever the retry settings: " << c.request;
    fetcher->stopFetching();
  }
  session->invalidateAndCancel();
}

// What the redirect target receives: 303 asks for a GET without the body
// (a HEAD stays a HEAD), 307 and 308 keep method and body, and so do 301 and
// 302 in the fetcher.
TEST(FetcherNetwork, RedirectMethodAndBodyByStatus) {
  auto server = tlsServer();
  for (int status : {301, 302, 303, 307, 308}) {
    server->route("/from" + std::to_string(status), Response::redirect(status, "/target"));
  }
  server->route("/target", Response::text(200, "ok"));
  struct Case {
    int status;
    const char* method;
    const char* expectedMethod;
    bool keepsBody;
  } cases[] = {
      {303, "POST", "GET", false}, {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", false},
      {307, "POST", "POST", true}, {308, "PUT", "PUT", true},   {301, "POST", "POST", true},
      {302, "PUT", "PUT", true},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.status) + " " + c.method;
    const std::string url = server->url("/from" + std::to_string(c.status));
    auto fetcher = fetcherFor(url);
    auto request = platform::URLRequest::create(platform::URL::parse(url));
    request->setHTTPMethod(c.method);
    if (std::string(c.method) != "HEAD") {
      request->setValue("text/plain", "Content-Type");
      fetcher->setBodyData(std::make_shared<const platform::Bytes>(5, 'b'));
    }
    fetcher->setRequest(request);
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall()) << name;
    EXPECT_FALSE(completion.error) << name;
    auto requests = server->requests();
    ASSERT_FALSE(requests.empty()) << name;
    const auto& landed = requests.back();
    EXPECT_EQ(landed.path, "/target") << name;
    EXPECT_EQ(landed.method, c.expectedMethod) << name;
    EXPECT_EQ(landed.body, c.keepsBody ? "bbbbb" : "") << name;
    EXPECT_EQ(landed.header("Content-Type").has_value(), c.keepsBody) << name;
    EXPECT_EQ(fetcher->request()->httpMethod(), c.expectedMethod) << "the request as redirected, which a retry sends: " << name;
  }
}

TEST(FetcherNetwork, RedirectAnsweredByTheClientBlock) {
  auto server = tlsServer();
  server->route("/a", Response::redirect(301, "/b"));
  server->route("/b", Response::text(200, "b"));
  server->route("/c", Response::text(200, "c"));
  auto fetcher = fetcherFor(server->url("/a"));
  fetcher->setWillRedirectBlock([&](const auto&, const auto& proposed, auto answer) {
    EXPECT_EQ(proposed->url()->path(), "/b");
    auto chosen = proposed->copy();
    chosen->setURL(platform::URL::parse(server->url("/c")));
    answer(chosen);
  });
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_EQ(text(completion.data), "c");
}

TEST(FetcherRetry, BackOffDoublesFromTheMinimumUntilTheMaximumThenReports) {
  auto server = tlsServer();
  server->route("/busy", Response::text(503, "busy"));
  auto clock = std::make_shared<ManualTimeSource>();
  auto fetcher = fetcherFor(server->url("/busy"), clock);
  fetcher->setRetryEnabled(true);
  fetcher->setMinRetryInterval(1.5);
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  auto intervals = runFiringRetries(*clock, completion);
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_EQ(intervals, (std::vector<double>{1.5, 3, 6, 12, 24, 48}));
  ASSERT_TRUE(completion.error);
  EXPECT_TRUE(completion.error->is(kPKFSessionFetcherStatusDomain, 503));
  EXPECT_EQ(completion.error->userInfoValue(kPKFSessionFetcherNumberOfRetriesDoneKey).intValue(), 6);
  EXPECT_DOUBLE_EQ(completion.error->userInfoValue(kPKFSessionFetcherElapsedIntervalWithRetriesKey).doubleValue(),
                   94.5);
  EXPECT_EQ(server->requestCount(), 7u);
}

TEST(FetcherRetry, TheElapsedLimitEndsRetriesEarlyAlsoWithRetryAfter) {
  auto server = tlsServer();
  server->route("/busy", Response::text(503, "busy"));
  server->route("/busy-after", Response::unavailable("5"));
  for (const char* path : {"/busy", "/busy-after"}) {
    auto clock = std::make_shared<ManualTimeSource>();
    auto fetcher = fetcherFor(server->url(path), clock);
    fetcher->setRetryEnabled(true);
    fetcher->setMinRetryInterval(1.5);
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    auto intervals = runFiringRetries(*clock, completion, [&](int round) {
      if (round == 1) clock->advance(200);  // past 3 x 60 s since the first request
    });
    ASSERT_TRUE(completion.waitForCall()) << path;
    EXPECT_EQ(intervals.size(), 2u) << path;
    EXPECT_EQ(completion.error->userInfoValue(kPKFSessionFetcherNumberOfRetriesDoneKey).intValue(), 2) << path;
  }
}

TEST(FetcherRetry, WhichFailuresAreRetried) {
  auto server = tlsServer();
  server->route("/error500", Response::text(500, "no"));
  std::atomic<int> dropHits{0}, slowHits{0};
  server->route("/drop-once", [&](const RecordedRequest&) {
    Response r = Response::text(200, std::string(3000, 'd'));
    if (++dropHits == 1) r.dropAfterBytes = 300;
    return r;
  });
  server->route("/slow-once", [&](const RecordedRequest&) {
    Response r = Response::text(200, "fast now");
    if (++slowHits == 1) r.delaySeconds = 3;
    return r;
  });
  struct Case {
    const char* path;
    std::size_t retries;
    bool succeeds;
  } cases[] = {{"/error500", 0, false}, {"/drop-once", 1, true}, {"/slow-once", 1, true}};
  for (const auto& c : cases) {
    auto clock = std::make_shared<ManualTimeSource>();
    auto fetcher = fetcherFor(server->url(c.path), clock);
    auto request = fetcher->request()->copy();
    request->setTimeoutInterval(0.5);  // -1001 for the held answer
    fetcher->setRequest(request);
    fetcher->setRetryEnabled(true);
    fetcher->setMinRetryInterval(1.0);
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    auto intervals = runFiringRetries(*clock, completion);
    ASSERT_TRUE(completion.waitForCall()) << c.path;
    EXPECT_EQ(intervals.size(), c.retries) << c.path;
    EXPECT_EQ(!completion.error, c.succeeds) << c.path;
  }
}

TEST(FetcherRetry, RetryAfterAsSecondsAndAsDateWithinTheLimits) {
  const std::string inSevenSeconds =
      platform::formatHTTPDate(platform::Date{ManualTimeSource().now().secondsSince1970 + 7});
  struct Case {
    std::string header;
    double expected;
  } cases[] = {{"5", 5}, {"120", 60}, {inSevenSeconds, 7}, {"0", 1.0}};
  for (const auto& c : cases) {
    auto clock = std::make_shared<ManualTimeSource>();
    auto server = tlsServer();
    std::atomic<int> hits{0};
    server->route("/later", [&](const RecordedRequest&) {
      return ++hits == 1 ? Response::unavailable(c.header) : Response::text(200, "now");
    });
    auto fetcher = fetcherFor(server->url("/later"), clock);
    fetcher->setRetryEnabled(true);
    fetcher->setMinRetryInterval(1.0);
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    auto intervals = runFiringRetries(*clock, completion);
    ASSERT_TRUE(completion.waitForCall()) << c.header;
    EXPECT_EQ(intervals, std::vector<double>{c.expected}) << c.header;
    EXPECT_FALSE(completion.error) << c.header;
  }
}

TEST(FetcherRetry, TheRetryTimerFiresDuringAModalRun) {
  auto server = tlsServer();
  std::atomic<int> hits{0};
  server->route("/once", [&](const RecordedRequest&) {
    return ++hits == 1 ? Response::text(503, "busy") : Response::text(200, "done");
  });
  auto fetcher = fetcherFor(server->url("/once"));  // the run loop's own timers
  fetcher->setRetryEnabled(true);
  fetcher->setMinRetryInterval(0.05);
  Completion completion;
  auto handler = completion.handler();
  fetcher->beginFetchWithCompletionHandler([handler](platform::BytesRef data, platform::ErrorRef error) {
    handler(data, error);
    platform::DispatchQueue::main()->async([] { platform::RunLoop::main().stopModal(1); });
  });
  platform::DispatchQueue::main()->asyncAfter(5, [] { platform::RunLoop::main().stopModal(0); });
  EXPECT_EQ(platform::RunLoop::main().runModal(), 1) << "the fetch finished inside the modal run";
  EXPECT_EQ(completion.count(), 1);
  EXPECT_FALSE(completion.error);
  EXPECT_EQ(hits, 2);
}

TEST(FetcherRetry, AStopDuringTheDelayCancelsTheTimerAndReportsNothing) {
  auto server = tlsServer();
  server->route("/busy", Response::text(503, "busy"));
  auto clock = std::make_shared<ManualTimeSource>();
  auto fetcher = fetcherFor(server->url("/busy"), clock);
  fetcher->setRetryEnabled(true);
  int delayStopped = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kPKFSessionFetcherRetryDelayStoppedNotification, fetcher, nullptr,
      [&](const platform::Notification&) { ++delayStopped; });
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  std::shared_ptr<ManualTimeSource::Timer> timer;
  ASSERT_TRUE(spinUntil([&] { return (timer = clock->pendingTimer()) != nullptr; }));
  fetcher->stopFetching();
  EXPECT_FALSE(timer->valid);
  EXPECT_EQ(delayStopped, 1);
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_FALSE(spinUntil([&] { return completion.count() > 0; }, 0.3));
  EXPECT_EQ(server->requestCount(), 1u);
}

TEST(FetcherAuthorization, A401IsRetriedOnceWithARefreshedTokenThenReported) {
  auto server = tlsServer();
  server->route("/guarded", Response::unauthorized());
  auto clock = std::make_shared<ManualTimeSource>();
  auto auth = makeAuthorizer();
  auth->canPrime = true;
  auto fetcher = fetcherFor(server->url("/guarded"), clock);
  fetcher->setAuthorizer(auth);  // retry stays off
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  auto intervals = runFiringRetries(*clock, completion);
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_EQ(intervals.size(), 1u);
  EXPECT_EQ(auth->primeCalls, 1);
  ASSERT_TRUE(completion.error);
  EXPECT_TRUE(completion.error->is(kPKFSessionFetcherStatusDomain, 401));
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer one");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer two") << "signed afresh after the refresh";
}

TEST(FetcherDownload, AFailedStatusKeepsThePreviousFileASuccessReplacesIt) {
  auto server = tlsServer();
  server->route("/gone", Response::text(404, "missing body"));
  server->route("/fresh", Response::text(200, "new contents"));
  auto folder = *platform::files::makeTemporaryDirectory("fetcher-download");
  const std::string destination = folder + "/sub/file.bin";
  ASSERT_TRUE(platform::files::createDirectories(folder + "/sub").ok());
  ASSERT_TRUE(platform::files::writeFile(destination, "old contents").ok());

  auto failing = fetcherFor(server->url("/gone"));
  failing->setDestinationFileURL(platform::URL::fileURL(destination));
  Completion failed;
  failing->beginFetchWithCompletionHandler(failed.handler());
  ASSERT_TRUE(failed.waitForCall());
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->is(kPKFSessionFetcherStatusDomain, 404));
  EXPECT_EQ(text(failed.error->userInfoValue(kPKFSessionFetcherStatusDataKey).bytes()), "missing body");
  auto kept = platform::files::readFile(destination);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(std::string(kept->begin(), kept->end()), "old contents");

  auto succeeding = fetcherFor(server->url("/fresh"));
  succeeding->setDestinationFileURL(platform::URL::fileURL(destination));
  Completion done;
  succeeding->beginFetchWithCompletionHandler(done.handler());
  ASSERT_TRUE(done.waitForCall());
  EXPECT_FALSE(done.error);
  EXPECT_FALSE(done.data) << "the body went to the file";
  auto replaced = platform::files::readFile(destination);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(std::string(replaced->begin(), replaced->end()), "new contents");
  (void)platform::files::removeItem(folder);
}

// Every answer reported as a failure leaves the destination's previous bytes,
// whether it came over the network or from a test block.
TEST(FetcherDownload, OnlyAnAnswerReportedAsSuccessReplacesTheDestination) {
  auto server = tlsServer();
  Response notModified;
  notModified.status = 304;
  server->route("/not-modified", notModified);
  Response moved = Response::redirect(302, "/elsewhere");
  moved.body = "redirecting";
  server->route("/moved", moved);
  server->route("/elsewhere", Response::text(200, "elsewhere"));
  auto answer = [](int status, const char* body, platform::ErrorRef error) -> PKFSessionFetcherTestBlock {
    return [=](const std::shared_ptr<PKFSessionFetcher>& fetcher, PKFSessionFetcherTestResponse respond) {
      auto response = platform::HTTPURLResponse::create(*fetcher->request()->url(), status, "HTTP/1.1", {});
      respond(response, std::make_shared<const platform::Bytes>(body, body + std::strlen(body)), error);
    };
  };
  struct Case {
    const char* name;
    std::string url;
    PKFSessionFetcherTestBlock testBlock;  // none: over the network
    bool refuseRedirect;
    const char* domain;
    std::int64_t code;
  } cases[] = {
      {"304 over the network", server->url("/not-modified"), nullptr, false, kPKFSessionFetcherStatusDomain, 304},
      {"refused redirect", server->url("/moved"), nullptr, true, kPKFSessionFetcherStatusDomain, 302},
      {"test block: 304 with a body", "https://example.com/a", answer(304, "cached", nullptr),
       false, kPKFSessionFetcherStatusDomain, 304},
      {"test block: 200 with an error", "https://example.com/b", answer(200, "partial", platform::Error::make("answer", 7)),
       false, "answer", 7},
  };
  auto folder = *platform::files::makeTemporaryDirectory("fetcher-download-failures");
  for (const auto& c : cases) {
    const std::string destination = folder + "/file.bin";
    ASSERT_TRUE(platform::files::writeFile(destination, "old contents").ok());
    auto fetcher = fetcherFor(c.url);
    fetcher->setDestinationFileURL(platform::URL::fileURL(destination));
    if (c.testBlock) fetcher->setTestBlock(c.testBlock);
    if (c.refuseRedirect) fetcher->setWillRedirectBlock([](auto, auto, auto answer) { answer(nullptr); });
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall()) << c.name;
    ASSERT_TRUE(completion.error) << c.name;
    EXPECT_TRUE(completion.error->is(c.domain, c.code)) << c.name << ": " << completion.error->description();
    auto kept = platform::files::readFile(destination);
    ASSERT_TRUE(kept.ok()) << c.name;
    EXPECT_EQ(std::string(kept->begin(), kept->end()), "old contents") << c.name;
  }
  (void)platform::files::removeItem(folder);
}

TEST(FetcherDownload, ErrorBodiesAreKeptUpTo20000Bytes) {
  auto server = tlsServer();
  server->route("/small", Response::text(404, std::string(1000, 'e')));
  server->route("/large", Response::text(404, std::string(25000, 'e')));
  auto folder = *platform::files::makeTemporaryDirectory("fetcher-errors");
  for (auto [path, kept] : {std::pair{"/small", true}, std::pair{"/large", false}}) {
    platform::log::Recorder log;
    auto fetcher = fetcherFor(server->url(path));
    fetcher->setDestinationFileURL(platform::URL::fileURL(folder + path));
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall()) << path;
    ASSERT_TRUE(completion.error) << path;
    auto data = completion.error->userInfoValue(kPKFSessionFetcherStatusDataKey).bytes();
    EXPECT_EQ(static_cast<bool>(data), kept) << path;
    if (kept) {
      EXPECT_EQ(data->size(), 1000u);
    } else {
      EXPECT_TRUE(log.contains("not passed to userInfo due to size 25000")) << path;
    }
    EXPECT_FALSE(platform::files::exists(folder + path)) << "no file for a failed status";
  }
  (void)platform::files::removeItem(folder);
}

TEST(FetcherCallbacks, WaitingTimesOutOnARunningTaskAndSucceedsOnceItEnds) {
  auto server = tlsServer();
  Response held = Response::text(200, "late");
  held.holdKey = "hold";
  server->route("/held", held);
  auto fetcher = fetcherFor(server->url("/held"));
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(server->waitUntilHeld("hold", 60));
  platform::log::Recorder log;
  EXPECT_FALSE(fetcher->waitForCompletionWithTimeout(0));
  EXPECT_TRUE(log.contains("PKFSessionFetcher waitForCompletionWithTimeout:0.0 expired -- taskInProgress "));
  server->release("hold");
  EXPECT_TRUE(fetcher->waitForCompletionWithTimeout(60));
  EXPECT_EQ(completion.count(), 1);
}

TEST(FetcherCallbacks, ProgressAndDataCallbacksStopAfterTheClientStops) {
  auto server = tlsServer();
  Response slow = Response::text(200, std::string(200000, 's'));
  slow.trickleBytes = 20000;
  slow.trickleIntervalSeconds = 0.05;
  server->route("/slow", slow);
  auto fetcher = fetcherFor(server->url("/slow"));
  auto callbacks = platform::DispatchQueue::createSerial("progress.callbacks");
  fetcher->setCallbackQueue(callbacks);
  std::atomic<int> chunks{0};
  fetcher->setAccumulateDataBlock([&](platform::BytesRef data) {
    if (data) ++chunks;
  });
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(spinUntil([&] { return chunks > 0; }));
  fetcher->stopFetching();
  callbacks->sync([] {});  // a callback that passed its test before the stop has now run
  const int seen = chunks;
  EXPECT_FALSE(spinUntil([&] { return completion.count() > 0; }, 0.5));
  EXPECT_EQ(chunks, seen) << "no data callback after the stop";
}

TEST(FetcherCallbacks, StartAndStopNotificationsAlternateOnTheMainThread) {
  auto server = tlsServer();
  server->route("/ok", Response::text(200, "ok"));
  std::vector<std::string> seen;
  bool offMain = false;
  auto observe = [&](const platform::Notification& n) {
    if (!platform::DispatchQueue::isMainThread()) offMain = true;
    seen.push_back(n.name);
  };
  auto fetcher = fetcherFor(server->url("/ok"));
  auto refused = fetcherFor(server->url("/ok").replace(0, 5, "http"));  // fails to begin
  auto& center = platform::NotificationCenter::defaultCenter();
  std::vector<platform::NotificationCenter::ObserverToken> tokens;
  for (auto* f : {&fetcher, &refused}) {
    tokens.push_back(center.addObserver(kPKFSessionFetcherStartedNotification, *f, nullptr, observe));
    tokens.push_back(center.addObserver(kPKFSessionFetcherStoppedNotification, *f, nullptr, observe));
  }
  Completion completion, refusal;
  refused->beginFetchWithCompletionHandler(refusal.handler());
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  ASSERT_TRUE(refusal.waitForCall());
  ASSERT_TRUE(spinUntil([&] { return seen.size() >= 2; }));
  spinUntil([] { return false; }, 0.05);
  for (auto token : tokens) center.removeObserver(token);
  EXPECT_EQ(seen, (std::vector<std::string>{kPKFSessionFetcherStartedNotification,
                                            kPKFSessionFetcherStoppedNotification}));
  EXPECT_FALSE(offMain);
}

// The fetcher lets go of its callbacks as it finishes, on the session's
// queue, while its progress reports may still wait on the callback queue.
// Here the callback queue is held until the fetch has finished: the caller
// must still hear of the whole body, before the completion.
TEST(FetcherNetwork, SendProgressReportsTheWholeBodyBeforeTheCompletion) {
  auto server = tlsServer();
  server->route("/upload", [](const RecordedRequest& r) { return Response::text(200, std::to_string(r.body.size())); });
  auto fetcher = fetcherFor(server->url("/upload"));
  fetcher->setBodyData(std::make_shared<const platform::Bytes>(300000, 'u'));
  auto callbacks = platform::DispatchQueue::createSerial("send.progress.callbacks");
  fetcher->setCallbackQueue(callbacks);
  std::int64_t lastTotal = 0, expected = 0, totalAtCompletion = 0;  // on the callback queue only
  fetcher->setSendProgressBlock([&](std::int64_t, std::int64_t total, std::int64_t expectedTotal) {
    lastTotal = total;
    expected = expectedTotal;
  });

  fetcher_test::QueueGate gate;
  gate.hold(callbacks);
  auto& center = platform::NotificationCenter::defaultCenter();
  auto stopped = center.addObserver(kPKFSessionFetcherStoppedNotification, fetcher, nullptr, [&](const auto&) {
    gate.openOnMainQueue();  // posted as the fetch finishes: opened once that has run to its end
  });
  Completion completion;
  auto recordCompletion = completion.handler();
  fetcher->beginFetchWithCompletionHandler([&](platform::BytesRef data, platform::ErrorRef error) {
    totalAtCompletion = lastTotal;
    recordCompletion(std::move(data), std::move(error));
  });
  ASSERT_TRUE(completion.waitForCall());
  center.removeObserver(stopped);
  EXPECT_EQ(text(completion.data), "300000");
  EXPECT_EQ(totalAtCompletion, 300000);
  EXPECT_EQ(expected, 300000);
  EXPECT_EQ(server->requests()[0].method, "POST") << "a GET with a body goes out as a POST";
}

TEST(FetcherDownload, AStoppedDownloadHandsOverResumeBytesThatContinueIt) {
  auto server = tlsServer();
  const std::string body(400000, 'r');
  server->route("/big", [&](const RecordedRequest& r) {
    auto range = r.header("Range");
    if (range && range->starts_with("bytes=")) {
      const std::size_t from = std::stoul(range->substr(6));
      Response partial = Response::text(206, body.substr(from), "application/octet-stream");
      partial.header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                                          std::to_string(body.size()));
      partial.header("ETag", "\"v1\"");
      return partial;
    }
    Response whole = Response::text(200, body, "application/octet-stream");
    whole.header("ETag", "\"v1\"");
    whole.trickleBytes = 50000;
    whole.trickleIntervalSeconds = 0.05;
    return whole;
  });
  auto folder = *platform::files::makeTemporaryDirectory("fetcher-resume");
  const std::string destination = folder + "/big.bin";

  auto first = fetcherFor(server->url("/big"));
  first->setDestinationFileURL(platform::URL::fileURL(destination));
  std::atomic<std::int64_t> written{0};
  first->setDownloadProgressBlock([&](std::int64_t, std::int64_t total, std::int64_t) { written = total; });
  std::mutex mutex;
  std::optional<platform::BytesRef> resumeBytes;
  first->setResumeDataBlock([&](platform::BytesRef bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    resumeBytes = bytes;
  });
  Completion stopped;
  first->beginFetchWithCompletionHandler(stopped.handler());
  ASSERT_TRUE(spinUntil([&] { return written > 0; }));
  first->stopFetching();
  ASSERT_TRUE(spinUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return resumeBytes.has_value();
  }));
  EXPECT_EQ(stopped.count(), 0) << "no completion after the stop";
  platform::BytesRef bytes;
  {
    std::lock_guard<std::mutex> lock(mutex);
    bytes = *resumeBytes;
  }
  ASSERT_TRUE(bytes) << "resume bytes arrive even though the fetch was stopped";

  auto resumed = PKFSessionFetcher::fetcherWithDownloadResumeData(*bytes);
  resumed->setCallbackQueue(platform::DispatchQueue::createSerial("resume.callbacks"));
  resumed->setConfigurationBlock(trustLoopbackCA);
  resumed->setDestinationFileURL(platform::URL::fileURL(destination));
  Completion done;
  resumed->beginFetchWithCompletionHandler(done.handler());
  ASSERT_TRUE(done.waitForCall());
  EXPECT_FALSE(done.error) << done.error->description();
  auto file = platform::files::readFile(destination);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->size(), body.size());
  (void)platform::files::removeItem(folder);
}

}  // namespace
