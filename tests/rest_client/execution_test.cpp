// Executions against a loopback HTTP server: error mapping, parsing,
// paging, cancellation, notifications and the ticket's settings.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include "RestLoopbackFixture.h"
#include "RestQueryFixtures.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log.h"
#include "rest_client/BNXErrorObject.h"
#include "rest_client/BNXService.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"
#include "test_support/LoopbackServer.h"

using platform::Value;
using test_support::RecordedRequest;
using test_support::Response;

namespace {

// Holds what a completion handler was given. The handler writes through a reference, so an Outcome
// must outlive its execution. calls separates "not yet" (0) from "once" (1) and from a repeated
// completion (2 or more), which a bool could not show.
struct Outcome {
  int calls = 0;
  bool onMainThread = false;
  std::shared_ptr<BNXServiceTicket> ticket;
  std::shared_ptr<BNXObject> object;
  platform::ErrorRef error;
};

// Records the four ticket notifications of one ticket, with the thread they came on.
class NotificationLog {
 public:
  // The observers name no ticket, because the log has to exist before executeQuery creates one, or
  // the started notification could be missed. Entries of other tickets are therefore collected
  // too, and names() filters them out later.
  NotificationLog() {
    for (const char* name : {kBNXServiceTicketStartedNotification, kBNXServiceTicketParsingStartedNotification,
                             kBNXServiceTicketParsingStoppedNotification, kBNXServiceTicketStoppedNotification}) {
      tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
          name, nullptr, nullptr, [this](const platform::Notification& n) {
            // The thread a notification comes on is one of the things under test, so the handler
            // cannot assume it is the one reading the log.
            std::lock_guard guard(lock_);
            names_.push_back(n.name);
            objects_.push_back(n.object);
            // Latches: after one notification off the main thread it stays false, whatever comes
            // later.
            allOnMain_ = allOnMain_ && platform::DispatchQueue::isMainThread();
          }));
    }
  }
  // The observer blocks capture this, so they have to be gone before the members they write to are
  // destroyed.
  ~NotificationLog() {
    for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
  }
  // The names posted for that ticket, in order.
  std::vector<std::string> names(const std::shared_ptr<BNXServiceTicket>& ticket) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> result;
    // names_ and objects_ are read as pairs by index, and a ticket matches by identity, not by
    // content.
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (objects_[i] == ticket) result.push_back(names_[i]);
    }
    return result;
  }
  long count(const std::shared_ptr<BNXServiceTicket>& ticket, const std::string& name) const {
    // names() takes the lock and releases it before returning. Locking here as well would
    // deadlock, since std::mutex is not recursive.
    auto all = names(ticket);
    return std::count(all.begin(), all.end(), name);
  }
  bool allOnMain() const {
    std::lock_guard guard(lock_);
    return allOnMain_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> names_;
  // Parallel to names_: both grow by one under the same lock, so entry i of each belongs to the
  // same notification.
  std::vector<platform::ObjectRef> objects_;
  bool allOnMain_ = true;
  std::vector<platform::NotificationCenter::ObserverToken> tokens_;
};

// Builds the JSON of one list page; pageBody(1, 2, "t2") gives
// {"items":[{"name":"p1i0"},{"name":"p1i1"}],"nextPageToken":"t2"}. A nullopt token leaves the
// field out, while an empty string writes it with an empty value; EmptyTokenEndsPaging depends on
// that difference. Nothing is escaped, so tokens must not contain quotes or backslashes.
std::string pageBody(int page, int itemsPerPage, const std::optional<std::string>& nextToken) {
  std::string body = "{\"items\":[";
  for (int i = 0; i < itemsPerPage; ++i) {
    if (i) body += ",";
    body += "{\"name\":\"p" + std::to_string(page) + "i" + std::to_string(i) + "\"}";
  }
  body += "]";
  if (nextToken) body += ",\"nextPageToken\":\"" + *nextToken + "\"";
  return body + "}";
}

// The page number a request asks for: 1 without a token, n for token "t<n>".
int requestedPage(const RecordedRequest& r) {
  auto at = r.query.find("pageToken=t");
  if (at == std::string::npos) return 1;
  // 11 is the length of "pageToken=t", so std::stoi starts at the digits and stops at the first
  // other character: "pageToken=t12&x=1" gives 12. A token of another form would make it throw.
  return std::stoi(r.query.substr(at + 11));
}

