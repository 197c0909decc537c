// Fetcher service scheduling: the per-host limit, promotion by priority,
// host keys, stop-all, settings copied onto fetchers and the authorizer
// hand-over.

#include <gtest/gtest.h>

#include <thread>

#include "platform/log.h"
#include "platform/url_session/HTTPURLResponse.h"
#include "service_fixtures.h"

namespace {

using namespace service_test;

// Runs the main queue until what was queued on it (and what that queued in
// turn, two hops deep) has run.
void drainMainQueue() {
  // The main queue runs blocks in order, so once the marker has run, everything queued before it
  // has run too. Blocks which that work queued in turn land behind the marker and are caught by
  // the next pass: pass 1 runs the queued work, pass 2 what it queued, pass 3 what that queued.
  for (int hop = 0; hop < 3; ++hop) {
    // The flag is shared with the block because a time-out returns from this function while the
    // block may still be queued.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    platform::DispatchQueue::main()->async([ran] { *ran = true; });
    // A fatal assertion in a helper leaves the helper alone; the calling test carries on.
    ASSERT_TRUE(fetcher_test::spinUntil([&] { return ran->load(); }));
  }
}

// An error that counts as worth another attempt: the stop test below waits for a retry timer after
// a fetch was answered with it.
platform::ErrorRef busyError() { return platform::Error::make(kPKFSessionFetcherStatusDomain, 503); }

// A fetcher of `service` on example.com whose session events run on the main
// queue and whose test block counts its calls and keeps each answer callback.
struct ScriptedFetch {
  std::shared_ptr<PKFSessionFetcher> fetcher;
  // Counter, mutex and held callback live behind shared pointers, and the test block captures
  // copies of these. The block therefore stays valid if it runs or is destroyed after this struct
  // has gone.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<PKFSessionFetcherTestResponse> pending = std::make_shared<PKFSessionFetcherTestResponse>();

