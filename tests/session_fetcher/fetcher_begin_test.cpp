// Fetcher objects and the begin path up to the network: settings and their
// late-change rules, the insecure-scheme check, the kind of task, the
// authorization hand-off, failed begins, and callback suppression.

#include <gtest/gtest.h>

#include <atomic>

#include <thread>

#include "fetcher_fixtures.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/files.h"
#include "platform/url_session/ServerTrust.h"
#include "platform/url_session/URLProtectionSpace.h"
#include "platform/log.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionFetcherAssertValidSelector.h"
#include "session_fetcher/PKFSessionFetcherExceptions.h"

namespace {

using namespace fetcher_test;

// Nothing listens on this port: should an attempt go out, it fails at once.
constexpr const char* kClosedHTTPS = "https://127.0.0.1:9/path";

// Callbacks get their own serial queue because the default is the main queue: a test that blocks
// its thread on a semaphore would otherwise hold up the very completion it waits for. The delegate
// queue runs one operation at a time, which keeps session events in order.
std::shared_ptr<PKFSessionFetcher> makeFetcher(const std::string& url) {
  auto fetcher = PKFSessionFetcher::fetcherWithURLString(url);
  fetcher->setCallbackQueue(platform::DispatchQueue::createSerial("fetcher.test.callbacks"));
  auto delegateQueue = platform::OperationQueue::create("fetcher.test.delegate");
  delegateQueue->setMaxConcurrentOperationCount(1);
  fetcher->setSessionDelegateQueue(delegateQueue);
  return fetcher;
}

// Checks the values of an untouched fetcher first, then the setters that replace their input. The
// order matters, since the later calls change the state that the first block reads.
TEST(FetcherObject, DefaultsDescriptionsAndSetterRules) {
  auto fetcher = PKFSessionFetcher::fetcherWithRequest(nullptr);
  EXPECT_NE(fetcher->description().find("PKFSessionFetcher 0x"), std::string::npos);
  EXPECT_NE(fetcher->description().find("(<no request>)"), std::string::npos);
  EXPECT_NE(PKFSessionFetcher::fetcherWithDownloadResumeData({1, 2})->description().find("(<download resume data>)"),
            std::string::npos);
  EXPECT_EQ(fetcher->comment(), "(No fetcher comment set)");
  EXPECT_EQ(fetcher->callbackQueue(), platform::DispatchQueue::main());
  EXPECT_EQ(fetcher->maxRetryInterval(), -1.0);
  EXPECT_EQ(fetcher->taskPriority(), -1.0f);
  EXPECT_EQ(fetcher->bodyLength(), -1);
  // The interval is checked as a range, at least 1 and below 2 seconds, and not as one fixed
  // value.
  EXPECT_GE(fetcher->minRetryInterval(), 1.0);
  EXPECT_LT(fetcher->minRetryInterval(), 2.0);
  EXPECT_THROW((void)fetcher->copy(), PKFUnrecognizedSelectorException);

  // Null does not clear either queue: both setters fall back to the main one, so the fetcher has a
  // queue to call on.
  fetcher->setCallbackQueue(nullptr);
  EXPECT_EQ(fetcher->callbackQueue(), platform::DispatchQueue::main());
  fetcher->setSessionDelegateQueue(nullptr);
  EXPECT_EQ(fetcher->sessionDelegateQueue(), platform::OperationQueue::main());
  fetcher->setRetryEnabled(true);
  EXPECT_EQ(fetcher->retryFactor(), 2.0);
  // Zero is stored as -1, the same value an untouched fetcher reports.
  fetcher->setMaxRetryInterval(0);
  EXPECT_EQ(fetcher->maxRetryInterval(), -1.0);
  // Setting an absent value under an unknown key must not create the dictionary: properties still
  // answers none afterwards.
  fetcher->setProperty("absent", platform::Value());
  EXPECT_FALSE(fetcher->properties());
  fetcher->setProperty("k", 1);
  auto snapshot = fetcher->properties();
  (*snapshot)["k"] = 2;
  EXPECT_EQ(fetcher->propertyForKey("k"), platform::Value(1)) << "properties hands out a snapshot";

  // An identifier without the fetcher's own prefix is refused with null. For an accepted one, the
  // text after the prefix turns up in the comment.
  EXPECT_FALSE(PKFSessionFetcher::fetcherWithSessionIdentifier(std::string("other.prefix_123")));
  auto restored = PKFSessionFetcher::fetcherWithSessionIdentifier(std::string("com.quandor.PKFSessionFetcher_AB-12"));
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->comment(), "Resuming AB-12");
  // Asking again for the same identifier while the first fetcher is alive answers that same
  // object, not a second fetcher for one session.
  EXPECT_EQ(PKFSessionFetcher::fetcherWithSessionIdentifier(std::string("com.quandor.PKFSessionFetcher_AB-12")),
            restored);
}

// A value (perhaps a client object holding its fetcher) that a setting
// replaces dies outside the fetcher's locks: here it reads the fetcher back.
struct ReadsFetcherWhenDestroyed final : platform::Object {
  // A plain pointer, because the fetcher owns this value and a shared one would form a cycle. The
  // fetcher must therefore outlive the value.
  PKFSessionFetcher* fetcher = nullptr;
  std::atomic<int>* reads = nullptr;
  // Both getters run while the old value is being destroyed. If the setter still held a
  // non-recursive lock that they need, the thread would block here and the counter would never
  // move.
  ~ReadsFetcherWhenDestroyed() override {
    (void)fetcher->properties();
    (void)fetcher->userData();
    ++*reads;
  }
};