class ExecutionTest : public RestLoopbackTest {
 protected:
  // Returns as soon as the query is handed over; the result arrives later through the main run
  // loop. The handler keeps a reference to outcome, so the caller must keep it alive until the
  // completion has run or the ticket is cancelled.
  std::shared_ptr<BNXServiceTicket> execute(const std::shared_ptr<BNXQuery>& query, Outcome& outcome) {
    return service_->executeQuery(query, [&outcome](const auto& ticket, const auto& object, const auto& error) {
      ++outcome.calls;
      outcome.onMainThread = platform::DispatchQueue::isMainThread();
      outcome.ticket = ticket;
      outcome.object = object;
      outcome.error = error;
    });
  }

  // The name "p" makes the request path /v1beta1/p/files, which is the route the tests answer.
  // Each call builds a new query, as a query is used up by its execution.
  static std::shared_ptr<RestTestQuery> filesQuery() {
    auto query = RestTestQuery::listQuery();
    query->setName("p");
    return query;
  }

  // The paged files query completes once, with an error of the code and no
  // merged pages, after that many requests.
  void expectPagedListFailsOnce(std::size_t requests, long long code) {
    service_->setShouldFetchNextPages(true);
    Outcome outcome;
    auto ticket = execute(filesQuery(), outcome);
    // A fatal assertion returns from this helper alone, not from the calling test, so callers make
    // this their last step. It also requires the helper to return void.
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    // The wait above ends at the first completion. Waiting for the ticket too gives a second one
    // the chance to show up before the count is compared with 1.
    EXPECT_TRUE(service_->waitForTicket(ticket, kWait));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(server_.requestCount(), requests);
    EXPECT_EQ(outcome.object, nullptr);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_TRUE(outcome.error->is(kBNXServiceErrorDomain, code)) << outcome.error->description();
  }
};

// One answer of the server and the error it must turn into. With a null domain the execution must
// complete without an error, and code and description are not looked at.
struct ErrorCase {
  int status;
  const char* contentType;
  const char* body;
  const char* domain;  // nullptr: no error expected
  long long code;
  const char* description;  // nullptr: not checked
};

class ExecutionErrors : public ExecutionTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ExecutionErrors, MapsResponses) {
  const auto& c = GetParam();
  Response response = Response::text(c.status, c.body, c.contentType);
  server_.route("/v1beta1/p/files", response);
  // Has to exist before the execution starts, so that it captures what is logged while the answer
  // is handled.
  platform::log::Recorder log;
  Outcome outcome;
  auto ticket = execute(filesQuery(), outcome);
  ASSERT_NE(ticket, nullptr);
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
  EXPECT_TRUE(outcome.onMainThread);
  // Holds for the row without an error as well: a 204 completes with neither an object nor an
  // error.
  EXPECT_EQ(outcome.object, nullptr);
  if (!c.domain) {
    EXPECT_EQ(outcome.error, nullptr);
    return;
  }
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->domain(), c.domain);
  EXPECT_EQ(outcome.error->code(), c.code);
  if (c.description) {
    EXPECT_EQ(outcome.error->localizedDescription(), c.description);
  }
  // A search limited to position 0 is a "starts with" test. It picks out the row whose body is an
  // array of two errors; the first one counts, so the result is 404 "Not found" and not 500 "x",
  // and the surplus is logged.
  if (std::string(c.body).rfind("[", 0) == 0) {
    EXPECT_TRUE(log.contains("Got error array with >1 item"));
  }
}

// A JSON body with an "error" object gives an error in the error object's domain. Other failures
// keep the HTTP status domain, with the body text as description where one is checked: 503 with
// "Busy" in HTML gives 503 "Busy", and the JSON {"other":1} with 404 stays a plain 404. The
// content type is matched regardless of case and of a charset parameter. A code of 0 counts as no
// code, so that row reports 503.
INSTANTIATE_TEST_SUITE_P(
    Table, ExecutionErrors,
    ::testing::Values(
        ErrorCase{404, "application/json", R"({"error":{"code":404,"message":"Not found"}})", kBNXErrorObjectDomain, 404,
                  "Not found"},
        ErrorCase{404, "application/json; charset=UTF-8",
                  R"([{"error":{"code":404,"message":"Not found"}},{"error":{"code":500,"message":"x"}}])",
                  kBNXErrorObjectDomain, 404, "Not found"},
        ErrorCase{503, "text/html", "Busy", "com.quandor.HTTPStatus", 503, "Busy"},
        ErrorCase{500, "text/plain", "", "com.quandor.HTTPStatus", 500, nullptr},
        ErrorCase{404, "Application/JSON", R"({"error":{"code":404,"message":"Not found"}})", kBNXErrorObjectDomain,
                  404, "Not found"},
        // Without a code of its own the error keeps the HTTP status.
        ErrorCase{400, "application/json", R"({"error":{"message":"x"}})", kBNXErrorObjectDomain, 400, "x"},
        ErrorCase{503, "application/json", R"({"error":{"code":0,"status":"UNAVAILABLE"}})", kBNXErrorObjectDomain,
                  503, nullptr},
        ErrorCase{404, "application/json", R"({"other":1})", "com.quandor.HTTPStatus", 404, nullptr},
        ErrorCase{204, "application/json", "", nullptr, 0, nullptr}));