  ScriptedFetch(const std::shared_ptr<PKFSessionFetcherService>& service, const std::string& path, bool answerAtOnce,
                platform::ErrorRef error) {
    fetcher = service->fetcherWithURLString("https://example.com" + path);
    // Having the session events on the main queue is what lets drainMainQueue() wait for them, and
    // what keeps queued work from running until the test itself runs that queue.
    fetcher->setSessionDelegateQueue(nullptr);
    // The answer is fixed when the fetch is scripted: with an error the response has status 503,
    // without one 200. The call is counted before the answer, so a held call is counted as well.
    fetcher->setTestBlock([calls = calls, mutex = mutex, pending = pending, answerAtOnce, error](
                              const std::shared_ptr<PKFSessionFetcher>&, PKFSessionFetcherTestResponse respond) {
      ++*calls;
      auto response = platform::HTTPURLResponse::create(*platform::URL::parse("https://example.com/"),
                                                        error ? 503 : 200, "HTTP/1.1", {});
      if (answerAtOnce) {
        respond(response, nullptr, error);
        return;
      }
      // The stored callback ignores its three arguments and gives the answer prepared here, which
      // is why answerHeld() can pass nulls. One callback is kept: a second held call would replace
      // the first.
      std::lock_guard<std::mutex> hold(*mutex);
      *pending = [respond, response, error](auto, auto, auto) { respond(response, nullptr, error); };
    });
  }
  // Gives the held answer at most once, since the callback is taken out as it is read. Returns
  // false when nothing was held, so a test can tell that its late answer was really delivered.
  bool answerHeld() {
    PKFSessionFetcherTestResponse respond;
    {
      std::lock_guard<std::mutex> hold(*mutex);
      respond = std::exchange(*pending, nullptr);
    }
    // Called after the lock is released. If the answer led to another call of the test block on
    // this thread, that call would lock the same non-recursive mutex.
    if (respond) respond(nullptr, nullptr, nullptr);
    return static_cast<bool>(respond);
  }
  bool isHolding() {
    std::lock_guard<std::mutex> hold(*mutex);
    return static_cast<bool>(*pending);
  }
};

// With one place per host, the next fetch to the host begins at once and completes.
void expectThePlaceIsFree(const std::shared_ptr<PKFSessionFetcherService>& service, const std::string& name) {
  // Relies on a limit of one per host and on the earlier fetch having used example.com, the host
  // of a ScriptedFetch. Places are counted per host, so a lost place on another host would go
  // unnoticed here.
  EXPECT_EQ(service->numberOfFetchers(), 0u) << name;
  ScriptedFetch next(service, "/next", true, nullptr);
  Completion completion;
  next.fetcher->beginFetchWithCompletionHandler(completion.handler());
  // Checking for the wait first turns a lost place into a prompt failure. Otherwise the test would
  // sit waiting for a completion that cannot come. The stop then takes the waiting fetcher back
  // out of the service.
  if (service->isDelayingFetcher(next.fetcher)) {
    ADD_FAILURE() << "the next fetch waits for a place that is never freed: " << name;
    next.fetcher->stopFetching();
    return;
  }
  EXPECT_TRUE(completion.waitForCall()) << name;
}

std::vector<std::string> paths(const LoopbackServer& server) {
  std::vector<std::string> seen;
  // The target includes the query, which is how the tests tell apart requests to the same route.
  for (const auto& request : server.requests()) seen.push_back(request.target);
  return seen;
}

TEST(FetcherServiceScheduling, TenRunPerHostAndAStopPromotesTheWaitingOne) {
  auto server = holdingServer();
  auto service = loopbackService();
  std::vector<std::shared_ptr<PKFSessionFetcher>> fetchers;
  std::vector<std::unique_ptr<Completion>> completions;
  // Eleven begins against a limit of ten, which is the default since no limit is set here: indexes
  // 0 to 9 run and index 10 waits. The answers are held, so no fetch can finish and shift the
  // counts while they are read.
  for (int i = 0; i < 11; ++i) {
    fetchers.push_back(service->fetcherWithURLString(server->url("/hold?n=" + std::to_string(i))));
    completions.push_back(std::make_unique<Completion>());
    fetchers.back()->beginFetchWithCompletionHandler(completions.back()->handler());
  }
  EXPECT_EQ(service->numberOfRunningFetchers(), 10u);
  EXPECT_EQ(service->numberOfDelayedFetchers(), 1u);
  EXPECT_TRUE(service->isDelayingFetcher(fetchers[10]));
  // All ten running requests must have arrived before the stop. The eleventh request is then
  // certain to be the promoted one and the last in the server's list.
  ASSERT_TRUE(server->waitForRequests(10, 60));
  // All ten share one session.
  ASSERT_TRUE(service->session());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(fetchers[i]->session(), service->session()) << i;

  fetchers[3]->stopFetching();
  // Read straight after the stop, without waiting: stopping removes the fetcher and promotes the
  // next within the call, so the count goes 10 - 1 + 1 = 10.
  EXPECT_EQ(service->numberOfRunningFetchers(), 10u);
  EXPECT_EQ(service->numberOfDelayedFetchers(), 0u);
  EXPECT_FALSE(service->isDelayingFetcher(fetchers[10]));
  ASSERT_TRUE(server->waitForRequests(11, 60));
  EXPECT_EQ(server->requests().back().target, "/hold?n=10");

  server->release("hold");
  EXPECT_TRUE(service->waitForCompletionOfAllFetchersWithTimeout(60));
  for (int i = 0; i < 11; ++i) {
    // Index 3 was stopped, and a stopped fetch does not call its handler, so waiting for it would
    // time out.
    if (i == 3) continue;
    EXPECT_TRUE(completions[i]->waitForCall()) << i;
  }
  EXPECT_EQ(completions[3]->count(), 0);
  // With nothing issued the result itself tests false; it is not an empty list.
  EXPECT_FALSE(service->issuedFetchers());
}

TEST(FetcherServiceScheduling, PromotionByPriorityWithTiesInArrivalOrder) {
  auto server = holdingServer();
  auto service = loopbackService();
  service->setMaxRunningFetchersPerHost(1);
  auto first = service->fetcherWithURLString(server->url("/hold?first"));
  first->beginFetchWithCompletionHandler(nullptr);
  std::vector<std::shared_ptr<PKFSessionFetcher>> waiting;
  // The lower number goes first. Once "first" stops, m1a and m1b tie at -1 and m1a wins because it
  // began earlier; m1b follows, and p5 comes last although it was the first to wait.
  for (const auto& [name, priority] : std::vector<std::pair<std::string, int>>{{"p5", 5}, {"m1a", -1}, {"m1b", -1}}) {
    waiting.push_back(service->fetcherWithURLString(server->url("/hold?" + name)));
    // Set before the begin, so the fetcher already has its priority when it joins the waiting
    // ones.
    waiting.back()->setServicePriority(priority);
    waiting.back()->beginFetchWithCompletionHandler(nullptr);
  }
  EXPECT_EQ(service->numberOfDelayedFetchers(), 3u);
  ASSERT_TRUE(server->waitForRequests(1, 60));
  // Each stop frees the one place for the next pick.
  first->stopFetching();
  // Waiting for the promoted request before the next stop makes the server's list reflect the
  // order of promotion, not a race between connections.
  ASSERT_TRUE(server->waitForRequests(2, 60));
  waiting[1]->stopFetching();
  ASSERT_TRUE(server->waitForRequests(3, 60));
  waiting[2]->stopFetching();
  ASSERT_TRUE(server->waitForRequests(4, 60));
  EXPECT_EQ(paths(*server), (std::vector<std::string>{"/hold?first", "/hold?m1a", "/hold?m1b", "/hold?p5"}));
  waiting[0]->stopFetching();
  EXPECT_EQ(service->numberOfFetchers(), 0u);
}

TEST(FetcherServiceScheduling, LimitChangedToZeroStartsTheWaitingFetchers) {
  auto server = holdingServer();
  auto service = loopbackService();
  service->setMaxRunningFetchersPerHost(1);
  std::vector<std::shared_ptr<PKFSessionFetcher>> fetchers;
  for (int i = 0; i < 3; ++i) {
    fetchers.push_back(service->fetcherWithURLString(server->url("/hold?z" + std::to_string(i))));
    fetchers.back()->beginFetchWithCompletionHandler(nullptr);
  }
  EXPECT_EQ(service->numberOfDelayedFetchers(), 2u);
  // Zero means no limit, not zero places. The setter starts the waiting fetchers itself, as the
  // counts are checked directly after it with no other event in between.
  service->setMaxRunningFetchersPerHost(0);
  EXPECT_EQ(service->numberOfDelayedFetchers(), 0u);
  EXPECT_EQ(service->numberOfRunningFetchers(), 3u);
  EXPECT_TRUE(server->waitForRequests(3, 60));
  // The answers on this route are still held, so the three fetches would not end by themselves.
  service->stopAllFetchers();
}

TEST(FetcherServiceScheduling, HostKeys) {
  auto service = PKFSessionFetcherService::create();
  struct Case {
    std::string url;
    std::optional<std::string> key;  // none: not scheduled
  };
  // The key is the host as written: letter case is kept, so Example.com and example.com are
  // scheduled apart, while scheme and port are dropped, so the two h.example URLs share one key. A
  // file URL goes under "localhost". The data and about URLs get no key.
  const std::vector<Case> cases = {
      {"https://Example.com/a", "Example.com"}, {"https://example.com/b", "example.com"},
      {"http://h.example:8080/x", "h.example"}, {"https://h.example:8443/y", "h.example"},
      {"file:///tmp/x", "localhost"},           {"data:,abc", std::nullopt},
      {"about:blank", std::nullopt},
  };
  // Has to exist before the loop, because the admissions in it write the messages checked below.
  platform::log::Recorder log;
  std::vector<std::shared_ptr<PKFSessionFetcher>> admitted;
  for (const auto& c : cases) {
    auto fetcher = service->fetcherWithURLString(c.url);
    ASSERT_TRUE(fetcher) << c.url;
    // Admission is requested directly and no fetch is begun, so the test needs no network. An
    // admitted fetcher with a key counts as running from here until fetcherDidStop(). The two
    // without a key are admitted as well.
    EXPECT_TRUE(service->fetcherShouldBeginFetching(fetcher)) << c.url;
    EXPECT_EQ(fetcher->serviceHost(), c.key) << c.url;
    admitted.push_back(fetcher);
  }
  auto running = service->runningFetchersByHost();
  // Five fetchers under four keys: Example.com, example.com, h.example with two, and localhost.
  ASSERT_EQ(running.size(), 4u);
  EXPECT_EQ(running["h.example"].size(), 2u);
  EXPECT_EQ(running["localhost"].size(), 1u);
  // Logged for the URL without a host, not for the data URL.
  const std::string text = log.text();
  const auto first = text.find("lacks host");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("lacks host", first + 1), std::string::npos);

