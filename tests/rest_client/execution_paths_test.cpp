// Less common execution paths (content types, raw data, the data wrapper,
// resource URLs, upload progress of a real send) and cancels from other
// threads, between two call-outs and racing executions.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "RestLoopbackFixture.h"
#include "RestQueryFixtures.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "rest_client/BNXBatchQuery.h"
#include "rest_client/BNXBatchResult.h"
#include "rest_client/BNXDataObject.h"
#include "rest_client/BNXService.h"
#include "test_support/LoopbackServer.h"

using platform::Value;
using test_support::LoopbackServer;
using test_support::RecordedRequest;
using test_support::Response;

namespace {

// Runs queries against a loopback server or a mock service and checks both the result and the
// moment each call-out happens. The simple tests set a route, execute a query through run(), and
// look at the object, the error and the request that the server recorded. The cancel tests stop a
// ticket from a second thread while its first call-out is still running, then count what follows.
// The last test repeats this at random moments over many tickets, with its own server and callback
// queue.
class PathsTest : public RestLoopbackTest {
 protected:
  // Executes and runs the main loop until the completion; returns (object, error).
  std::pair<std::shared_ptr<BNXObject>, platform::ErrorRef> run(const std::shared_ptr<BNXQuery>& query) {
    bool done = false;
    std::pair<std::shared_ptr<BNXObject>, platform::ErrorRef> result;
    service_->executeQuery(query, [&](const auto&, const auto& object, const auto& error) {
      done = true;
      result = {object, error};
    });
    // The completion arrives through the main loop, so blocking here without running the loop
    // would keep it from being delivered.
    EXPECT_TRUE(runUntil([&] { return done; }));
    return result;
  }
};

TEST_F(PathsTest, RawDataDownloadKeepsTheBytesWhateverTheType) {
  // The body is valid JSON with a JSON type, so any parsing on the way would be visible in the
  // result.
  server_.route("/v1/blob", Response::text(200, R"({"not":"parsed"})", "application/json"));
  auto query = BNXQuery::initWithPathURITemplate<RestTestQuery>("v1/blob", std::nullopt, std::nullopt);
  query->setDownloadAsDataObjectType("media");
  auto [object, error] = run(query);
  EXPECT_EQ(error, nullptr);
  auto data = std::dynamic_pointer_cast<BNXDataObject>(object);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data->data()->begin(), data->data()->end()), R"({"not":"parsed"})");
  EXPECT_EQ(data->contentType(), "application/json");
  // The object type "media" is sent to the server as the alt parameter.
  EXPECT_EQ(server_.requests().back().query, "alt=media");
}

// A successful answer to a JSON query is JSON (the media type in any letter
// case) or an error: a portal's or a proxy's page must not read as "nothing".
struct ContentTypeCase {
  const char* contentType;  // nullptr: no Content-Type header
  const char* body;
  // True when the header alone makes the body acceptable; the body's own look does not count.
  bool isJSON;
};

class PathsContentTypes : public PathsTest, public ::testing::WithParamInterface<ContentTypeCase> {};

TEST_P(PathsContentTypes, ASuccessIsJSONOrAnError) {
  const auto& c = GetParam();
  Response response;
  response.body = c.body;
  if (c.contentType) response.header("Content-Type", c.contentType);
  server_.route("/v1/items", response);
  auto [object, error] = run(RestTestQuery::listQuery("v1/items"));
  if (c.isJSON) {
    EXPECT_EQ(error, nullptr);
    auto list = std::dynamic_pointer_cast<RestTestList>(object);
    ASSERT_NE(list, nullptr);
    // The JSON bodies hold one item each, so a count of 1 shows that the body was really parsed
    // into the list.
    EXPECT_EQ(list->items()->size(), 1u);
    return;
  }
  EXPECT_EQ(object, nullptr);
  ASSERT_NE(error, nullptr);
  // The last two table rows carry the same good JSON as the accepted ones, so this error can only
  // come from the header.
  EXPECT_TRUE(error->is(kBNXServiceErrorDomain, BNXServiceErrorUnexpectedContentType)) << error->description();
}