TEST_F(ExecutionTest, ParsesIntoTheExpectedClassWithStandardHeaders) {
  server_.route("/v1beta1/p/files", json(200, pageBody(1, 3, std::nullopt)));
  NotificationLog notifications;
  Outcome outcome;
  auto query = filesQuery();
  auto ticket = execute(query, outcome);
  EXPECT_TRUE(query->isQueryInvalid());  // the caller's query is used up at once
  // The refusal is an exception and not a completion. The single request counted at the end of the
  // test shows that the second attempt sent nothing.
  EXPECT_THROW(execute(query, outcome), BNXAssertionFailure);
  // Both conditions are needed. The completion alone does not prove that the stopped notification
  // has been logged, and without it the list of names compared below would be one short.
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0 && notifications.count(ticket, kBNXServiceTicketStoppedNotification); }));
  auto list = std::dynamic_pointer_cast<RestTestList>(outcome.object);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->items()->size(), 3u);
  // pageBody numbers items from 0, so the last of three on page 1 is p1i2.
  EXPECT_EQ(list->items()->at(2)->name(), "p1i2");
  EXPECT_EQ(outcome.ticket, ticket);
  EXPECT_TRUE(ticket->hasCalledCallback());
  EXPECT_EQ(ticket->pagesFetchedCounter(), 1u);
  EXPECT_EQ(ticket->statusCode(), 200);
  // Compared as a whole list, which checks the order as well as the absence of repeated or
  // additional notifications.
  EXPECT_EQ(notifications.names(ticket),
            (std::vector<std::string>{kBNXServiceTicketStartedNotification, kBNXServiceTicketParsingStartedNotification,
                                      kBNXServiceTicketParsingStoppedNotification,
                                      kBNXServiceTicketStoppedNotification}));
  EXPECT_TRUE(notifications.allOnMain());
  // Cancelling a finished execution posts nothing and keeps the result.
  ticket->cancelTicket();
  EXPECT_TRUE(service_->waitForTicket(ticket, kWait));
  EXPECT_EQ(notifications.count(ticket, kBNXServiceTicketStoppedNotification), 1);
  EXPECT_EQ(ticket->fetchedObject(), outcome.object);
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
  EXPECT_NE(requests[0].header("User-Agent")->find("quandor-api-rest-client/3.0"), std::string::npos);
}

TEST_F(ExecutionTest, BodyIsSentAsCompactJSON) {
  server_.route("/v1beta1/items", json(200, R"({"name":"made"})"));
  auto query = BNXQuery::initWithPathURITemplate<RestTestQuery>("v1beta1/items", std::string("POST"), std::nullopt);
  // Decides the class the answer is parsed into, and so whether the cast at the end of the test
  // can succeed.
  query->setExpectedObjectClass(&RestTestItem::bnxClass());
  auto body = RestTestItem::object();
  body->setName("new one");
  query->setBodyObject(body);
  Outcome outcome;
  // The ticket is dropped on purpose of nothing more than brevity; the execution has to reach its
  // completion without the caller holding it.
  execute(query, outcome);
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "POST");
  // Compared byte for byte, so a space or line break added by the JSON writer would fail here.
  EXPECT_EQ(server_.requests()[0].body, R"({"name":"new one"})");
  EXPECT_EQ(std::dynamic_pointer_cast<RestTestItem>(outcome.object)->name(), "made");
}