  // Asked again for a running fetcher: true, listed once.
  EXPECT_TRUE(service->fetcherShouldBeginFetching(admitted[0]));
  EXPECT_TRUE(log.contains("was already running"));
  // Seven were admitted but five are listed: those without a key are left out, and asking again
  // for the first one added no second entry.
  EXPECT_EQ(service->numberOfRunningFetchers(), 5u);
  ASSERT_TRUE(service->issuedFetchersWithRequestURL(*platform::URL::parse("https://example.com/b")));
  EXPECT_EQ(service->issuedFetchersWithRequestURL(*platform::URL::parse("https://example.com/b"))->size(), 1u);
  EXPECT_FALSE(service->issuedFetchersWithRequestURL(*platform::URL::parse("https://example.com/none")));

  // These fetchers never began, so the test reports their stop itself. It does so for the unlisted
  // two as well, which the service must accept. Reporting the stop also clears the service host,
  // as the last check shows.
  for (const auto& fetcher : admitted) service->fetcherDidStop(fetcher);
  EXPECT_FALSE(service->issuedFetchers());
  for (const auto& fetcher : admitted) EXPECT_FALSE(fetcher->serviceHost());
}

TEST(FetcherServiceScheduling, StopAllStopsWaitingAndRunningAndRecordsTheDate) {
  auto server = holdingServer();
  auto service = loopbackService();
  service->setMaxRunningFetchersPerHost(2);
  std::vector<std::shared_ptr<PKFSessionFetcher>> fetchers;
  // One object serves all four fetches, so a count of 0 at the end covers every handler.
  Completion completion;
  for (int i = 0; i < 4; ++i) {
    fetchers.push_back(service->fetcherWithURLString(server->url("/hold?s" + std::to_string(i))));
    fetchers.back()->beginFetchWithCompletionHandler(completion.handler());
  }
  ASSERT_TRUE(server->waitForRequests(2, 60));
  EXPECT_FALSE(service->stoppedAllFetchersDate());
  // Two run and two wait. Stopping a single running fetcher promotes a waiting one, so stop-all
  // has to keep the waiting ones from taking the places it frees, or the server would see a third
  // request.
  service->stopAllFetchers();
  EXPECT_TRUE(service->stoppedAllFetchersDate());
  EXPECT_FALSE(service->issuedFetchers());
  for (const auto& fetcher : fetchers) EXPECT_FALSE(fetcher->isFetching());
  server->release("hold");
  // Gives a wrongly started request or a late handler call some time to show up before the counts
  // are read.
  platform::RunLoop::runCurrentFor(0.05);
  EXPECT_EQ(server->requestCount(), 2u);  // no waiting fetcher was started
  EXPECT_EQ(completion.count(), 0);
}

