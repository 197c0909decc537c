// Simulated fetches through test callbacks and the mock service; retry and
// authorization hand-off of real fetches.

#include <gtest/gtest.h>

#include "RestQueryFixtures.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log.h"
#include "rest_client/BNXService.h"
#include "session_fetcher/PKFSelectorTarget.h"
#include "test_support/LoopbackServer.h"

using platform::Value;
using test_support::LoopbackServer;
using test_support::Response;

namespace {

// An upper limit for a wait, which ends as soon as its condition holds; passing tests do not take
// this long.
constexpr double kWait = 60.0;

// Events of different callbacks go into one list, so a single comparison checks their number and
// their order across callbacks.
struct Calls {
  std::vector<std::string> events;
  std::shared_ptr<BNXObject> object;
  platform::ErrorRef error;
};

BNXServiceCompletionHandler recordInto(Calls& calls) {
  return [&calls](const auto&, const auto& object, const auto& error) {
    // The thread becomes part of the event's text, so each comparison with "completion(main)"
    // checks the thread as well. The handler refers to calls, which must live until the completion
    // has run.
    calls.events.push_back(platform::DispatchQueue::isMainThread() ? "completion(main)" : "completion(other)");
    calls.object = object;
    calls.error = error;
  };
}

// Each execution needs a query of its own, since executing one makes it invalid.
std::shared_ptr<RestTestQuery> getQuery() {
  auto q = RestTestQuery::listQuery("v1/items");
  return q;
}

TEST(MockService, AnswersWithTheFakedObject) {
  auto faked = RestTestItem::object();
  auto service = BNXService::mockServiceWithFakedObject(faked, nullptr);
  Calls calls;
  auto ticket = service->executeQuery(getQuery(), recordInto(calls));
  ASSERT_NE(ticket, nullptr);
  // No run loop is turned here by hand: waitForTicket itself has to let the completion run on the
  // main thread, as the events are compared right after it.
  EXPECT_TRUE(service->waitForTicket(ticket, 60));
  EXPECT_EQ(calls.events, std::vector<std::string>{"completion(main)"});
  // The very same instance comes back, so the faked object is not copied or rebuilt on its way.
  EXPECT_EQ(calls.object, faked);
  EXPECT_EQ(calls.error, nullptr);
  EXPECT_TRUE(ticket->hasCalledCallback());
  EXPECT_TRUE(std::dynamic_pointer_cast<BNXQuery>(ticket->originalQuery())->isQueryInvalid());
}

TEST(MockService, ErrorReachesTheCompletionAfterOneRetryQuestion) {
  auto error = platform::Error::withDescription("test.domain", 7, "faked");
  auto service = BNXService::mockServiceWithFakedObject(nullptr, error);
  Calls calls;
  auto query = getQuery();
  std::vector<bool> suggestions;
  query->executionParameters()->setRetryBlock([&](const auto&, bool suggested, const auto&) {
    suggestions.push_back(suggested);
    calls.events.push_back("retry");
    // The answer is yes, yet the block is asked just once and the faked error still reaches the
    // completion. The block is told false, meaning that no retry was suggested.
    return true;
  });
  auto ticket = service->executeQuery(query, recordInto(calls));
  EXPECT_TRUE(service->waitForTicket(ticket, 60));
  EXPECT_EQ(calls.events, (std::vector<std::string>{"retry", "completion(main)"}));
  EXPECT_EQ(suggestions, std::vector<bool>{false});
  EXPECT_EQ(calls.error, error);
}

TEST(MockService, SimulatedUploadProgressThenParsingNotificationsThenCompletion) {
  auto service = BNXService::mockServiceWithFakedObject(RestTestItem::object(), nullptr);
  Calls calls;
  auto tokens = std::vector<platform::NotificationCenter::ObserverToken>{};
  for (const char* name : {kBNXServiceTicketParsingStartedNotification, kBNXServiceTicketParsingStoppedNotification}) {
    tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, nullptr, [&calls](const platform::Notification& n) { calls.events.push_back(n.name); }));
  }
  auto query = BNXQuery::initWithPathURITemplate<RestTestQuery>("v1/items", std::string("POST"), std::nullopt);
  auto body = RestTestItem::object();
  body->setJSONValue("n", Value("ab"));  // {"n":"ab"}: 10 bytes
  query->setBodyObject(body);
  // The body's 10 bytes are reported as running totals: 4, then 8, then 10, the last step being
  // the remaining 2. The final report equals the total.
  query->executionParameters()->setUploadProgressBlock([&calls](const auto&, std::uint64_t done, std::uint64_t total) {
    calls.events.push_back(std::to_string(done) + "/" + std::to_string(total));
  });
  auto ticket = service->executeQuery(query, recordInto(calls));
  EXPECT_TRUE(service->waitForTicket(ticket, 60));
  // The observers write to the local calls, so they must be removed before the test returns.
  for (auto token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(calls.events, (std::vector<std::string>{"4/10", "8/10", "10/10", kBNXServiceTicketParsingStartedNotification,
                                                    kBNXServiceTicketParsingStoppedNotification, "completion(main)"}));
}