TEST_F(ExecutionTest, ThreePagesMergeIntoOneCompletion) {
  // The handler keeps no state between requests: it works out the page from the token. Page 1
  // offers t2, page 2 offers t3 and page 3 offers none, which ends the paging.
  server_.route("/v1beta1/p/files", [](const RecordedRequest& r) {
    int page = requestedPage(r);
    return json(200, pageBody(page, 10, page < 3 ? std::optional<std::string>("t" + std::to_string(page + 1)) : std::nullopt));
  });
  service_->setShouldFetchNextPages(true);
  platform::log::Recorder log;
  Outcome outcome;
  auto ticket = execute(filesQuery(), outcome);
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
  auto list = std::dynamic_pointer_cast<RestTestList>(outcome.object);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items()->size(), 30u);
  EXPECT_EQ(list->items()->at(0)->name(), "p1i0");
  // Ten items per page make 30, so index 29 is the tenth item of page 3. Together with index 0
  // this shows that the pages are joined in the order they were fetched.
  EXPECT_EQ(list->items()->at(29)->name(), "p3i9");
  EXPECT_FALSE(list->nextPageToken());
  EXPECT_EQ(ticket->pagesFetchedCounter(), 3u);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_TRUE(log.contains("required fetching 3 pages"));
  // Though three requests were made, the finished ticket reports the caller's query as the
  // executing one, not one belonging to a later page.
  EXPECT_EQ(ticket->executingQuery(), ticket->originalQuery());
}

// Every page offers a further token, so the answers alone would never end the paging. The limit is
// the first page plus 25 more. Reaching it is not an error: the caller gets the 26 items fetched
// so far, and a log line tells that pages were left.
TEST_F(ExecutionTest, PagingStopsAfterTwentySixPages) {
  server_.route("/v1beta1/p/files", [](const RecordedRequest& r) {
    int page = requestedPage(r);
    return json(200, pageBody(page, 1, "t" + std::to_string(page + 1)));
  });
  service_->setShouldFetchNextPages(true);
  platform::log::Recorder log;
  Outcome outcome;
  auto ticket = execute(filesQuery(), outcome);
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
  EXPECT_EQ(server_.requestCount(), 26u);
  EXPECT_EQ(outcome.error, nullptr);
  ASSERT_NE(outcome.object, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<RestTestList>(outcome.object)->items()->size(), 26u);
  EXPECT_TRUE(log.contains("Fetched too many next pages executing RestTestQuery"));
}

TEST_F(ExecutionTest, EmptyTokenEndsPaging) {
  server_.route("/v1beta1/p/files", [](const RecordedRequest& r) {
    int page = requestedPage(r);
    // Page 1 offers t2 and page 2 an empty token, which must count as no token at all. That gives
    // two requests of two items each, hence the 4 below.
    return json(200, pageBody(page, 2, page == 1 ? "t2" : ""));
  });
  service_->setShouldFetchNextPages(true);
  Outcome outcome;
  execute(filesQuery(), outcome);
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<RestTestList>(outcome.object)->items()->size(), 4u);
}

// The setting is left as the fixture's service has it. The offered token then causes a log line
// and no second request.
TEST_F(ExecutionTest, PagingOffLogsTheUnfetchedPages) {
  server_.route("/v1beta1/p/files", json(200, pageBody(1, 2, std::string("t2"))));
  platform::log::Recorder log;
  Outcome outcome;
  execute(filesQuery(), outcome);
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_TRUE(log.contains("has additional pages of results not fetched because shouldFetchNextPages is not enabled"));
}

TEST_F(ExecutionTest, FailingSecondPageGivesItsErrorAndNoObject) {
  server_.route("/v1beta1/p/files", [](const RecordedRequest& r) {
    // Page 1 has been fetched and parsed by the time this fails. Its two items must be dropped, so
    // the caller sees the 503 alone.
    if (requestedPage(r) == 2) return Response::text(503, "Busy", "text/plain");
    return json(200, pageBody(1, 2, std::string("t2")));
  });
  auto query = filesQuery();
  query->executionParameters()->setShouldFetchNextPages(true);  // per execution, not the service
  Outcome outcome;
  execute(query, outcome);
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
  EXPECT_EQ(outcome.object, nullptr);
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->code(), 503);
}

// A later page that brings nothing, or the page just fetched again, ends the
// execution with an error: a part of a list must not read as the whole.
struct LaterPageCase {
  // Also becomes part of the test's name, so the rows must still differ once spaces and
  // punctuation are stripped.
  const char* what;
  Response second;  // the answer to the request for page 2
  long long code;   // BNXServiceError
};

class ExecutionLaterPages : public ExecutionTest, public ::testing::WithParamInterface<LaterPageCase> {};