TEST(FetcherServiceScheduling, SettingsAreCopiedOntoNewFetchers) {
  auto service = PKFSessionFetcherService::create();
  auto queue = platform::DispatchQueue::createSerial("copied");
  service->setCallbackQueue(queue);
  service->setRetryEnabled(true);
  service->setMaxRetryInterval(42);
  service->setMinRetryInterval(3);
  service->setAllowedInsecureSchemes(std::vector<std::string>{"http"});
  service->setAllowLocalhostRequest(true);
  service->setProperties(platform::Dictionary{{"p", 1}});
  service->setUserAgent("Agent/1");
  auto fetcher = service->fetcherWithURLString("https://example.com/x");
  EXPECT_EQ(fetcher->callbackQueue(), queue);
  EXPECT_EQ(fetcher->sessionDelegateQueue(), service->sessionDelegateQueue());
  EXPECT_TRUE(fetcher->isRetryEnabled());
  EXPECT_EQ(fetcher->maxRetryInterval(), 42);  // set after switching retry on
  EXPECT_EQ(fetcher->minRetryInterval(), 3);
  EXPECT_EQ(fetcher->allowedInsecureSchemes(), (std::vector<std::string>{"http"}));
  EXPECT_TRUE(fetcher->allowLocalhostRequest());
  EXPECT_EQ(fetcher->propertyForKey("p").intValue(), 1);
  // service() returns a pointer to the protocol base, so the concrete service is cast to the same
  // base before the addresses are compared.
  EXPECT_EQ(fetcher->service().get(), static_cast<PKFSessionFetcherServiceProtocol*>(service.get()));
  EXPECT_EQ(fetcher->request()->valueForHTTPHeaderField("User-Agent"), "Agent/1");

  // A request with its own User-Agent keeps it; an empty service agent adds none.
  auto own = platform::URLRequest::create(platform::URL::parse("https://example.com/y"));
  own->setValue("Mine/2", "User-Agent");
  EXPECT_EQ(service->fetcherWithRequest(own)->request()->valueForHTTPHeaderField("User-Agent"), "Mine/2");
  service->setUserAgent(std::string());
  EXPECT_FALSE(service->fetcherWithURLString("https://example.com/z")->request()->valueForHTTPHeaderField("User-Agent"));
  // The default agent is the standard one.
  EXPECT_FALSE(PKFSessionFetcherService::create()->userAgent().value_or("").empty());
}

