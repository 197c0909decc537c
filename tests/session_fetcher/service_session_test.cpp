// The shared session: one session for concurrent begins, routing through the
// dispatcher, invalidation with tasks in flight, the idle discard timer on a
// virtual clock, and answers to events of tasks no fetcher owns.

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/log.h"
#include "service_fixtures.h"
#include "session_fetcher/PKFSessionFetcherExceptions.h"
#include "session_fetcher/PKFSessionFetcherSessionDelegateDispatcher.h"

namespace {

using namespace service_test;

TEST(FetcherServiceSession, TenConcurrentBeginsCreateOneSharedSession) {
  auto server = holdingServer();
  auto service = loopbackService();
  std::vector<std::shared_ptr<PKFSessionFetcher>> fetchers;
  // Created on this thread beforehand, so the begins are what runs concurrently.
  for (int i = 0; i < 10; ++i) fetchers.push_back(service->fetcherWithURLString(server->url("/hold?c" + std::to_string(i))));
  // Full size from the start: threads already running read their own element while the loop is
  // still filling later ones. Growing the vector meanwhile could move the elements under them.
  std::vector<std::unique_ptr<Completion>> completions(10);
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    completions[i] = std::make_unique<Completion>();
    threads.emplace_back([&, i] { fetchers[i]->beginFetchWithCompletionHandler(completions[i]->handler()); });
  }
  for (auto& t : threads) t.join();
  // Every begin has returned by now, so the session must already exist and needs no polling.
  auto shared = service->session();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->delegate(), service->sessionDelegate());
  for (const auto& fetcher : fetchers) EXPECT_EQ(fetcher->session(), shared);
  ASSERT_TRUE(server->waitForRequests(10, 60));
  server->release("hold");
  for (auto& completion : completions) {
    ASSERT_TRUE(completion->waitForCall());
    EXPECT_FALSE(completion->error);
    EXPECT_EQ(std::string(completion->data->begin(), completion->data->end()), "held");
  }
}

TEST(FetcherServiceSession, InvalidationCompletesMappedTasksAsCancelledThenNotifies) {
  auto server = holdingServer();
  auto service = loopbackService();
  std::vector<std::shared_ptr<PKFSessionFetcher>> fetchers;
  std::vector<std::unique_ptr<Completion>> completions;
  for (int i = 0; i < 2; ++i) {
    fetchers.push_back(service->fetcherWithURLString(server->url("/hold?inv" + std::to_string(i))));
    completions.push_back(std::make_unique<Completion>());
    fetchers.back()->beginFetchWithCompletionHandler(completions.back()->handler());
  }
  // Both requests have arrived and their answers are held, so both tasks are in flight and stay
  // mapped until the invalidation below.
  ASSERT_TRUE(server->waitForRequests(2, 60));
  auto dispatcher = service->delegateDispatcher();
  auto session = service->session();
  std::vector<std::shared_ptr<platform::URLSessionTask>> tasks;
  for (const auto& fetcher : fetchers) {
    // Kept for the lookups in the observer, which checks that both mappings are gone by the time
    // the notification is posted.
    tasks.push_back(fetcher->sessionTask());
    EXPECT_EQ(dispatcher->fetcherForTask(tasks.back()), fetcher);
  }

  std::atomic<int> notified{0};
  bool unmappedWhenNotified = false;
  platform::ObjectRef notifiedObject;
  platform::Value notifiedSession;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kPKFSessionFetcherServiceSessionBecameInvalidNotification, service, nullptr,
      [&](const platform::Notification& n) {
        unmappedWhenNotified = !dispatcher->fetcherForTask(tasks[0]) && !dispatcher->fetcherForTask(tasks[1]);
        notifiedObject = n.object;
        notifiedSession = n.userInfo[kPKFSessionFetcherServiceSessionKey];
        // Incremented last. The test thread reads the plain variables above after it has seen this
        // atomic reach 1, so they are complete by then.
        ++notified;
      });
  // The session reports its invalidation while both tasks are still mapped.
  service->sessionDelegateQueue()->addOperation([dispatcher, session] { dispatcher->didBecomeInvalidWithError(session, nullptr); });
  for (auto& completion : completions) {
    ASSERT_TRUE(completion->waitForCall());
    ASSERT_TRUE(completion->error);
    EXPECT_TRUE(completion->error->is(platform::url_error::kDomain, platform::url_error::kCancelled));
  }
  ASSERT_TRUE(fetcher_test::spinUntil([&] { return notified == 1; }));
  // The observer refers to locals of this test, so it is removed before they go out of scope.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_TRUE(unmappedWhenNotified);
  EXPECT_EQ(notifiedObject.get(), static_cast<platform::Object*>(service.get()));
  EXPECT_EQ(notifiedSession.object(), session);
  EXPECT_FALSE(dispatcher->session());
  server->release("hold");  // the real transfers end; their events reach no fetcher
}