TEST(MockService, CancelBeforeTheTestAnswersGivesNoCompletion) {
  auto service = BNXService::create();
  service->setRootURLString("https://mock.service.invalid/");
  BNXServiceTestResponse answer;
  // Keeps the response callback instead of answering, which lets the test choose the moment. The
  // block has run by the time executeQuery returns, so answer is set when it is called below.
  service->setTestBlock([&answer](const auto&, BNXServiceTestResponse response) { answer = std::move(response); });
  Calls calls;
  int stopped = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kBNXServiceTicketStoppedNotification, nullptr, nullptr, [&stopped](const platform::Notification&) { ++stopped; });
  auto ticket = service->executeQuery(getQuery(), recordInto(calls));
  ticket->cancelTicket();
  // The answer comes after the cancel and must be dropped: no completion, and still a single
  // stopped notification.
  answer(RestTestItem::object(), nullptr);
  EXPECT_TRUE(service->waitForTicket(ticket, 60));
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_TRUE(calls.events.empty());
  EXPECT_EQ(stopped, 1);
}

TEST(MockService, WaitWithoutTimeGivesUpAndLogs) {
  auto service = BNXService::mockServiceWithFakedObject(RestTestItem::object(), nullptr);
  Calls calls;
  auto ticket = service->executeQuery(getQuery(), recordInto(calls));
  platform::log::Recorder log;
  // With no time to wait, the result is false and a log line. It also shows that the completion
  // does not run inside executeQuery.
  EXPECT_FALSE(service->waitForTicket(ticket, 0));
  EXPECT_TRUE(log.contains("timed out"));
  // Giving up did not end the execution. This second wait lets it finish while calls, which the
  // handler refers to, still exists.
  EXPECT_TRUE(service->waitForTicket(ticket, 60));
}

class FinishTarget : public platform::Object, public PKFSelectorTarget {
 public:
  std::string selectorTargetClassName() const override { return "FinishTarget"; }
  // Tells which selectors the target takes and with how many arguments. The nullopt for others is
  // what gets "misnamed:" refused in DelegateForm.
  std::optional<std::vector<std::string>> argumentTypesForSelector(std::string_view selector) const override {
    if (selector == "serviceTicket:finishedWithObject:error:") return std::vector<std::string>{"@", "@", "@"};
    return std::nullopt;
  }
  void performSelector(std::string_view, const std::vector<Value>& arguments) override {
    ++calls;
    ticket = arguments.at(0).objectAs<BNXServiceTicket>();
    object = arguments.at(1).objectAs<BNXObject>();
  }
  int calls = 0;
  std::shared_ptr<BNXServiceTicket> ticket;
  std::shared_ptr<BNXObject> object;
};

TEST(MockService, DelegateForm) {
  auto faked = RestTestItem::object();
  auto service = BNXService::mockServiceWithFakedObject(faked, nullptr);
  auto target = std::make_shared<FinishTarget>();
  auto ticket = service->executeQuery(getQuery(), target, "serviceTicket:finishedWithObject:error:");
  EXPECT_TRUE(service->waitForTicket(ticket, 60));
  EXPECT_EQ(target->calls, 1);
  EXPECT_EQ(target->ticket, ticket);
  // Ticket and object arrive in the order the selector names them; the target does not keep the
  // third argument, the error.
  EXPECT_EQ(target->object, faked);
  auto unused = getQuery();
  EXPECT_ANY_THROW(service->executeQuery(unused, target, "misnamed:"));
  EXPECT_FALSE(unused->isQueryInvalid());  // refused before anything was executed
}

// --- Real fetches: retry decisions and authorization.