// An authorizer that records the service it is attached to.
class LinkedAuthorizer final : public PKFFetcherAuthorizationProtocol {
 public:
  // Never reports back, which is enough here: the test attaches this authorizer but begins no
  // fetch with it.
  void authorizeRequest(const std::shared_ptr<platform::URLRequest>&, const std::shared_ptr<platform::Object>&,
                        const std::string&) override {}
  void stopAuthorization() override {}
  void stopAuthorizationForRequest(const std::shared_ptr<const platform::URLRequest>&) override {}
  bool isAuthorizingRequest(const std::shared_ptr<const platform::URLRequest>&) override { return false; }
  bool isAuthorizedRequest(const platform::URLRequest&) override { return true; }
  std::optional<std::string> userEmail() override { return std::nullopt; }
  // Empty after a null was set and also once the service is gone, because the link does not keep
  // the service alive.
  std::shared_ptr<PKFSessionFetcherServiceProtocol> fetcherService() override { return service_.lock(); }
  void setFetcherService(const std::shared_ptr<PKFSessionFetcherServiceProtocol>& service) override {
    // Calls with null are counted too. The test therefore reads the count before it replaces the
    // authorizer, as clearing the link is one more call.
    ++setCalls;
    service_ = service;
  }
  bool implementsOperation(std::string_view name) const override {
    // The names are compared whole, so the setter's trailing colon is part of its name. Anything
    // else is left to the base class.
    return name == "fetcherService" || name == "setFetcherService:" ||
           PKFFetcherAuthorizationProtocol::implementsOperation(name);
  }
  int setCalls = 0;

 private:
  std::weak_ptr<PKFSessionFetcherServiceProtocol> service_;
};