// A service on a virtual clock whose one fetch has finished.
struct IdleService {
  std::unique_ptr<LoopbackServer> server = holdingServer();
  // Must stay declared before the service, whose initializer uses it: members are initialized in
  // the order of declaration.
  std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
  std::shared_ptr<PKFSessionFetcherService> service = loopbackService(clock);

  void fetchOnce(const std::string& path = "/ok") {
    Completion completion;
    // The fetcher pointer is not kept here, so the running fetch does not depend on the caller to
    // hold on to its fetcher.
    service->fetcherWithURLString(server->url(path))->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall());
    ASSERT_FALSE(completion.error);
    // The stop that follows completion reaches the service on the delegate queue.
    ASSERT_TRUE(fetcher_test::spinUntil([&] { return service->numberOfFetchers() == 0; }));
  }
};

TEST(FetcherServiceSession, IdleSessionIsDiscardedWhenTheTimerFires) {
  IdleService idle;
  idle.fetchOnce();
  // Kept so that the old dispatcher can still be examined after the service has replaced it.
  auto dispatcher = idle.service->delegateDispatcher();
  auto session = idle.service->session();
  ASSERT_TRUE(session);
  std::shared_ptr<ManualTimeSource::Timer> timer;
  // The timer is set up while the finished fetch is being cleaned up, possibly on another thread,
  // so the test polls for it.
  ASSERT_TRUE(fetcher_test::spinUntil([&] { return (timer = idle.clock->pendingTimer()) != nullptr; }));
  // This is the default, as no timeout was set on the service.
  EXPECT_EQ(timer->interval, 60);
  EXPECT_EQ(dispatcher->discardTimer(), timer);

  // Nothing waits after this call, so the discard has to be complete when fire() returns.
  idle.clock->fire(timer);
  EXPECT_NE(idle.service->delegateDispatcher(), dispatcher);  // a fresh dispatcher ...
  EXPECT_FALSE(idle.service->session());                       // ... without a session
  EXPECT_FALSE(dispatcher->session());
  EXPECT_FALSE(dispatcher->discardTimer());
  idle.fetchOnce();  // the next fetch makes a new session
  // The old session is still held by the local pointer, so a new one cannot happen to have the
  // same address.
  EXPECT_NE(idle.service->session(), session);
}

TEST(FetcherServiceSession, NewFetcherCancelsThePendingDiscard) {
  IdleService idle;
  idle.fetchOnce();
  auto session = idle.service->session();
  std::shared_ptr<ManualTimeSource::Timer> timer;
  ASSERT_TRUE(fetcher_test::spinUntil([&] { return (timer = idle.clock->pendingTimer()) != nullptr; }));
  idle.fetchOnce();
  // Checks the timer of the first fetch. When the second fetch ends, a new one may be pending.
  EXPECT_FALSE(timer->valid);
  EXPECT_EQ(idle.service->session(), session);
  // A stale timer that fires anyway changes nothing.
  auto dispatcher = idle.service->delegateDispatcher();
  // The timer passed in was cancelled and no longer belongs to the dispatcher. Discarding on its
  // word would close a session that a newer fetch may be using.
  idle.service->resetSessionForDispatcherDiscardTimer(timer);
  EXPECT_EQ(idle.service->delegateDispatcher(), dispatcher);
  EXPECT_EQ(idle.service->session(), session);
}

TEST(FetcherServiceSession, IntervalZeroNeverDiscardsButResetSessionDoes) {
  IdleService idle;
  idle.service->setUnusedSessionTimeout(0);
  idle.fetchOnce();
  platform::RunLoop::runCurrentFor(0.05);
  // Counts timers over the whole life of the clock, so one that was scheduled and then cancelled
  // would be noticed too.
  EXPECT_EQ(idle.clock->scheduledCount(), 0u);
  auto session = idle.service->session();
  ASSERT_TRUE(session);
  // An explicit reset does not depend on the timeout; it drops the session even at 0.
  idle.service->resetSession();
  EXPECT_FALSE(idle.service->session());
  idle.fetchOnce();
  EXPECT_NE(idle.service->session(), session);
}