TEST_P(ExecutionLaterPages, ALaterPageWithoutItsItemsIsAnError) {
  const auto& c = GetParam();
  server_.route("/v1beta1/p/files", [&](const RecordedRequest& r) {
    return requestedPage(r) == 1 ? json(200, pageBody(1, 2, std::string("t2"))) : c.second;
  });
  // Two requests is also right for the repeated token: page 2, asked for with t2, offers t2 again,
  // and following it would fetch the same page over and over.
  expectPagedListFailsOnce(2, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExecutionLaterPages,
    ::testing::Values(
        LaterPageCase{"an empty 200", Response::text(200, "", "application/json"), BNXServiceErrorPageMissing},
        LaterPageCase{"a 204", Response::text(204, ""), BNXServiceErrorPageMissing},
        LaterPageCase{"a portal's page", Response::text(200, "<html>Sign in</html>", "text/html"),
                      BNXServiceErrorUnexpectedContentType},
        LaterPageCase{"the token it was asked with",
                      Response::text(200, pageBody(2, 2, std::string("t2")), "application/json"),
                      BNXServiceErrorPageTokenRepeated}),
    [](const auto& info) {
      std::string name;
      for (char c : std::string(info.param.what)) {
        // GoogleTest accepts no spaces or punctuation in these names, so "a portal's page" becomes
        // "aportalspage". The cast matters because std::isalnum is undefined for negative char
        // values.
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      return name;
    });

TEST_F(ExecutionTest, ANextPageThatCannotBeAskedForIsAnError) {
  // The root URL changes before the answer goes out, so the change is in place when the client
  // learns of a second page, while the first request has already arrived. The space in the host is
  // what makes the URL impossible to build.
  server_.route("/v1beta1/p/files", [&](const RecordedRequest&) {
    // Read again for every request: the next page has no URL any more.
    service_->setRootURLString("http://bad host/");
    return json(200, pageBody(1, 2, std::string("t2")));
  });
  // One request, for page 1; page 2 fails before anything is sent.
  expectPagedListFailsOnce(1, BNXServiceErrorURLUnavailable);
}

TEST_F(ExecutionTest, ClassMismatchBetweenPagesEndsWithThePagesSoFar) {
  server_.route("/v1beta1/p/files", [](const RecordedRequest& r) {
    int page = requestedPage(r);
    // Each page offers a further token, page 2 included, so stopping after two requests can only
    // come from the mismatch. The insertion at index 1 lands just after the brace and turns
    // {"items":... into {"kind":"other","items":..., which the resolver below maps to
    // RestTestOtherList.
    std::string body = pageBody(page, 2, std::string("t") + std::to_string(page + 1));
    // The second page names another class through its kind.
    if (page == 2) body.insert(1, "\"kind\":\"other\",");
    return json(200, body);
  });
  BNXObjectClassResolver::KindMap kinds{{"other", &RestTestOtherList::bnxClass()}};
  service_->setObjectClassResolver(BNXObjectClassResolver::resolverWithKindMap(kinds));
  service_->setShouldFetchNextPages(true);
  platform::log::Recorder log;
  Outcome outcome;
  execute(filesQuery(), outcome);
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
  EXPECT_EQ(server_.requestCount(), 2u);
  // Unlike the later pages that bring no items or repeat their token, a page of another class is
  // no error: the caller gets the two items of page 1.
  EXPECT_EQ(outcome.error, nullptr);
  auto list = std::dynamic_pointer_cast<RestTestList>(outcome.object);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->items()->size(), 2u);
  EXPECT_TRUE(log.contains("Trying to merge RestTestList and RestTestOtherList"));
}

TEST_F(ExecutionTest, CancelBeforeTheResponse) {
  Response held = json(200, pageBody(1, 1, std::nullopt));
  // The server keeps the answer back until release("first"), which lets the test place the cancel
  // between request and answer without relying on timing.
  held.holdKey = "first";
  server_.route("/v1beta1/p/files", held);
  NotificationLog notifications;
  Outcome outcome;
  auto query = filesQuery();
  bool ownCompletion = false;
  // The query has a completion of its own besides the handler given to executeQuery. Cancelling
  // has to silence both.
  query->setCompletionBlock([&ownCompletion](auto&, auto&, auto&) { ownCompletion = true; });
  auto ticket = execute(query, outcome);
  // Makes sure the request has reached the server. Otherwise the cancel could come before the
  // fetch began, and another path would be tested.
  ASSERT_TRUE(server_.waitUntilHeld("first", kWait));
  ticket->cancelTicket();
  ticket->cancelTicket();  // a second cancel changes nothing
  // Let go only after the cancel, so that a late answer gets its chance to reach the ticket and is
  // seen to be ignored.
  server_.release("first");
  EXPECT_TRUE(ticket->isCancelled());
  EXPECT_TRUE(service_->waitForTicket(ticket, kWait));
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_FALSE(ownCompletion);
  // Neither parsing notification appears, as no answer was taken in, but the start is still
  // matched by one stop.
  EXPECT_EQ(notifications.names(ticket), (std::vector<std::string>{kBNXServiceTicketStartedNotification,
                                                             kBNXServiceTicketStoppedNotification}));
  EXPECT_EQ(ticket->service(), nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<BNXQuery>(ticket->originalQuery())->isQueryInvalid());
}

TEST_F(ExecutionTest, CancelDuringTheSecondPage) {
  server_.route("/v1beta1/p/files", [](const RecordedRequest& r) {
    Response response = json(200, pageBody(requestedPage(r), 2, std::string("t") + std::to_string(requestedPage(r) + 1)));
    // Only page 2 is held back, so the first page has been handled when the cancel comes.
    if (requestedPage(r) == 2) response.holdKey = "second";
    return response;
  });
  service_->setShouldFetchNextPages(true);
  NotificationLog notifications;
  Outcome outcome;
  auto ticket = execute(filesQuery(), outcome);
  ASSERT_TRUE(server_.waitUntilHeld("second", kWait));
  ticket->cancelTicket();
  server_.release("second");
  EXPECT_TRUE(service_->waitForTicket(ticket, kWait));
  EXPECT_EQ(outcome.calls, 0);
  // Started and stopped are posted once for the ticket and not once for each page, even when the
  // cancel falls between pages.
  EXPECT_EQ(notifications.count(ticket, kBNXServiceTicketStoppedNotification), 1);
  EXPECT_EQ(notifications.count(ticket, kBNXServiceTicketStartedNotification), 1);
  // Page 2 offers t3, but a cancelled ticket must not go on to ask for it.
  EXPECT_LE(server_.requestCount(), 2u);
}

TEST_F(ExecutionTest, URLThatCannotBeBuiltStillCallsBack) {
  service_->setRootURLString("http://bad host/");
  platform::log::Recorder log;
  Outcome outcome;
  auto ticket = execute(filesQuery(), outcome);
  // A URL that cannot be built neither throws nor yields a null ticket; the failure reaches the
  // caller through the completion like any other error.
  ASSERT_NE(ticket, nullptr);
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->domain(), kBNXServiceErrorDomain);
  EXPECT_TRUE(log.contains("Could not build the URL of RestTestQuery")) << log.text();
  EXPECT_EQ(server_.requestCount(), 0u);
}