// Accepted rows vary the letter case, the parameters and the spaces around the type.
// "application/javascript" guards against a match on the beginning of the type alone.
INSTANTIATE_TEST_SUITE_P(
    Table, PathsContentTypes,
    ::testing::Values(ContentTypeCase{"Application/JSON", R"({"items":[{"name":"a"}]})", true},
                      ContentTypeCase{"APPLICATION/json; Charset=UTF-8", R"({"items":[{"name":"a"}]})", true},
                      ContentTypeCase{" application/json ;charset=utf-8", R"({"items":[{"name":"a"}]})", true},
                      ContentTypeCase{"text/html; charset=utf-8", "<html><body>Sign in to the Wi-Fi</body></html>",
                                      false},
                      ContentTypeCase{"text/plain", "hello", false},
                      ContentTypeCase{"application/javascript", R"({"items":[{"name":"a"}]})", false},
                      ContentTypeCase{nullptr, R"({"items":[{"name":"a"}]})", false}));

TEST_F(PathsTest, UnreadableJSONGivesTheReadersError) {
  server_.route("/v1/items", Response::text(200, "{bad", "application/json"));
  std::string testNotificationQueue;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kBNXServiceTicketParsingStartedForTestNotification, nullptr, nullptr, [&](const platform::Notification&) {
        auto queue = platform::DispatchQueue::current();
        // A thread that is not running a dispatch queue has no current queue, and is recorded as
        // "none".
        testNotificationQueue = queue ? queue->label() : "none";
      });
  auto [object, error] = run(RestTestQuery::listQuery("v1/items"));
  // The observer writes to a local string, so it has to go before that string does.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(object, nullptr);
  ASSERT_NE(error, nullptr);
  // The status was 200, so the failure must not be reported as an HTTP status error.
  EXPECT_NE(error->domain(), "com.quandor.HTTPStatus");
  // Posted at once on the parse queue, before the parse.
  EXPECT_EQ(testNotificationQueue, "com.quandor.BNXServiceParse");
}

TEST_F(PathsTest, DataWrapperWrapsTheBodyAndUnwrapsTheResult) {
  server_.route("/v1/items", Response::text(200, R"({"data":{"name":"inner"}})", "application/json"));
  service_->setDataWrapperRequired(true);
  auto query = BNXQuery::initWithPathURITemplate<RestTestQuery>("v1/items", std::string("POST"), std::nullopt);
  // The expected class applies to the content of "data", not to the wrapper around it; otherwise
  // the name would not be found.
  query->setExpectedObjectClass(&RestTestItem::bnxClass());
  auto body = RestTestItem::object();
  body->setName("sent");
  query->setBodyObject(body);
  auto [object, error] = run(query);
  // The wrapper is put around the body on the way out, although the query was given the bare item.
  EXPECT_EQ(server_.requests().back().body, R"({"data":{"name":"sent"}})");
  auto item = std::dynamic_pointer_cast<RestTestItem>(object);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->name(), "inner");
  EXPECT_EQ(error, nullptr);
}

TEST_F(PathsTest, ResourceURLIsNeverPaged) {
  server_.route("/elsewhere/list", Response::text(200, R"({"items":[{"name":"a"}],"nextPageToken":"t2"})",
                                                  "application/json"));
  // Paging is switched on and the answer carries a nextPageToken, so both conditions for a second
  // request are there; the count below proves that none is made.
  service_->setShouldFetchNextPages(true);
  bool done = false;
  std::shared_ptr<BNXObject> result;
  service_->fetchObjectWithURL(*platform::URL::parse(server_.url("/elsewhere/list")), &RestTestList::bnxClass(),
                               nullptr, [&](const auto&, const auto& object, const auto&) {
                                 done = true;
                                 result = object;
                               });
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(server_.requestCount(), 1u);
  ASSERT_NE(std::dynamic_pointer_cast<RestTestList>(result), nullptr);
}