class HeaderAuthorizer : public PKFFetcherAuthorizationProtocol,
                         public std::enable_shared_from_this<HeaderAuthorizer> {
 public:
  // Signs at once and reports to the delegate before returning, passing itself, the request and an
  // empty value in the place of an error. A delegate that is no PKFSelectorTarget is not told.
  void authorizeRequest(const std::shared_ptr<platform::URLRequest>& request,
                        const std::shared_ptr<platform::Object>& delegate, const std::string& selector) override {
    request->setValue("Bearer test-token", "Authorization");
    // Works only while a shared_ptr owns the object, so the authorizer must be made with
    // std::make_shared, as the test does.
    std::shared_ptr<PKFFetcherAuthorizationProtocol> self = shared_from_this();
    if (auto* target = dynamic_cast<PKFSelectorTarget*>(delegate.get())) {
      target->performSelector(selector, {Value(self), Value(request), Value()});
    }
  }
  void stopAuthorization() override {}
  void stopAuthorizationForRequest(const std::shared_ptr<const platform::URLRequest>&) override {}
  // False at any time, because the signing is over when authorizeRequest returns.
  bool isAuthorizingRequest(const std::shared_ptr<const platform::URLRequest>&) override { return false; }
  bool isAuthorizedRequest(const platform::URLRequest& request) override {
    return request.valueForHTTPHeaderField("Authorization").has_value();
  }
  std::optional<std::string> userEmail() override { return std::nullopt; }
};

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = BNXService::create();
    service_->setRootURLString(server_.url("/"));
    service_->setAllowInsecureQueries(true);
  }
  // Declared before service_, so it is destroyed after it, and the server is still there when the
  // fixture lets go of the service.
  LoopbackServer server_;
  std::shared_ptr<BNXService> service_;
};

TEST_F(FetchTest, RetryCallbackThatAnswersNoStopsRetrying) {
  server_.route("/v1/items", Response::text(503, "Busy", "text/plain"));
  auto query = getQuery();
  int asked = 0;
  // Retrying is not switched on separately, since setting a retry block does that. Answering no
  // leaves one question and one request, and the 503 goes to the completion.
  query->executionParameters()->setRetryBlock([&asked](const auto&, bool, const auto&) {
    EXPECT_TRUE(platform::DispatchQueue::isMainThread());
    ++asked;
    return false;
  });
  Calls calls;
  auto ticket = service_->executeQuery(query, recordInto(calls));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !calls.events.empty(); }, kWait));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server_.requestCount(), 1u);
  ASSERT_NE(calls.error, nullptr);
  EXPECT_EQ(calls.error->code(), 503);
}

TEST_F(FetchTest, AuthorizerSignsUnlessTheQuerySkipsIt) {
  server_.route("/v1/items", Response::text(200, "{}", "application/json"));
  service_->setAuthorizer(std::make_shared<HeaderAuthorizer>());
  Calls signedCalls, unsignedCalls;
  service_->executeQuery(getQuery(), recordInto(signedCalls));
  // Waiting for the first execution before starting the second fixes the order of arrival, so
  // requests[0] is the signed one.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !signedCalls.events.empty(); }, kWait));
  auto skipping = getQuery();
  skipping->setShouldSkipAuthorization(true);
  service_->executeQuery(skipping, recordInto(unsignedCalls));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !unsignedCalls.events.empty(); }, kWait));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-token");
  EXPECT_FALSE(requests[1].header("Authorization"));
}

TEST_F(FetchTest, SecondPageCommentNamesThePage) {
  server_.route("/v1/items", [](const test_support::RecordedRequest& r) {
    bool second = r.query.find("pageToken=t2") != std::string::npos;
    // The first page has no items but offers t2. The token alone decides that another page is
    // fetched.
    return Response::text(200, second ? R"({"items":[]})" : R"({"items":[],"nextPageToken":"t2"})",
                          "application/json");
  });
  service_->setShouldFetchNextPages(true);
  Calls calls;
  auto ticket = service_->executeQuery(getQuery(), recordInto(calls));
  // The fetcher is there as soon as executeQuery returns. Its comment is read before the main loop
  // turns, while it still belongs to the first page.
  ASSERT_NE(ticket->objectFetcher(), nullptr);
  EXPECT_EQ(ticket->objectFetcher()->comment(), "test.files.list");
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !calls.events.empty(); }, kWait));
  // The ticket now holds the fetcher of the second page, whose comment has the page number added.
  EXPECT_EQ(ticket->objectFetcher()->comment(), "test.files.list, page 2");
}

}  // namespace