// A DELETE by name acts on that resource or on nothing: a name that would
// reach another one completes with an error before anything is sent.
struct NameCase {
  std::optional<std::string> name;  // nullopt: none given
  const char* target;               // what the server receives; nullptr: nothing
};

class ExecutionNames : public ExecutionTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ExecutionNames, DeleteActsOnlyOnTheNamedResource) {
  const auto& c = GetParam();
  server_.route("/v1beta1/projects/p1/files/a%23b", Response::text(204, ""));
  server_.route("/v1beta1/projects/p1/files/a%3Fb", Response::text(204, ""));
  // The {+name} form keeps the slashes of the name, but # and ? must be escaped all the same. Sent
  // as they are, they would start a fragment or a query, and a DELETE meant for files/a#b would
  // hit files/a.
  auto query = RestTestQuery::initWithPathURITemplate<RestTestQuery>("v1beta1/{+name}", std::string("DELETE"),
                                                                     std::vector<std::string>{"name"});
  if (c.name) query->setName(*c.name);
  Outcome outcome;
  auto ticket = execute(query, outcome);
  ASSERT_NE(ticket, nullptr);
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
  EXPECT_TRUE(service_->waitForTicket(ticket, kWait));
  EXPECT_EQ(outcome.calls, 1);
  if (!c.target) {
    EXPECT_EQ(server_.requestCount(), 0u);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_TRUE(outcome.error->is(kBNXServiceErrorDomain, BNXServiceErrorPathParameterInvalid))
        << outcome.error->description();
    return;
  }
  EXPECT_EQ(outcome.error, nullptr);
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "DELETE");
  // The raw target is compared, so the escapes %23 and %3F are checked as sent.
  EXPECT_EQ(server_.requests()[0].target, c.target);
}

// The refused names would reach something else once the path is resolved:
// projects/p1/files/../../x comes down to projects/x. A single dot, an empty segment, an empty
// name and a missing name are refused likewise, since none of them names one file.
INSTANTIATE_TEST_SUITE_P(Table, ExecutionNames,
                         ::testing::Values(NameCase{"projects/p1/files/a#b", "/v1beta1/projects/p1/files/a%23b"},
                                           NameCase{"projects/p1/files/a?b", "/v1beta1/projects/p1/files/a%3Fb"},
                                           NameCase{"projects/p1/files/../../x", nullptr},
                                           NameCase{"projects/p1/files/.", nullptr},
                                           NameCase{"projects//files", nullptr}, NameCase{"", nullptr},
                                           NameCase{std::nullopt, nullptr}));