TEST_F(PathsTest, UploadProgressOfARealSendReachesTheCallbackQueue) {
  server_.route("/v1/items", Response::text(200, "{}", "application/json"));
  auto query = BNXQuery::initWithPathURITemplate<RestTestQuery>("v1/items", std::string("POST"), std::nullopt);
  auto body = RestTestItem::object();
  body->setName(std::string(300000, 'x'));
  query->setBodyObject(body);
  std::uint64_t lastDelivered = 0, lastTotal = 0;
  // The flag only ever goes from true to false, so a single report off the main thread is
  // remembered to the end.
  bool allOnMain = true;
  query->executionParameters()->setUploadProgressBlock([&](const auto&, std::uint64_t delivered, std::uint64_t total) {
    allOnMain = allOnMain && platform::DispatchQueue::isMainThread();
    lastDelivered = delivered;
    lastTotal = total;
  });
  auto [object, error] = run(query);
  EXPECT_EQ(error, nullptr);
  // The size comes from what the server received, so it includes the JSON around the 300000
  // characters of the name.
  const std::uint64_t size = server_.requests().back().body.size();
  // The last report may still be queued behind the completion.
  EXPECT_TRUE(runUntil([&] { return lastDelivered == size; }));
  EXPECT_EQ(lastDelivered, size);
  EXPECT_EQ(lastTotal, size);
  EXPECT_TRUE(allOnMain);
}

TEST_F(PathsTest, LongGETGoesOutAsAFormPOST) {
  server_.route("/v1/items", Response::text(200, R"({"items":[]})", "application/json"));
  auto query = RestTestQuery::listQuery("v1/items");
  // A filter this long moves the parameters out of the URL and into a form body, which leaves the
  // request's query empty.
  query->setFilter(std::string(2100, 'f'));
  auto [object, error] = run(query);
  EXPECT_EQ(error, nullptr);
  auto request = server_.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.query, "");
  // The method on the wire is POST, so this header is what tells the server that a GET is meant.
  EXPECT_EQ(request.header("X-HTTP-Method-Override"), "GET");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.body, "filter=" + std::string(2100, 'f'));
}