TEST(FetcherObject, ReplacedPropertiesAndUserDataDieOutsideTheLocks) {
  auto fetcher = PKFSessionFetcher::fetcherWithURLString("https://example.com/p");
  std::atomic<int> reads{0};
  // The fetcher gets the only lasting reference to each value, so replacing or removing it
  // destroys it at once and the counts can be checked right after the calls.
  auto make = [&] {
    auto value = std::make_shared<ReadsFetcherWhenDestroyed>();
    value->fetcher = fetcher.get();
    value->reads = &reads;
    return platform::Value(value);
  };
  fetcher->setProperty("a", make());
  fetcher->setProperty("a", make());  // replaced
  fetcher->setProperty("a", platform::Value());  // removed
  // The second set destroyed the first value and the removal destroyed the second, which makes
  // two. Replacing "b" and clearing the user data add one each, for three and then four.
  EXPECT_EQ(reads, 2);
  fetcher->setProperty("b", make());
  fetcher->addPropertiesFromDictionary(platform::Dictionary{{"b", platform::Value(7)}});  // replaced
  EXPECT_EQ(reads, 3);
  fetcher->setUserData(make());
  fetcher->setUserData(platform::Value());
  EXPECT_EQ(reads, 4);
  EXPECT_EQ(fetcher->propertyForKey("b").intValue(), 7);
}

TEST(FetcherObject, BodyLengthComesFromTheRequestTheBodyOrTheFile) {
  auto request = platform::URLRequest::create(platform::URL::parse(kClosedHTTPS));
  // The length is read from the body already inside the request, without any body set on the
  // fetcher: ten bytes of 'x' give 10.
  request->setHTTPBody(std::make_shared<const platform::Bytes>(10, 'x'));
  EXPECT_EQ(PKFSessionFetcher::fetcherWithRequest(request)->bodyLength(), 10);

  auto path = *platform::files::makeTemporaryFile("fetcher-body");
  ASSERT_TRUE(platform::files::writeFile(path, "abc").ok());
  auto fromFile = makeFetcher(kClosedHTTPS);
  // The file is enough by itself: the length of "abc" is known before any fetch begins.
  fromFile->setBodyFileURL(platform::URL::fileURL(path));
  EXPECT_EQ(fromFile->bodyLength(), 3);
  (void)platform::files::removeItem(path);
}