TEST(FetcherServiceScheduling, AuthorizerAttachReplaceAndDetach) {
  auto service = PKFSessionFetcherService::create();
  auto other = PKFSessionFetcherService::create();
  auto first = std::make_shared<LinkedAuthorizer>();
  auto second = std::make_shared<LinkedAuthorizer>();

  service->setAuthorizer(first);
  EXPECT_EQ(first->fetcherService().get(), static_cast<PKFSessionFetcherServiceProtocol*>(service.get()));
  EXPECT_EQ(service->fetcherWithURLString("https://example.com/")->authorizer(), first);
  service->setAuthorizer(first);  // the same again: still attached, handed the service again
  EXPECT_EQ(first->setCalls, 2);
  EXPECT_TRUE(first->fetcherService());

  service->setAuthorizer(second);  // replaced: the old link to this service is cleared
  EXPECT_FALSE(first->fetcherService());
  EXPECT_EQ(second->fetcherService().get(), static_cast<PKFSessionFetcherServiceProtocol*>(service.get()));

  other->setAuthorizer(second);  // now attached to the other service
  // At this point both services have had the second authorizer set, but its link points to the
  // other one. Detaching must clear the link only when it leads to the service being detached
  // from; clearing it blindly would cut off the other service.
  service->setAuthorizer(nullptr);
  EXPECT_EQ(second->fetcherService().get(), static_cast<PKFSessionFetcherServiceProtocol*>(other.get()));
  EXPECT_FALSE(service->authorizer());
}

}  // namespace