TEST_F(ExecutionTest, BodyThatCannotBeWrittenFailsTheExecution) {
  auto query = BNXQuery::initWithPathURITemplate<RestTestQuery>("v1beta1/items", std::string("POST"), std::nullopt);
  auto body = RestTestItem::object();
  body->setJSONValue("bytes", Value(platform::Bytes{1, 2, 3}));  // JSON cannot carry bytes
  query->setBodyObject(body);
  Outcome outcome;
  execute(query, outcome);
  ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
  // The failure comes through the completion, not as an exception from executeQuery, and no route
  // is needed because nothing is sent.
  EXPECT_NE(outcome.error, nullptr);
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ExecutionTest, PrettyPrintParameterUnlessTheQuerySetsOne) {
  server_.route("/v1beta1/p/files", json(200, "{}"));
  // Several names can stand for the same parameter. If the query sets none of them, the first is
  // added as prettyPrint=false; if it sets one, here pp=1, nothing is added.
  service_->setPrettyPrintQueryParameterNames({"prettyPrint", "pp"});
  Outcome first;
  execute(filesQuery(), first);
  auto withPP = filesQuery();
  withPP->setAdditionalURLQueryParameters(platform::Dictionary{{"pp", Value("1")}});
  Outcome second;
  execute(withPP, second);
  ASSERT_TRUE(runUntil([&] { return first.calls > 0 && second.calls > 0; }));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> queries{requests[0].query, requests[1].query};
  // Both executions are under way at once, so either request may arrive first. Sorting makes the
  // comparison independent of that; "pp=1" sorts before "prettyPrint=false".
  std::sort(queries.begin(), queries.end());
  EXPECT_EQ(queries, (std::vector<std::string>{"pp=1", "prettyPrint=false"}));
}

// --- Ticket settings

struct MergeCase {
  // One way of combining settings: configure prepares the service and the parameters, a ticket is
  // made from both, and check reads the outcome from the ticket.
  const char* what;
  std::function<void(BNXService&, BNXServiceExecutionParameters&)> configure;
  std::function<void(const BNXServiceTicket&, const BNXService&)> check;
};