TEST(FetcherObject, LateChangesAreLoggedAndOnlySomeTakeEffect) {
  auto service = std::make_shared<StubService>();
  service->admit = false;  // the fetch waits in the service: it has begun, no task yet
  auto fetcher = makeFetcher(kClosedHTTPS);
  fetcher->setService(service);
  fetcher->beginFetchWithCompletionHandler([](platform::BytesRef, platform::ErrorRef) {});
  ASSERT_TRUE(fetcher->isFetching());

  // The recorder starts after the begin, so the lines checked below stem from the late setters.
  platform::log::Recorder log;
  // A late request is dropped whole, and a late header does not slip into the one in use either.
  fetcher->setRequest(platform::URLRequest::create(platform::URL::parse("https://elsewhere.test/")));
  EXPECT_EQ(fetcher->request()->url()->absoluteString(), kClosedHTTPS);
  fetcher->setRequestValue("x", "X-Late");
  EXPECT_FALSE(fetcher->request()->valueForHTTPHeaderField("X-Late"));
  // The priority is the exception: the change is logged like the others, yet it takes effect.
  fetcher->setServicePriority(5);
  EXPECT_EQ(fetcher->servicePriority(), 5);
  // The authorizer and the delegate queue keep their earlier values; for the authorizer that means
  // none at all.
  fetcher->setAuthorizer(makeAuthorizer());
  EXPECT_FALSE(fetcher->authorizer());
  fetcher->setSessionDelegateQueue(platform::OperationQueue::create("late"));
  EXPECT_NE(fetcher->sessionDelegateQueue()->name(), "late");
  for (const char* line : {"request may not be set after beginFetch has been invoked",
                           "servicePriority should not change after beginFetch has been invoked",
                           "authorizer should not change after beginFetch has been invoked",
                           "sessionDelegateQueue should not change after fetch begins"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
  // The service never admits this fetch, so it would stay in the fetching state until stopped.
  fetcher->stopFetching();
  EXPECT_FALSE(fetcher->isFetching());
}

// Begins a fetch whose service holds it back once it passed every test
// before the network; answers the error of a refused begin, or none.
platform::ErrorRef beginAndCollectError(const std::shared_ptr<PKFSessionFetcher>& fetcher) {
  // The service serves as a marker: being asked once means that every earlier check passed. The
  // fetch is then stopped and null is returned. Otherwise the begin was refused, and the error
  // arrives through the completion. The fetcher needs a callback queue other than the main one,
  // because the wait blocks this thread.
  auto service = std::make_shared<StubService>();
  service->admit = false;
  fetcher->setService(service);
  // The semaphore and the result are shared with the completion, so a callback that comes after
  // the wait gave up still writes to live objects.
  auto done = std::make_shared<platform::Semaphore>(0);
  auto result = std::make_shared<platform::ErrorRef>();
  fetcher->beginFetchWithCompletionHandler([done, result](platform::BytesRef, platform::ErrorRef error) {
    *result = error;
    // The signal follows the store, so the waiting thread reads the finished result.
    done->signal();
  });
  // The count can be read straight away because begin runs the checks and asks the service before
  // it returns.
  if (service->shouldBeginCalls == 1) {
    fetcher->stopFetching();
    return nullptr;
  }
  EXPECT_TRUE(done->wait(60));
  return *result;
}

TEST(FetcherBegin, InsecureSchemeTable) {
  struct Case {
    const char* url;
    std::optional<std::vector<std::string>> allowed;
    bool allowLocalhost;
    bool passes;
  } cases[] = {
      {"https://example.test/", std::nullopt, false, true},
      {"http://example.test/", std::nullopt, false, false},
      {"http://example.test/", std::vector<std::string>{"HTTP"}, false, true},
      {"http://127.0.0.1:8080/", std::nullopt, false, false},
      {"http://127.0.0.1:8080/", std::nullopt, true, true},
      {"http://LocalHost/", std::nullopt, true, true},
      {"http://127.0.0.2/", std::nullopt, true, false},
      {"data:text/plain,hello", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    // A new recorder for each row keeps the log line of one URL from satisfying the check for
    // another.
    platform::log::Recorder log;
    auto fetcher = makeFetcher(c.url);
    fetcher->setAllowedInsecureSchemes(c.allowed);
    fetcher->setAllowLocalhostRequest(c.allowLocalhost);
    auto error = beginAndCollectError(fetcher);
    if (c.passes) {
      EXPECT_FALSE(error) << c.url;
      continue;
    }
    ASSERT_TRUE(error) << c.url;
    EXPECT_TRUE(error->is(kPKFSessionFetcherErrorDomain, -5)) << c.url;
    // The error carries the URL in its parsed form, so the expected text goes through the same
    // parser.
    EXPECT_EQ(error->userInfoValue(platform::Error::kFailingURLStringKey).string(),
              platform::URL::parse(c.url)->absoluteString());
    // Only this row checks the log text, in which a fetcher without allowed schemes shows an empty
    // list.
    if (std::string(c.url) == "http://example.test/") {
      EXPECT_TRUE(log.contains("Insecure fetch request has a scheme (http) not found in fetcher "
                               "allowedInsecureSchemes ( @[] ): http://example.test/"));
    }
  }
}

TEST(FetcherBegin, FailedBeginsReportTheirCodes) {
  platform::log::Recorder log;
  auto noURL = PKFSessionFetcher::fetcherWithRequest(platform::URLRequest::create());
  // This fetcher does not come from makeFetcher, so its queue must be set here, or its completion
  // would wait for the blocked main thread.
  noURL->setCallbackQueue(platform::DispatchQueue::createSerial("q"));
  auto error = beginAndCollectError(noURL);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(kPKFSessionFetcherErrorDomain, -1));
  // With no URL to report, the key is still filled, with a placeholder text, so readers of the
  // error find a string there.
  EXPECT_EQ(error->userInfoValue(platform::Error::kFailingURLStringKey).string(), "(missing URL)");
  EXPECT_TRUE(log.contains("Beginning a fetch requires a request with a URL"));

  auto badResume = PKFSessionFetcher::fetcherWithDownloadResumeData({1, 2, 3});
  badResume->setCallbackQueue(platform::DispatchQueue::createSerial("q"));
  // The helper's service holds every fetch back, so it cannot show a failure that comes after
  // admission. This stub admits, the task cannot be made from three arbitrary bytes, and the fetch
  // ends with code -6.
  auto stub = std::make_shared<StubService>();
  badResume->setService(stub);
  auto done = std::make_shared<platform::Semaphore>(0);
  platform::ErrorRef taskError;
  badResume->beginFetchWithCompletionHandler([&](platform::BytesRef, platform::ErrorRef e) {
    taskError = e;
    done->signal();
  });
  ASSERT_TRUE(done->wait(60));
  ASSERT_TRUE(taskError);
  EXPECT_TRUE(taskError->is(kPKFSessionFetcherErrorDomain, -6));
  EXPECT_EQ(stub->didStopCalls, 1) << "a failed begin is reported to the service";

  auto missingFile = makeFetcher(kClosedHTTPS);
  missingFile->setBodyFileURL(platform::URL::fileURL("/nonexistent/body.bin"));
  // The helper returns an error only if the service was not asked, so the missing file is noticed
  // before admission and is reported with the system's own error domain.
  error = beginAndCollectError(missingFile);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
}

TEST(FetcherBegin, ARecreatedBackgroundFetcherWithoutTasksFailsAfterOneSecond) {
  // The identifier has the accepted prefix but belongs to no earlier session, so there is no task
  // to reconnect to.
  auto fetcher = PKFSessionFetcher::fetcherWithSessionIdentifier(
      std::string("com.quandor.PKFSessionFetcher_") + "5F1E-NO-TASKS");
  ASSERT_TRUE(fetcher);
  fetcher->setCallbackQueue(platform::DispatchQueue::createSerial("bg.callbacks"));
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  // The limit of four seconds leaves room beyond the delay named in the title; the test itself
  // does not measure that delay.
  ASSERT_TRUE(completion.waitForCall(4));
  ASSERT_TRUE(completion.error);
  EXPECT_TRUE(completion.error->is(kPKFSessionFetcherErrorDomain, -4));
  // This error holds the code alone, unlike the refused begins above, which also name the failing
  // URL.
  EXPECT_TRUE(completion.error->userInfo().empty());
  EXPECT_FALSE(fetcher->session()) << "the unused session is closed";
}

// One row pairs a way of setting up the fetcher with the task kind and HTTP method that must
// result. The path of a real temporary file is passed in for the rows that need one.
struct TaskCase {
  const char* name;
  std::function<void(PKFSessionFetcher&, const std::string& tempFile)> configure;
  platform::URLSessionTaskKind kind;
  const char* method;
};

// A destination file selects a download task. A body file, a stream provider or the upload flag
// selects an upload task, and anything else is a data task. Body data and a stream provider turn
// the method into POST; a body file alone leaves it GET.
TEST(FetcherBegin, TaskKindAndMethodTable) {
  auto path = *platform::files::makeTemporaryFile("fetcher-upload");
  ASSERT_TRUE(platform::files::writeFile(path, "file body").ok());
  auto bytes = std::make_shared<const platform::Bytes>(4, 'b');
  const TaskCase cases[] = {
      {"plain GET", [](PKFSessionFetcher&, const std::string&) {}, platform::URLSessionTaskKind::Data, "GET"},
      {"GET with body data", [&](PKFSessionFetcher& f, const std::string&) { f.setBodyData(bytes); },
       platform::URLSessionTaskKind::Data, "POST"},
      {"override GET with body",
       [&](PKFSessionFetcher& f, const std::string&) {
         // The override header does not keep the real method at GET: with a body the request still
         // goes out as POST.
         f.setRequestValue("GET", "X-HTTP-Method-Override");
         f.setBodyData(bytes);
       },
       platform::URLSessionTaskKind::Data, "POST"},
      {"body file only",
       [](PKFSessionFetcher& f, const std::string& file) { f.setBodyFileURL(platform::URL::fileURL(file)); },
       platform::URLSessionTaskKind::Upload, "GET"},
      {"upload task from bytes",
       [&](PKFSessionFetcher& f, const std::string&) {
         // The same bytes without this flag give a data task, as the second row shows.
         f.setUseUploadTask(true);
         f.setBodyData(bytes);
       },
       platform::URLSessionTaskKind::Upload, "POST"},
      {"stream provider",
       [](PKFSessionFetcher& f, const std::string&) { f.setBodyStreamProvider([](auto respond) { respond(nullptr); }); },
       platform::URLSessionTaskKind::Upload, "POST"},
      {"destination file",
       [](PKFSessionFetcher& f, const std::string& file) { f.setDestinationFileURL(platform::URL::fileURL(file + ".d")); },
       platform::URLSessionTaskKind::Download, "GET"},
  };
  for (const auto& c : cases) {
    auto fetcher = makeFetcher(kClosedHTTPS);
    c.configure(*fetcher, path);
    auto service = std::make_shared<StubService>();
    std::optional<platform::URLSessionTaskKind> kind;
    std::string method;
    // At this point the task exists and the request has its final method, but nothing has been
    // sent. Recording both and stopping here keeps every row off the network.
    service->onDidBegin = [&](const std::shared_ptr<PKFSessionFetcher>& f) {
      kind = f->sessionTask()->kind();
      method = f->request()->httpMethod();
      f->stopFetching();  // before the task is resumed
    };
    fetcher->setService(service);
    fetcher->beginFetchWithCompletionHandler([](platform::BytesRef, platform::ErrorRef) {});
    // The hook runs inside begin, so its results are there at once. An empty kind means the fetch
    // never got as far as having a task.
    ASSERT_TRUE(kind) << c.name;
    EXPECT_EQ(*kind, c.kind) << c.name;
    EXPECT_EQ(method, c.method) << c.name;
  }
  (void)platform::files::removeItem(path);
}

// No maximum is set, so begin chooses one by method: 600 seconds for POST and 60 for GET and HEAD.
// It must be read after the begin, which is why the fetch is started and stopped at once.
TEST(FetcherBegin, RetryDefaultsTheMaximumByMethod) {
  for (auto [method, expected] : {std::pair{"HEAD", 60.0}, std::pair{"POST", 600.0}, std::pair{"GET", 60.0}}) {
    auto fetcher = makeFetcher(kClosedHTTPS);
    // The method is changed on a copy that is then set before the begin, while the fetcher still
    // accepts a new request.
    auto request = fetcher->request()->copy();
    request->setHTTPMethod(method);
    fetcher->setRequest(request);
    fetcher->setRetryEnabled(true);
    auto service = std::make_shared<StubService>();
    service->onDidBegin = [](const std::shared_ptr<PKFSessionFetcher>& f) { f->stopFetching(); };
    fetcher->setService(service);
    fetcher->beginFetchWithCompletionHandler([](platform::BytesRef, platform::ErrorRef) {});
    EXPECT_EQ(fetcher->maxRetryInterval(), expected) << method;
  }
}

// The authorizer says the request is authorized already, so the fetch skips the hand-off and goes
// straight on to its task: the service sees one begin, the authorizer no call.
TEST(FetcherAuthorization, AnAuthorizedRequestIsNotSentToTheAuthorizer) {
  auto auth = makeAuthorizer();
  auth->alreadyAuthorized = true;
  auto fetcher = makeFetcher(kClosedHTTPS);
  fetcher->setAuthorizer(auth);
  auto service = std::make_shared<StubService>();
  service->onDidBegin = [](const std::shared_ptr<PKFSessionFetcher>& f) { f->stopFetching(); };
  fetcher->setService(service);
  fetcher->beginFetchWithCompletionHandler([](platform::BytesRef, platform::ErrorRef) {});
  EXPECT_EQ(service->didBeginCalls, 1);
  EXPECT_EQ(auth->authorizeCalls, 0);
}

TEST(FetcherAuthorization, TheAuthorizersErrorReachesTheCompletionUnchanged) {
  auto auth = makeAuthorizer();
  // The domain and code are not the fetcher's own, so wrapping or translating the error would show
  // in the checks below.
  auth->failWith = platform::Error::make("kPKFVantryFetcherAuthorizationErrorDomain", -1004, {{"request", "r"}});
  auto fetcher = makeFetcher(kClosedHTTPS);
  fetcher->setAuthorizer(auth);
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  ASSERT_TRUE(completion.error);
  EXPECT_EQ(*completion.error, *auth->failWith);
  EXPECT_EQ(completion.error, auth->failWith) << "the very error object";
}

TEST(FetcherAuthorization, StopDuringAuthorizationWithdrawsThatRequestAndRunsNoCompletion) {
  auto auth = makeAuthorizer();
  // Holding the request keeps the authorization open, so the stop falls between the hand-off and
  // the answer.
  auth->hold = true;
  auto fetcher = makeFetcher(kClosedHTTPS);
  fetcher->setAuthorizer(auth);
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  // The hand-off happens inside begin, so the list can be read without waiting.
  ASSERT_EQ(auth->handed().size(), 1u);
  fetcher->stopFetching();
  ASSERT_EQ(auth->stopped().size(), 1u);
  // The pointers are compared, not the contents: the authorizer must be told to stop the same
  // object it was given, as an equal copy would not identify the pending request.
  EXPECT_EQ(auth->stopped()[0], auth->handed()[0]) << "the very request object handed over";
  EXPECT_EQ(auth->pendingCount(), 0u);
  auth->answerOldest();  // nothing pending: no answer at all
  // Proving that nothing happens takes a waiting time; 0.2 seconds pass here in which a completion
  // would be counted.
  EXPECT_FALSE(spinUntil([&] { return completion.count() > 0; }, 0.2));
}

TEST(FetcherCallbacks, ACompletionOvertakenByAStopNeverRuns) {
  auto queue = platform::DispatchQueue::createSerial("blocked.callbacks");
  auto gate = std::make_shared<platform::Semaphore>(0);
  // The first block occupies the serial queue until the gate opens, so the completion has to line
  // up behind it. The limit of five seconds frees the queue even if the test leaves early.
  queue->async([gate] { gate->wait(5); });
  auto fetcher = makeFetcher("http://example.test/");  // refused: the completion is queued at once
  fetcher->setCallbackQueue(queue);
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  // The completion is queued but has not run yet, so the fetcher has to look at its state again
  // when the block's turn comes, not just when it queues it.
  fetcher->stopFetching();
  gate->signal();
  // An empty sync on a serial queue returns once all earlier blocks have finished, so the count
  // after it is final.
  queue->sync([] {});
  EXPECT_EQ(completion.count(), 0);
}

// Both rounds queue the completion of a refused fetch behind a closed gate. A stop date later than
// the begin silences it, giving 0 calls, and one from a minute before the begin leaves it alone,
// giving 1.
TEST(FetcherCallbacks, StopAllDateSuppressesCallbacksOfEarlierFetchesOnly) {
  for (bool stoppedAfterBegin : {true, false}) {
    auto queue = platform::DispatchQueue::createSerial("blocked.callbacks");
    auto gate = std::make_shared<platform::Semaphore>(0);
    queue->async([gate] { gate->wait(5); });
    auto service = std::make_shared<StubService>();
    auto fetcher = makeFetcher("http://example.test/");
    fetcher->setCallbackQueue(queue);
    fetcher->setService(service);
    Completion completion;
    if (!stoppedAfterBegin) service->stopAllDate = platform::Date{platform::Date::now().secondsSince1970 - 60};
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    // The date is set after the completion was queued, so it can only work if it is consulted when
    // the callback runs. The extra second puts it clearly after the begin.
    if (stoppedAfterBegin) service->stopAllDate = platform::Date{platform::Date::now().secondsSince1970 + 1};
    gate->signal();
    queue->sync([] {});
    EXPECT_EQ(completion.count(), stoppedAfterBegin ? 0 : 1) << stoppedAfterBegin;
  }
}

TEST(FetcherCallbacks, CompletionNotificationCarriesOnlyWhatIsPresentAndWaitingSpinsTheMainLoop) {
  // Nothing is set to replace the main callback queue, so the completion runs only while this
  // thread spins the main run loop.
  auto fetcher = PKFSessionFetcher::fetcherWithURLString("http://example.test/");  // main callback queue
  std::optional<platform::Notification> seen;
  // The observer is bound to this fetcher, so the notification of another one would not fill the
  // variable.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kPKFSessionFetcherCompletionInvokedNotification, fetcher, nullptr,
      [&](const platform::Notification& n) { seen = n; });
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  EXPECT_TRUE(fetcher->waitForCompletionWithTimeout(60)) << "spins the main run loop, so the completion runs";
  EXPECT_EQ(completion.count(), 1);
  // The wait above covers the completion only; the notification may come later, so the loop is
  // spun until it is seen.
  ASSERT_TRUE(spinUntil([&] { return seen.has_value(); }));
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_TRUE(seen->userInfo[kPKFSessionFetcherCompletionErrorKey].isObject());
  // A refused fetch has no data, and the key reads as absent instead of holding an empty value.
  EXPECT_TRUE(seen->userInfo[kPKFSessionFetcherCompletionDataKey].isAbsent());
}

// From an https original the redirect always ends up as https, even if it names http or ftp; host,
// path, query and fragment stay. From an http original the redirect keeps its own scheme, so a
// move up to https is kept and http on port 8080 stays as it is.
TEST(FetcherEvents, RedirectSchemeRuleTable) {
  struct Case {
    const char* original;
    const char* redirect;
    const char* expected;
  } cases[] = {
      {"https://a.test/x", "http://b.test/y?q#f", "https://b.test/y?q#f"},
      {"http://a.test/x", "https://b.test/y", "https://b.test/y"},
      {"https://a.test/x", "HTTPS://b.test/y", "https://b.test/y"},
      {"http://a.test/x", "http://b.test:8080/y", "http://b.test:8080/y"},
      {"https://a.test/x", "ftp://b.test/y", "https://b.test/y"},
  };
  for (const auto& c : cases) {
    auto url = PKFSessionFetcher::redirectURLWithOriginalRequestURL(platform::URL::parse(c.original),
                                                                    platform::URL::parse(c.redirect));
    ASSERT_TRUE(url) << c.redirect;
    EXPECT_EQ(url->absoluteString(), c.expected) << c.original << " -> " << c.redirect;
  }
  auto some = platform::URL::parse("https://a.test/");
  // If either URL is missing, the other comes back unchanged.
  EXPECT_EQ(PKFSessionFetcher::redirectURLWithOriginalRequestURL(some, std::nullopt), some);
  EXPECT_EQ(PKFSessionFetcher::redirectURLWithOriginalRequestURL(std::nullopt, some), some);
}

TEST(FetcherEvents, ARedirectAfterTheClientStoppedIsRefused) {
  auto fetcher = makeFetcher(kClosedHTTPS);
  // The fetch never began; the stop alone is enough to make the fetcher turn down later redirects.
  fetcher->stopFetching();
  auto response = platform::HTTPURLResponse::create(*platform::URL::parse(kClosedHTTPS), 302);
  bool answered = false;
  // The variable starts with a request in it, so finding null at the end proves that the handler
  // passed null and did not merely leave it alone.
  std::shared_ptr<platform::URLRequest> answer = platform::URLRequest::create();
  // The delegate method is called directly with neither session nor task, so no server is needed.
  // The handler must be called even for a refusal, since a session waits for its answer.
  fetcher->willPerformHTTPRedirection(nullptr, nullptr, response,
                                      platform::URLRequest::create(platform::URL::parse("https://127.0.0.1:9/next")),
                                      [&](std::shared_ptr<platform::URLRequest> r) {
                                        answered = true;
                                        answer = r;
                                      });
  EXPECT_TRUE(answered);
  EXPECT_FALSE(answer);
}

TEST(FetcherEvents, ChallengeDefaultAnswers) {
  using D = platform::URLSessionAuthChallengeDisposition;
  // The trust holds an empty certificate chain, so evaluating it cannot succeed. That gives a
  // failing server check without a connection.
  auto trust = std::make_shared<platform::ServerTrust>(std::vector<platform::Bytes>{}, "127.0.0.1", std::nullopt);
  auto trustSpace = std::make_shared<platform::URLProtectionSpace>("127.0.0.1", 443, "https", std::nullopt,
                                                                   platform::kURLAuthenticationMethodServerTrust,
                                                                   false, trust);
  auto basicSpace = std::make_shared<platform::URLProtectionSpace>("127.0.0.1", 443, "https", "realm",
                                                                   platform::kURLAuthenticationMethodHTTPBasic);
  // The final true marks the space as a proxy. Its authentication method is the same as that of
  // basicSpace, so this flag is what makes the fetcher choose the proxy credential.
  auto proxySpace = std::make_shared<platform::URLProtectionSpace>("proxy", 8080, "http", "realm",
                                                                   platform::kURLAuthenticationMethodHTTPBasic, true);
  // The number is the count of earlier failed attempts, which decides whether a credential is
  // offered again.
  auto challenge = [](std::shared_ptr<platform::URLProtectionSpace> space, int failures) {
    return std::make_shared<platform::URLAuthenticationChallenge>(space, nullptr, failures, nullptr, nullptr, nullptr);
  };
  auto server = platform::URLCredential::credentialWithUser("u", "p", platform::URLCredentialPersistence::None);
  auto proxy = platform::URLCredential::credentialWithUser("pu", "pp", platform::URLCredentialPersistence::None);

  // The initial disposition is one that no check below expects, so an answer that never came
  // cannot pass for a right one.
  struct Answer {
    platform::Semaphore done{0};
    D disposition = D::RejectProtectionSpace;
    std::shared_ptr<platform::URLCredential> credential;
  };
  // The answer may arrive on another thread, so it is shared with the handler and read only after
  // the signal.
  auto ask = [](PKFSessionFetcher& fetcher, const std::shared_ptr<platform::URLAuthenticationChallenge>& c) {
    auto answer = std::make_shared<Answer>();
    fetcher.respondToChallenge(c, [answer](D d, std::shared_ptr<platform::URLCredential> cred) {
      answer->disposition = d;
      answer->credential = std::move(cred);
      answer->done.signal();
    });
    EXPECT_TRUE(answer->done.wait(60));
    return answer;
  };

  auto fetcher = makeFetcher(kClosedHTTPS);
  fetcher->setCredential(server);
  fetcher->setProxyCredential(proxy);
  // Three earlier failures end the attempts although a credential is set; with two it is still
  // offered.
  EXPECT_EQ(ask(*fetcher, challenge(basicSpace, 3))->disposition, D::CancelAuthenticationChallenge);
  auto basic = ask(*fetcher, challenge(basicSpace, 2));
  EXPECT_EQ(basic->disposition, D::UseCredential);
  EXPECT_EQ(basic->credential, server);
  EXPECT_EQ(ask(*fetcher, challenge(proxySpace, 0))->credential, proxy);

  platform::log::Recorder log;
  EXPECT_EQ(ask(*fetcher, challenge(trustSpace, 0))->disposition, D::CancelAuthenticationChallenge)
      << "a chain that cannot be evaluated is refused";
  EXPECT_TRUE(log.contains("Cancelling authentication challenge for https://127.0.0.1:9/path"));

  // With this setting the same trust that was just refused is accepted, and the credential has to
  // wrap that very trust object.
  fetcher->setAllowInvalidServerCertificates(true);
  auto accepted = ask(*fetcher, challenge(trustSpace, 0));
  EXPECT_EQ(accepted->disposition, D::UseCredential);
  ASSERT_TRUE(accepted->credential);
  EXPECT_EQ(accepted->credential->serverTrust(), trust);
}

// Drives the delegate methods by hand. The first half keeps the body in the fetcher's buffer and
// the second passes it to a block; in both, a further response has to drop what the earlier one
// delivered.
TEST(FetcherEvents, BodyBytesAndResponsesReachTheAccumulatorAndTheBuffer) {
  auto fetcher = makeFetcher(kClosedHTTPS);
  auto queue = platform::DispatchQueue::createSerial("events.callbacks");
  fetcher->setCallbackQueue(queue);
  auto bytes = std::make_shared<const platform::Bytes>(5, 'd');
  auto response = platform::HTTPURLResponse::create(*platform::URL::parse(kClosedHTTPS), 200);
  auto allow = [](platform::URLSessionResponseDisposition) {};

  // Kept in memory: a second response starts the body again.
  fetcher->didReceiveData(nullptr, nullptr, std::make_shared<const platform::Bytes>());
  EXPECT_FALSE(fetcher->downloadedData()) << "an empty delivery changes nothing";
  fetcher->didReceiveData(nullptr, nullptr, bytes);
  EXPECT_EQ(fetcher->downloadedLength(), 5);
  // The buffer is emptied but not removed: the length falls from 5 to 0 and the data is present
  // with no bytes.
  fetcher->didReceiveResponse(nullptr, nullptr, response, allow);
  EXPECT_EQ(fetcher->downloadedLength(), 0);
  EXPECT_TRUE(fetcher->downloadedData()->empty());

  // Handed to the accumulator: the second response tells it to discard.
  std::vector<std::string> calls;
  // The block receives null when it should throw away what it collected, which the list records as
  // "discard".
  fetcher->setAccumulateDataBlock(
      [&](platform::BytesRef data) { calls.push_back(data ? std::to_string(data->size()) : "discard"); });
  fetcher->didReceiveData(nullptr, nullptr, bytes);
  fetcher->didReceiveResponse(nullptr, nullptr, response, allow);
  // No bytes have come since the last discard, so this response must not cause another one; the
  // list stays at "5" and "discard".
  fetcher->didReceiveResponse(nullptr, nullptr, response, allow);  // nothing received since
  // The block runs on the callback queue. Draining that queue comes before reading the list, which
  // this thread and the queue share.
  queue->sync([] {});
  EXPECT_EQ(calls, (std::vector<std::string>{"5", "discard"}));

  std::vector<std::int64_t> expected;
  fetcher->setDownloadProgressBlock([&](std::int64_t, std::int64_t, std::int64_t e) { expected.push_back(e); });
  // The total of 150 exceeds the expected 100, so the expected size is reported as -1. The next
  // call, with 160 of 200, passes its 200 on.
  fetcher->didWriteData(nullptr, nullptr, 150, 150, 100);
  fetcher->didWriteData(nullptr, nullptr, 10, 160, 200);
  queue->sync([] {});
  EXPECT_EQ(expected, (std::vector<std::int64_t>{-1, 200}));
}

TEST(FetcherEvents, ATransportErrorReportsTheBytesThatArrived) {
  auto fetcher = makeFetcher(kClosedHTTPS);
  Completion completion;
  // The handler is set directly because the fetch never begins: the events below are fed in as a
  // session would deliver them.
  fetcher->setCompletionHandler(completion.handler());
  fetcher->didReceiveData(nullptr, nullptr, std::make_shared<const platform::Bytes>(7, 'p'));
  auto lost = platform::Error::make(platform::url_error::kDomain, platform::url_error::kNetworkConnectionLost);
  // An error does not throw the partial body away: the seven bytes received before the loss come
  // with it in one completion.
  fetcher->didCompleteWithError(nullptr, nullptr, lost);
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_EQ(completion.error, lost) << "errors of other domains pass through unchanged";
  ASSERT_TRUE(completion.data);
  EXPECT_EQ(completion.data->size(), 7u);
}

// Answers for two selectors, each of which breaks the expected three objects in its own way: one
// is an argument short, the other has "q" where an object should be. No list at all means that the
// selector is not implemented.
class TwoArgumentTarget : public platform::Object, public PKFSelectorTarget {
 public:
  std::string selectorTargetClassName() const override { return "TwoArgumentTarget"; }
  std::optional<std::vector<std::string>> argumentTypesForSelector(std::string_view selector) const override {
    if (selector == "fetcher:finished:") return std::vector<std::string>{"@", "@"};
    if (selector == "fetcher:count:error:") return std::vector<std::string>{"@", "q", "@"};
    return std::nullopt;
  }
  void performSelector(std::string_view, const std::vector<platform::Value>&) override {}
};

TEST(FetcherCallbacks, CallbackCheckRaisesOnEveryMismatch) {
  auto target = std::make_shared<TwoArgumentTarget>();
  const std::string two = "fetcher:finished:", typed = "fetcher:count:error:", missing = "nothing:";
  // With either the target or the selector missing there is nothing to check, so both calls pass.
  EXPECT_NO_THROW(PKFSessionFetcherAssertValidSelector(nullptr, &two, {"@", "@", "@"}));
  EXPECT_NO_THROW(PKFSessionFetcherAssertValidSelector(target, nullptr, {"@", "@", "@"}));
  struct Case {
    const std::string* selector;
    const char* description;
    const char* log;
  } cases[] = {
      {&two, "callback selector arguments incorrect",
       "\"TwoArgumentTarget\" selector \"fetcher:finished:\" should have 3 arguments"},
      {&missing, "callback selector unimplemented or misnamed",
       "\"TwoArgumentTarget\" selector \"nothing:\" is unimplemented or misnamed"},
      {&typed, "callback selector argument type mistake",
       "\"TwoArgumentTarget\" selector \"fetcher:count:error:\" argument 1 should be type @"},
  };
  // Every mismatch must show twice: as a raised exception with a general description and as a log
  // line that names class and selector. Arguments count from zero, so the "q" in second place is
  // reported as argument 1.
  for (const auto& c : cases) {
    platform::log::Recorder log;
    try {
      PKFSessionFetcherAssertValidSelector(target, c.selector, {"@", "@", "@"});
      // Reached only if the check returned normally, which would otherwise go unnoticed, as the
      // log check alone does not prove a raise.
      ADD_FAILURE() << "no raise for " << *c.selector;
    } catch (const PKFInternalInconsistencyException& e) {
      EXPECT_STREQ(e.what(), c.description);
    }
    EXPECT_TRUE(log.contains(c.log)) << c.log;
  }
}

class FinishTarget : public platform::Object, public PKFSelectorTarget {
 public:
  std::string selectorTargetClassName() const override { return "FinishTarget"; }
  std::optional<std::vector<std::string>> argumentTypesForSelector(std::string_view selector) const override {
    if (selector == "fetcher:finishedWithData:error:") return std::vector<std::string>{"@", "@", "@"};
    return std::nullopt;
  }
  // The arguments come in the order of the selector: fetcher, data, error. The fields are stored
  // before the signal, so the test may read them once its wait ends.
  void performSelector(std::string_view, const std::vector<platform::Value>& arguments) override {
    fetcher = arguments[0].objectAs<PKFSessionFetcher>();
    error = arguments[2].objectAs<platform::Error>();
    done.signal();
  }
  std::shared_ptr<PKFSessionFetcher> fetcher;
  std::shared_ptr<platform::Error> error;
  platform::Semaphore done{0};
};

TEST(FetcherCallbacks, ATargetAndItsOperationReceiveFetcherDataAndError) {
  auto target = std::make_shared<FinishTarget>();
  auto fetcher = makeFetcher("http://example.test/");
  fetcher->beginFetchWithDelegate(target, "fetcher:finishedWithData:error:");
  ASSERT_TRUE(target->done.wait(60));
  EXPECT_EQ(target->fetcher, fetcher);
  ASSERT_TRUE(target->error);
  EXPECT_EQ(target->error->code(), -5);
  // The target holds the fetcher strongly since the callback. Letting go here keeps the two from
  // holding each other alive, should the fetcher still refer to its target.
  target->fetcher.reset();

  auto other = makeFetcher("http://example.test/");
  // FinishTarget does not know this selector, so the begin raises in the calling thread instead of
  // failing later, when the callback would be due.
  EXPECT_THROW(other->beginFetchWithDelegate(target, "fetcher:finished:"), PKFInternalInconsistencyException);
}

}  // namespace