// A cancel from another thread that lands between two call-outs of one
// execution: the call-out that is running ends before the cancel returns,
// and none starts after it.
class CancelBetweenCallOuts : public PathsTest {
 protected:
  // Called from the execution's first call-out: cancels the ticket on
  // another thread and returns once that cancel has set the ticket's flag.
  void cancelFromElsewhere(const std::shared_ptr<BNXServiceTicket>& ticket) {
    ++firstCallOuts_;
    // The cancel needs its own thread: it returns only once the running call-out has ended, so
    // waiting here for it to finish would leave each side waiting for the other. The ticket is
    // captured by value so that it outlives the call-out.
    canceller_ = std::thread([this, ticket] {
      ticket->cancelTicket();
      // Set only after cancelTicket() has returned; laterCallOut() relies on this order to tell a
      // late call-out from one that merely overlapped the cancel.
      cancelReturned_ = true;
    });
    // The deadline keeps a ticket that never becomes cancelled from hanging the test; the counts
    // checked later then show the failure.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
    while (!ticket->isCancelled() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  }
  // Any call-out after the first.
  void laterCallOut() {
    ++laterCallOuts_;
    // Counted apart from laterCallOuts_, so a failure shows whether a call-out merely followed the
    // first or came even after the cancel had returned.
    if (cancelReturned_) ++afterCancelReturned_;
  }
  void expectNothingAfterTheCancel(const std::shared_ptr<BNXService>& service,
                                   const std::shared_ptr<BNXServiceTicket>& ticket) {
    ASSERT_NE(ticket, nullptr);
    // The first call-out is what starts canceller_, so it must have happened before the join
    // below.
    ASSERT_TRUE(runUntil([&] { return firstCallOuts_ > 0; }));
    canceller_.join();
    EXPECT_TRUE(cancelReturned_);
    // A cancelled ticket must still count as finished, or this wait would run to its limit.
    EXPECT_TRUE(service->waitForTicket(ticket, kWait));
    EXPECT_EQ(firstCallOuts_, 1);
    EXPECT_EQ(laterCallOuts_, 0);
    EXPECT_EQ(afterCancelReturned_, 0);
    // The flag stays false even when the query's own completion was the first call-out, because it
    // concerns the handler given to executeQuery.
    EXPECT_FALSE(ticket->hasCalledCallback());
  }

  // Has to be joined before the fixture is destroyed, because destroying a joinable std::thread
  // ends the program.
  std::thread canceller_;
  // Atomic, because the cancelling thread writes it while call-outs on another thread may read it.
  std::atomic<bool> cancelReturned_{false};
  std::atomic<int> firstCallOuts_{0};
  std::atomic<int> laterCallOuts_{0};
  std::atomic<int> afterCancelReturned_{0};
};

TEST_F(CancelBetweenCallOuts, FetchedQueryOwnCompletionThenTheExecutions) {
  server_.route("/v1/items", Response::text(200, R"({"items":[]})", "application/json"));
  auto query = RestTestQuery::listQuery("v1/items");
  // The query's own completion runs before the handler passed to executeQuery, which makes it the
  // first call-out here.
  query->setCompletionBlock([this](const auto& ticket, const auto&, const auto&) { cancelFromElsewhere(ticket); });
  auto ticket = service_->executeQuery(query, [this](const auto&, const auto&, const auto&) { laterCallOut(); });
  expectNothingAfterTheCancel(service_, ticket);
}

TEST_F(CancelBetweenCallOuts, SimulatedQueryOwnCompletionThenTheExecutions) {
  // The mock service answers with the given object, so the same rule is checked on the simulated
  // path without the server.
  auto service = BNXService::mockServiceWithFakedObject(RestTestItem::object(), nullptr);
  auto query = RestTestQuery::listQuery("v1/items");
  query->setCompletionBlock([this](const auto& ticket, const auto&, const auto&) { cancelFromElsewhere(ticket); });
  auto ticket = service->executeQuery(query, [this](const auto&, const auto&, const auto&) { laterCallOut(); });
  expectNothingAfterTheCancel(service, ticket);
}

TEST_F(CancelBetweenCallOuts, BatchOneQuerysCompletionThenTheNextOnes) {
  auto first = RestTestQuery::listQuery("v1/a");
  auto second = RestTestQuery::listQuery("v1/b");
  auto result = BNXBatchResult::object();
  // The faked successes are keyed by request ID, which is how each query in the batch is matched
  // with its own result.
  result->setSuccesses(platform::Dictionary{{first->requestID(), Value(RestTestList::object())},
                                            {second->requestID(), Value(RestTestList::object())}});
  auto service = BNXService::mockServiceWithFakedObject(result, nullptr);
  // This depends on completions following the order of the batch: the first query's cancels, so
  // neither the second's nor the batch's own handler may run.
  first->setCompletionBlock([this](const auto& ticket, const auto&, const auto&) { cancelFromElsewhere(ticket); });
  second->setCompletionBlock([this](const auto&, const auto&, const auto&) { laterCallOut(); });
  auto ticket = service->executeQuery(BNXBatchQuery::batchQueryWithQueries({first, second}),
                                      [this](const auto&, const auto&, const auto&) { laterCallOut(); });
  expectNothingAfterTheCancel(service, ticket);
}

TEST_F(CancelBetweenCallOuts, SimulatedUploadProgressThenTheRestOfIt) {
  auto service = BNXService::mockServiceWithFakedObject(RestTestItem::object(), nullptr);
  auto query = BNXQuery::initWithPathURITemplate<RestTestQuery>("v1/items", std::string("POST"), std::nullopt);
  auto body = RestTestItem::object();
  body->setName(std::string(3000, 'x'));
  query->setBodyObject(body);
  bool first = true;
  query->executionParameters()->setUploadProgressBlock([&](const auto& ticket, std::uint64_t, std::uint64_t) {
    // std::exchange returns the old value and clears the flag, so the first report goes on to
    // cancel and any further one counts as late.
    if (!std::exchange(first, false)) return laterCallOut();
    cancelFromElsewhere(ticket);
  });
  auto ticket = service->executeQuery(query, [this](const auto&, const auto&, const auto&) { laterCallOut(); });
  expectNothingAfterTheCancel(service, ticket);
}

// Executions started on several threads and cancelled from others at random
// moments: every ticket posts Stopped exactly once, calls back at most once,
// and never once its cancel has returned.
TEST(ExecutionRaces, CancelsFromOtherThreads) {
  LoopbackServer server;
  // The first answer holds the token "t" and the one for pageToken=t holds none, so an execution
  // left alone makes two requests and then ends.
  server.route("/v1/items", [](const RecordedRequest& r) {
    Response response = Response::text(200, R"({"items":[{"name":"a"}],"nextPageToken":"t"})", "application/json");
    // A few pages, each after a short pause, so cancels land everywhere.
    if (r.query.find("pageToken=t") != std::string::npos) response.body = R"({"items":[{"name":"b"}]})";
    response.delaySeconds = 0.002;
    return response;
  });
  auto service = BNXService::create();
  service->setRootURLString(server.url("/"));
  service->setAllowInsecureQueries(true);
  service->setShouldFetchNextPages(true);
  // The main thread is blocked in join() while the race runs, so callbacks need a queue that does
  // not depend on the main loop.
  service->setCallbackQueue(platform::DispatchQueue::createSerial("test.race.callbacks"));

  // Shared by the completion handler and the cancelling thread, each holding a reference, so the
  // counters remain valid whichever finishes last.
  struct Record {
    std::atomic<int> completions{0};
    std::atomic<bool> cancelReturned{false};
    std::atomic<int> afterCancelReturned{0};
  };
  std::mutex lock;
  // Keyed by the ticket's address, which stays unique because the tickets vector keeps every
  // ticket alive until the end.
  std::map<const void*, int> stopped;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kBNXServiceTicketStoppedNotification, nullptr, nullptr, [&](const platform::Notification& n) {
        std::lock_guard guard(lock);
        ++stopped[n.object.get()];
      });

  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  // Sized in advance so that each thread writes only to its own slots without a lock: thread 2,
  // round 3 uses slot 2 * 8 + 3 = 19. Growing the vector from the threads would be a data race.
  std::vector<std::shared_ptr<Record>> records(kThreads * kEach);
  std::vector<std::shared_ptr<BNXServiceTicket>> tickets(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The fixed seed gives each thread the same pauses on every run, though the interleaving
      // still varies.
      std::mt19937 random(static_cast<unsigned>(t + 1));
      for (int i = 0; i < kEach; ++i) {
        int slot = t * kEach + i;
        auto record = std::make_shared<Record>();
        records[slot] = record;
        auto ticket = service->executeQuery(RestTestQuery::listQuery("v1/items"),
                                            [record](const auto&, const auto&, const auto&) {
                                              ++record->completions;
                                              if (record->cancelReturned) ++record->afterCancelReturned;
                                            });
        tickets[slot] = ticket;
        // Pauses run from 0 to just under 6 ms, against two answers delayed by 2 ms each, so
        // cancels fall before, during and after the execution.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 6000));
        // Joined at once, so each outer thread has one cancel in progress and up to four run side
        // by side.
        std::thread([ticket, record] {
          ticket->cancelTicket();
          record->cancelReturned = true;
        }).join();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& ticket : tickets) EXPECT_TRUE(service->waitForTicket(ticket, RestLoopbackTest::kWait));
  // Stopped is posted on the main queue; every ticket owes one.
  EXPECT_TRUE(platform::RunLoop::main().runUntil(
      [&] {
        std::lock_guard guard(lock);
        for (const auto& ticket : tickets) {
          if (stopped[ticket.get()] == 0) return false;
        }
        return true;
      },
      RestLoopbackTest::kWait));
  // Ends the observer's use of the lock and the map, both of which are locals.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    SCOPED_TRACE(i);
    // Zero is allowed, since a cancel may win before the completion; two would mean that one
    // execution finished twice.
    EXPECT_LE(records[i]->completions.load(), 1);
    EXPECT_EQ(records[i]->afterCancelReturned.load(), 0);
    std::lock_guard guard(lock);
    EXPECT_EQ(stopped[tickets[i].get()], 1);
  }
}

}  // namespace