TEST(Ticket, SettingsMerge) {
  // Created outside the cases and captured by both lambdas, so that check can compare for the very
  // instance that configure set.
  auto queue = platform::DispatchQueue::createSerial("test.callbacks");
  auto resolver = BNXObjectClassResolver::resolverWithKindMap({});
  std::vector<MergeCase> cases{
      {"no parameters: the service's",
       [](BNXService& s, BNXServiceExecutionParameters&) {
         s.setRetryEnabled(true);
         s.setMaxRetryInterval(7);
         s.setShouldFetchNextPages(true);
       },
       [](const BNXServiceTicket& t, const BNXService& s) {
         EXPECT_TRUE(t.isRetryEnabled());
         EXPECT_EQ(t.maxRetryInterval(), 7);
         EXPECT_TRUE(t.shouldFetchNextPages());
         EXPECT_EQ(t.callbackQueue(), s.callbackQueue());
         EXPECT_EQ(t.objectClassResolver(), s.objectClassResolver());
       }},
      {"only the callback queue",
       [queue](BNXService& s, BNXServiceExecutionParameters& p) {
         s.setShouldFetchNextPages(true);
         p.setCallbackQueue(queue);
       },
       [queue](const BNXServiceTicket& t, const BNXService&) {
         EXPECT_EQ(t.callbackQueue(), queue);
         EXPECT_TRUE(t.shouldFetchNextPages());
         EXPECT_FALSE(t.isRetryEnabled());
       }},
      {"retry off with a retry callback is retry on",
       [](BNXService&, BNXServiceExecutionParameters& p) {
         // The two settings contradict each other, and the callback wins: a retry block turns
         // retrying on even next to an explicit false.
         p.setRetryEnabled(false);
         p.setRetryBlock([](auto&, bool, auto&) { return false; });
       },
       [](const BNXServiceTicket& t, const BNXService&) { EXPECT_TRUE(t.isRetryEnabled()); }},
      {"false and zero override",
       [resolver](BNXService& s, BNXServiceExecutionParameters& p) {
         s.setShouldFetchNextPages(true);
         s.setMaxRetryInterval(9);
         // An explicit false or 0 must count as set. Were they taken for "not given", the
         // service's true and 9 would come through.
         p.setShouldFetchNextPages(false);
         p.setMaxRetryInterval(0.0);
         p.setObjectClassResolver(resolver);
       },
       [resolver](const BNXServiceTicket& t, const BNXService&) {
         EXPECT_FALSE(t.shouldFetchNextPages());
         EXPECT_EQ(t.maxRetryInterval(), 0);
         EXPECT_EQ(t.objectClassResolver(), resolver);
       }},
      {"properties merge, parameters win",
       [](BNXService& s, BNXServiceExecutionParameters& p) {
         // Merged key by key: "a" is only in the service and stays 1, while "b" is in both and
         // takes the parameters' 3.
         s.setServiceProperties(platform::Dictionary{{"a", Value(1)}, {"b", Value(2)}});
         p.setTicketProperties(platform::Dictionary{{"b", Value(3)}});
       },
       [](const BNXServiceTicket& t, const BNXService&) {
         EXPECT_EQ(t.ticketProperties(), (platform::Dictionary{{"a", Value(1)}, {"b", Value(3)}}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new service and new parameters for each case keep the settings of one from leaking into
    // the next.
    auto service = BNXService::create();
    auto parameters = BNXServiceExecutionParameters::create();
    c.configure(*service, *parameters);
    // Where a case sets no parameters, the ticket gets null instead of an empty object, so the
    // table covers that form too.
    auto ticket = BNXServiceTicket::initWithService(service, parameters->hasParameters() ? parameters : nullptr);
    c.check(*ticket, *service);
  }
}

TEST(Ticket, MisuseRaises) {
  auto ticket = BNXServiceTicket::initWithService(BNXService::create(), nullptr);
  EXPECT_THROW(ticket->pauseUpload(), BNXAssertionFailure);
  EXPECT_THROW(ticket->resumeUpload(), BNXAssertionFailure);
  EXPECT_THROW((void)ticket->queryForRequestID("bnx_1"), BNXAssertionFailure);
  // Starts and stops have to pair up. A second start while one is open raises, whereas a stop with
  // nothing open is let through.
  ticket->notifyStarting(true);
  EXPECT_THROW(ticket->notifyStarting(true), BNXAssertionFailure);
  ticket->notifyStarting(false);
  ticket->notifyStarting(false);  // nothing owed: not an error
  EXPECT_EQ(ticket->statusCode(), 0);
  EXPECT_NE(ticket->description().find("{service:"), std::string::npos);
  EXPECT_NE(ticket->description().find(" fetcher:"), std::string::npos);
  // Runs the main loop until the ticket's callback group is empty, so that work left by the
  // notifications does not spill into a later test. wait(0) merely polls; blocking here would hold
  // up the main thread that such work may need.
  platform::RunLoop::main().runUntil([&] { return ticket->callbackGroup()->wait(0); }, RestLoopbackTest::kWait);
}

TEST(Ticket, PausesOnlyAChunkedUpload) {
  auto ticket = BNXServiceTicket::initWithService(BNXService::create(), nullptr);
  auto request = platform::URLRequest::create(platform::URL::parse("http://127.0.0.1:9/upload"));
  // Having a fetcher is not enough: this one is no upload fetcher, so pausing and asking about the
  // pause both still raise. The test begins neither fetcher, so nothing has to listen at the URL.
  ticket->setObjectFetcher(PKFSessionFetcher::fetcherWithRequest(request));
  EXPECT_THROW(ticket->pauseUpload(), BNXAssertionFailure);
  EXPECT_THROW((void)ticket->isUploadPaused(), BNXAssertionFailure);
  ticket->setObjectFetcher(PKFSessionUploadFetcher::uploadFetcherWithRequest(request, "image/png", 50000, nullptr));
  EXPECT_FALSE(ticket->isUploadPaused());
  ticket->pauseUpload();
  EXPECT_TRUE(ticket->isUploadPaused());
}

TEST(Ticket, DescriptionNeverShowsTheKey) {
  auto service = BNXService::create();
  service->setAPIKey("secret-key-123");
  auto ticket = BNXServiceTicket::initWithService(service, nullptr);
  EXPECT_EQ(ticket->description().find("secret-key-123"), std::string::npos);
  // The label must be there although the value is not. Without this check the one above would also
  // pass if the description left the key out entirely.
  EXPECT_NE(ticket->description().find(" devKey:"), std::string::npos);
}

}  // namespace