namespace {

TEST(FetcherServiceScheduling, BackgroundFetchersNeverWaitAndHoldNoPlace) {
  auto service = PKFSessionFetcherService::create();
  service->setMaxRunningFetchersPerHost(1);
  auto plain = service->fetcherWithURLString("https://bg.example/plain");
  // Takes the one place for bg.example. As in the host key test, admission is asked for directly,
  // so nothing is sent.
  ASSERT_TRUE(service->fetcherShouldBeginFetching(plain));
  // Made from a session identifier and not by the service, so it has no request until one is set
  // on the next line. The service needs the URL to find the host.
  auto background = PKFSessionFetcher::fetcherWithSessionIdentifier(std::string(kPKFSessionIdentifierPrefix) + "_BG-1");
  background->setRequest(platform::URLRequest::create(platform::URL::parse("https://bg.example/background")));
  ASSERT_TRUE(background->isUsingBackgroundSession());
  EXPECT_TRUE(service->fetcherShouldBeginFetching(background));
  // Two running with a limit of one: the background fetcher is listed under the host but not
  // counted against the limit.
  EXPECT_EQ(service->numberOfRunningFetchers(), 2u);
  // The plain one still holds the only place.
  auto waiting = service->fetcherWithURLString("https://bg.example/waiting");
  EXPECT_FALSE(service->fetcherShouldBeginFetching(waiting));
  // The waiting fetcher has to be removed before the plain one. Stopping the plain one first would
  // free its place, promote the waiting one and start a real request.
  for (const auto& f : {waiting, background}) service->fetcherDidStop(f);
  service->fetcherDidStop(plain);
  EXPECT_EQ(service->numberOfFetchers(), 0u);
}

TEST(FetcherServiceScheduling, ARetryKeepsItsPlaceDuringTheDelayThenQueuesAgain) {
  auto server = holdingServer();
  std::atomic<int> flakyHits{0};
  server->route("/flaky", [&](const RecordedRequest&) {
    // The increment comes before the comparison, so the first request gets 503 and later ones get
    // 200.
    return ++flakyHits == 1 ? Response::text(503, "busy") : Response::text(200, "fine");
  });
  auto service = loopbackService();
  service->setMaxRunningFetchersPerHost(1);
  auto clock = std::make_shared<ManualTimeSource>();
  auto retrying = service->fetcherWithURLString(server->url("/flaky"));
  // The virtual clock belongs to this fetcher alone. Its retry delay ends when the test fires the
  // timer, however long the test takes to get there.
  retrying->setTimeSource(clock);
  retrying->setRetryEnabled(true);
  retrying->setMinRetryInterval(1);
  Completion retried;
  retrying->beginFetchWithCompletionHandler(retried.handler());
  auto waiting = service->fetcherWithURLString(server->url("/hold?w"));
  Completion waited;
  waiting->beginFetchWithCompletionHandler(waited.handler());
  ASSERT_TRUE(service->isDelayingFetcher(waiting));

  std::shared_ptr<ManualTimeSource::Timer> timer;
  // The predicate stores what it polls, so the timer tested for null is the one fired later.
  ASSERT_TRUE(fetcher_test::spinUntil([&] { return (timer = clock->pendingTimer()) != nullptr; }));
  EXPECT_TRUE(service->isDelayingFetcher(waiting));  // the retry keeps its place meanwhile
  clock->fire(timer);
  // The retry (on the session delegate queue) gives its place to the waiting
  // fetcher and then waits itself.
  EXPECT_TRUE(fetcher_test::spinUntil([&] { return service->isDelayingFetcher(retrying); }));
  // The second request is the promoted /hold?w. Its answer is still held, so the retry cannot have
  // its place back yet, and the final order must be /flaky, /hold?w, /flaky.
  ASSERT_TRUE(server->waitForRequests(2, 60));
  server->release("hold");
  ASSERT_TRUE(waited.waitForCall());
  ASSERT_TRUE(retried.waitForCall());
  EXPECT_FALSE(retried.error);
  EXPECT_EQ(std::string(retried.data->begin(), retried.data->end()), "fine");
  std::vector<std::string> order;
  for (const auto& request : server->requests()) order.push_back(request.target);
  EXPECT_EQ(order, (std::vector<std::string>{"/flaky", "/hold?w", "/flaky"}));
}

// A stop that lands while a retry is on its way: after the retry timer fired
// but before the retry ran, or before the test block's retryable answer.
// The stopped fetch starts no further attempt and leaves its place free.
TEST(FetcherServiceScheduling, AStoppedFetchStartsNoFurtherAttemptAndFreesItsPlace) {
  enum class When { AfterTheTimerFired, BeforeTheAnswer };
  struct Case {
    const char* name;
    When when;
  } cases[] = {
      {"stop after the retry timer fired, before the retry ran", When::AfterTheTimerFired},
      {"a retryable answer that comes after the stop", When::BeforeTheAnswer},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<ManualTimeSource>();  // the fetcher's alone: no service timer mixes in
    auto service = PKFSessionFetcherService::create();
    service->setMaxRunningFetchersPerHost(1);
    // In the first case the block answers at once with the busy error, which leads to a retry
    // timer. In the second it keeps the answer back, so that the stop can come before it.
    ScriptedFetch stopped(service, "/busy", c.when == When::AfterTheTimerFired, busyError());
    stopped.fetcher->setTimeSource(clock);
    stopped.fetcher->setRetryEnabled(true);
    stopped.fetcher->setMinRetryInterval(1);
    Completion completion;
    stopped.fetcher->beginFetchWithCompletionHandler(completion.handler());
    if (c.when == When::AfterTheTimerFired) {
      std::shared_ptr<ManualTimeSource::Timer> timer;
      ASSERT_TRUE(fetcher_test::spinUntil([&] { return (timer = clock->pendingTimer()) != nullptr; })) << c.name;
      clock->fire(timer);  // the retry is queued on the main queue, behind this test
      stopped.fetcher->stopFetching();
    } else {
      ASSERT_TRUE(fetcher_test::spinUntil([&] { return stopped.isHolding(); })) << c.name;
      stopped.fetcher->stopFetching();
      // True proves that the callback was still held after the stop, so the retryable answer
      // really does reach a stopped fetch.
      ASSERT_TRUE(stopped.answerHeld());
    }
    // Runs whatever is still queued on the main queue. Without this the checks below could pass
    // merely because a wrong further attempt had not had its turn yet.
    drainMainQueue();
    // The one call is the first attempt.
    EXPECT_EQ(*stopped.calls, 1) << c.name;
    EXPECT_FALSE(clock->pendingTimer()) << c.name;
    EXPECT_EQ(completion.count(), 0) << c.name;
    expectThePlaceIsFree(service, c.name);
  }
}

// A service in front of a real one that lets a stop from another thread land
// just before it admits the fetcher.
class StopJustBeforeAdmission final : public PKFSessionFetcherServiceProtocol {
 public:
  explicit StopJustBeforeAdmission(std::shared_ptr<PKFSessionFetcherService> real) : real_(std::move(real)) {}
  // Atomic because the stop runs on a helper thread and may be reported from there.
  std::atomic<int> didStopCalls{0};