TEST(FetcherServiceSession, ReuseOffGivesEachFetcherItsOwnSession) {
  IdleService idle;
  idle.service->setReuseSession(false);
  EXPECT_FALSE(idle.service->reuseSession());
  // Without reuse there is no shared dispatcher either; switching reuse on again brings one back,
  // as the end of the test checks.
  EXPECT_FALSE(idle.service->sessionDelegate());
  idle.fetchOnce();
  EXPECT_FALSE(idle.service->session());
  idle.service->setReuseSession(true);
  EXPECT_TRUE(idle.service->sessionDelegate());
}

// Once a fetcher of the service has kept the default answer to a response,
// the shared session allows responses by itself; a fetcher that decides on
// its response must still have its answer obeyed.
TEST(FetcherServiceSession, ResponseAnswersHoldAfterAFetcherKeptTheDefault) {
  IdleService idle;
  // This fetch has no response block and so keeps the default. That puts the shared session into
  // the state the cases below need.
  idle.fetchOnce();
  const struct {
    platform::URLSessionResponseDisposition answer;
    bool cancelled;
  } cases[] = {
      {platform::URLSessionResponseDisposition::Cancel, true},
      {platform::URLSessionResponseDisposition::Allow, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancelled ? "cancel" : "allow");
    auto fetcher = idle.service->fetcherWithURLString(idle.server->url("/ok"));
    std::atomic<int> asked{0};
    // The answer is copied into the block; the counter is taken by reference, which works because
    // the loop waits for completion before the counter goes away.
    fetcher->setDidReceiveResponseBlock([&, answer = c.answer](const auto&, auto respond) {
      ++asked;
      respond(answer);
    });
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall());
    // Exactly one question shows that the fetcher was still consulted although the session already
    // allows responses by itself. In the Allow case the data alone would not prove this.
    EXPECT_EQ(asked, 1);
    if (c.cancelled) {
      ASSERT_TRUE(completion.error);
      EXPECT_TRUE(completion.error->is(platform::url_error::kDomain, platform::url_error::kCancelled));
    } else {
      ASSERT_FALSE(completion.error);
      ASSERT_TRUE(completion.data);
      EXPECT_EQ(std::string(completion.data->begin(), completion.data->end()), "ok");
    }
  }
}

// Answers recorded for events of a task that no fetcher owns any more.
TEST(SessionDelegateDispatcher, UnroutableEventsAreAnsweredAndPlainInitIsRefused) {
  // A dispatcher needs its parent service, so the plain form throws.
  EXPECT_THROW((void)PKFSessionFetcherSessionDelegateDispatcher::init(), PKFUnrecognizedSelectorException);
  auto service = PKFSessionFetcherService::create();
  auto dispatcher = PKFSessionFetcherSessionDelegateDispatcher::initWithParentService(service, 60);
  EXPECT_NE(dispatcher->description().find("<no session> <no tasks>"), std::string::npos);
  auto session = platform::URLSession::sessionWithConfiguration(
      *platform::URLSessionConfiguration::ephemeralSessionConfiguration(), dispatcher, nullptr);
  // Mapped to no fetcher and not started here; it stands for a task whose fetcher has gone.
  auto task = session->dataTaskWithURL(*platform::URL::parse("https://example.com/"));
  auto request = platform::URLRequest::create(platform::URL::parse("https://example.com/next"));

  // All flags start false and are set inside the handlers. An event whose handler is not called
  // therefore fails just like one with a wrong answer. The session waits for these handlers, so
  // the dispatcher has to answer even without a fetcher, and before it returns, since the flags
  // are read right after the calls.
  bool redirectRefused = false, challengeCancelled = false, responseCancelled = false, nothingCached = false,
       noStream = false;
  dispatcher->willPerformHTTPRedirection(session, task, nullptr, request,
                                         [&](std::shared_ptr<platform::URLRequest> r) { redirectRefused = !r; });
  dispatcher->didReceiveChallenge(session, task, nullptr,
                                  [&](platform::URLSessionAuthChallengeDisposition d, auto) {
                                    challengeCancelled =
                                        d == platform::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge;
                                  });
  dispatcher->didReceiveResponse(session, task, nullptr, [&](platform::URLSessionResponseDisposition d) {
    responseCancelled = d == platform::URLSessionResponseDisposition::Cancel;
  });
  dispatcher->willCacheResponse(session, task, nullptr,
                                [&](std::shared_ptr<platform::CachedURLResponse> c) { nothingCached = !c; });
  dispatcher->needNewBodyStream(session, task, [&](std::shared_ptr<platform::InputStream> s) { noStream = !s; });
  EXPECT_TRUE(redirectRefused);
  EXPECT_TRUE(challengeCancelled);
  EXPECT_TRUE(responseCancelled);
  EXPECT_TRUE(nothingCached);
  EXPECT_TRUE(noStream);

  // A removal that leaves the map empty starts no timer at interval 0.
  dispatcher->setDiscardInterval(0);
  // Null is accepted and matches nothing. The map is empty afterwards, which at the initial
  // interval of 60 would be a reason to start the timer.
  dispatcher->removeFetcher(nullptr);
  EXPECT_FALSE(dispatcher->discardTimer());
  // A URL session holds on to its delegate until it is invalidated, so this lets the dispatcher
  // go.
  session->invalidateAndCancel();
}

}  // namespace

namespace {

TEST(FetcherServiceSession, ReleasingTheServiceClosesItsIdleSession) {
  auto server = holdingServer();
  // Weak, so that the test does not itself keep the session alive after the service is released.
  std::weak_ptr<platform::URLSession> weakSession;
  std::atomic<bool> invalidated{false};
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kPKFSessionFetcherServiceSessionBecameInvalidNotification, nullptr, nullptr,
      [&](const platform::Notification& n) {
        auto session = n.userInfo[kPKFSessionFetcherServiceSessionKey].objectAs<platform::URLSession>();
        if (session && session == weakSession.lock()) invalidated = true;
      });
  {
    auto service = loopbackService();
    Completion completion;
    service->fetcherWithURLString(server->url("/ok"))->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall());
    // The session must be idle before the service goes, as this test is about a release with no
    // fetch left.
    ASSERT_TRUE(fetcher_test::spinUntil([&] { return service->numberOfFetchers() == 0; }));
    weakSession = service->session();
    ASSERT_TRUE(weakSession.lock());
  }
  EXPECT_TRUE(fetcher_test::spinUntil([&] { return invalidated.load(); }));
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace

namespace {

// A fetcher that records the events routed to it.
class RecordingFetcher final : public PKFSessionFetcher {
 public:
  RecordingFetcher() : PKFSessionFetcher(nullptr, nullptr) {}
  // Filled without a lock: the test calls the dispatcher directly on its own thread. The overrides
  // record and do not call the base class, so none of the usual fetch handling runs.
  std::vector<std::string> events;
  void didReceiveData(const std::shared_ptr<platform::URLSession>&,
                      const std::shared_ptr<platform::URLSessionDataTask>& task, const platform::BytesRef&) override {
    events.push_back("data " + std::to_string(task->taskIdentifier()));
  }
  void didBecomeDownloadTask(const std::shared_ptr<platform::URLSession>&, const std::shared_ptr<platform::URLSessionDataTask>&,
                             const std::shared_ptr<platform::URLSessionDownloadTask>& download) override {
    events.push_back("download " + std::to_string(download->taskIdentifier()));
  }
  void didWriteData(const std::shared_ptr<platform::URLSession>&,
                    const std::shared_ptr<platform::URLSessionDownloadTask>& task, std::int64_t, std::int64_t,
                    std::int64_t) override {
    events.push_back("write " + std::to_string(task->taskIdentifier()));
  }
  void didCompleteWithError(const std::shared_ptr<platform::URLSession>&,
                            const std::shared_ptr<platform::URLSessionTask>& task, const platform::ErrorRef&) override {
    events.push_back("complete " + std::to_string(task->taskIdentifier()));
  }
};

TEST(SessionDelegateDispatcher, RoutesEachTaskToItsFetcherAlsoAfterBecomingADownload) {
  auto clock = std::make_shared<ManualTimeSource>();
  auto service = PKFSessionFetcherService::create(clock);
  auto dispatcher = PKFSessionFetcherSessionDelegateDispatcher::initWithParentService(service, 60, clock);
  auto session = platform::URLSession::sessionWithConfiguration(
      *platform::URLSessionConfiguration::ephemeralSessionConfiguration(), dispatcher, nullptr);
  dispatcher->setSession(session);
  auto a = std::make_shared<RecordingFetcher>();
  auto b = std::make_shared<RecordingFetcher>();
  const auto url = *platform::URL::parse("https://example.com/");
  auto taskA = session->dataTaskWithURL(url);
  auto taskB = session->dataTaskWithURL(url);
  // Created by hand to play the download that taskA turns into; no transfer takes place.
  auto downloadA = session->downloadTaskWithRequest(platform::URLRequest(url));
  dispatcher->setFetcherForTask(a, taskA);
  dispatcher->setFetcherForTask(b, taskB);
  const auto id = [](const auto& task) { return std::to_string(task->taskIdentifier()); };

  dispatcher->didReceiveData(session, taskA, nullptr);
  dispatcher->didReceiveData(session, taskB, nullptr);
  // Moves the mapping from taskA to the download and passes the event on to the same fetcher.
  // Later events arrive under the download's identifier.
  dispatcher->didBecomeDownloadTask(session, taskA, downloadA);
  dispatcher->didReceiveData(session, taskA, nullptr);  // unmapped now: dropped
  dispatcher->didWriteData(session, downloadA, 1, 1, 1);
  // Completion is passed on and also removes the mapping, as the lookup below confirms.
  dispatcher->didCompleteWithError(session, downloadA, nullptr);
  EXPECT_EQ(a->events, (std::vector<std::string>{"data " + id(taskA), "download " + id(downloadA),
                                                 "write " + id(downloadA), "complete " + id(downloadA)}));
  EXPECT_EQ(b->events, (std::vector<std::string>{"data " + id(taskB)}));
  EXPECT_FALSE(dispatcher->fetcherForTask(downloadA));

  // Removing a task never starts the timer; removing the last fetcher does.
  dispatcher->removeTaskFromMap(taskB);
  // The map is empty here: the completion removed the download and this call removed taskB. Still
  // no timer, since removing by task does not count as a fetcher leaving.
  EXPECT_EQ(clock->scheduledCount(), 0u);
  // Mapped again so that the removal by fetcher has an entry to take out and empties the map
  // itself.
  dispatcher->setFetcherForTask(b, taskB);
  dispatcher->removeFetcher(b);
  auto timer = clock->pendingTimer();
  ASSERT_TRUE(timer);
  EXPECT_EQ(dispatcher->discardTimer(), timer);
  dispatcher->setFetcherForTask(a, taskA);  // a new mapping cancels it
  EXPECT_FALSE(timer->valid);
  EXPECT_FALSE(dispatcher->discardTimer());

  platform::log::Recorder log;
  auto taskA2 = session->dataTaskWithURL(url);
  // The fetcher now owns two mapped tasks, taskA and taskA2. Removing it in this state must log a
  // message, which the recorder set up just before catches.
  dispatcher->setFetcherForTask(a, taskA2);
  dispatcher->removeFetcher(a);
  EXPECT_TRUE(log.contains("fetcher task not unmapped"));
  dispatcher->abandon();
  EXPECT_FALSE(dispatcher->session());
  EXPECT_FALSE(dispatcher->discardTimer());
}

}  // namespace

namespace {

TEST(FetcherServiceSession, TheGateOpensAgainWhenNoSessionWasMade) {
  auto service = PKFSessionFetcherService::create();
  auto fetcher = service->fetcherWithURLString("https://example.com/gate");
  // A null result means that the caller is to create the session. Until it calls
  // fetcherDidCreateSession(), others who ask are kept waiting.
  ASSERT_FALSE(service->sessionForFetcherCreation());  // this thread now holds the gate
  service->fetcherDidCreateSession(fetcher);  // ... but made no session
  // Another fetcher is not kept waiting: it is asked to create the session in turn.
  std::atomic<bool> answered{false};
  std::thread next([&] {
    (void)service->sessionForFetcherCreation();
    answered = true;
    // This thread got the same request to create a session, so it holds the gate in turn and has
    // to open it.
    service->fetcherDidCreateSession(fetcher);
  });
  // Polls against a deadline instead of joining at once, because a gate that stays shut would make
  // the join wait without end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!answered && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(answered);
  if (!answered) service->fetcherDidCreateSession(fetcher);  // keeps the join bounded should the gate stay shut
  next.join();
}

}  // namespace