  bool fetcherShouldBeginFetching(const std::shared_ptr<PKFSessionFetcher>& fetcher) override {
    // The join fixes the order: the stop has finished before the real service is asked. The caller
    // must not hold a lock that stopFetching() needs, since the helper thread would then block on
    // it and the join would not return.
    std::thread([fetcher] { fetcher->stopFetching(); }).join();
    // The real service is asked about a fetcher that is already stopped and may give it the place.
    // The fetcher has to notice this and hand the place back through fetcherDidStop().
    return real_->fetcherShouldBeginFetching(fetcher);
  }
  void fetcherDidStop(const std::shared_ptr<PKFSessionFetcher>& fetcher) override {
    ++didStopCalls;
    real_->fetcherDidStop(fetcher);
  }
  void fetcherDidCreateSession(const std::shared_ptr<PKFSessionFetcher>& f) override { real_->fetcherDidCreateSession(f); }
  void fetcherDidBeginFetching(const std::shared_ptr<PKFSessionFetcher>& f) override { real_->fetcherDidBeginFetching(f); }
  std::shared_ptr<PKFSessionFetcher> fetcherWithRequest(const std::shared_ptr<const platform::URLRequest>& r) override {
    // A fetcher made here is linked to the real service, not to this front. The test therefore
    // puts the front in with setService().
    return real_->fetcherWithRequest(r);
  }
  bool isDelayingFetcher(const std::shared_ptr<PKFSessionFetcher>& f) override { return real_->isDelayingFetcher(f); }
  std::shared_ptr<platform::URLSession> session() override { return real_->session(); }
  std::shared_ptr<platform::URLSession> sessionForFetcherCreation() override { return real_->sessionForFetcherCreation(); }
  std::shared_ptr<platform::URLSessionDelegate> sessionDelegate() override { return real_->sessionDelegate(); }
  std::optional<platform::Date> stoppedAllFetchersDate() override { return real_->stoppedAllFetchersDate(); }
  std::shared_ptr<platform::DispatchQueue> callbackQueue() override { return real_->callbackQueue(); }
  void setCallbackQueue(std::shared_ptr<platform::DispatchQueue> q) override { real_->setCallbackQueue(std::move(q)); }
  bool reuseSession() override { return real_->reuseSession(); }
  void setReuseSession(bool reuse) override { real_->setReuseSession(reuse); }
  std::shared_ptr<platform::OperationQueue> delegateQueue() override { return real_->delegateQueue(); }

 private:
  std::shared_ptr<PKFSessionFetcherService> real_;
};

TEST(FetcherServiceScheduling, AStopFromAnotherThreadJustBeforeAdmissionFreesThePlaceOnce) {
  auto service = PKFSessionFetcherService::create();
  service->setMaxRunningFetchersPerHost(1);
  auto front = std::make_shared<StopJustBeforeAdmission>(service);
  ScriptedFetch stopped(service, "/stopped", true, nullptr);
  // Replaces the link that the real service set when it made the fetcher. It must happen before
  // the begin, which is when admission is asked for.
  stopped.fetcher->setService(front);
  Completion completion;
  stopped.fetcher->beginFetchWithCompletionHandler(completion.handler());
  drainMainQueue();
  // With no report the place would stay taken; a second one would mean that stop and begin had
  // both handed it back.
  EXPECT_EQ(front->didStopCalls, 1);
  EXPECT_EQ(*stopped.calls, 0) << "a stopped fetch never begins";
  EXPECT_EQ(completion.count(), 0);
  expectThePlaceIsFree(service, "stop before admission");
}

}  // namespace
