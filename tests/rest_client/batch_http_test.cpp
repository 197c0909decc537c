// Batches over HTTP against a loopback server that reads the multipart/mixed
// request and answers one part per query; and batches answered by the mock
// service.

#include <gtest/gtest.h>

#include <mutex>

#include "RestLoopbackFixture.h"
#include "RestQueryFixtures.h"
#include "platform/dispatch/NotificationCenter.h"
#include "rest_client/BNXBatchQuery.h"
#include "rest_client/BNXBatchResult.h"
#include "rest_client/BNXErrorObject.h"
#include "session_fetcher/PKFMIMEDocument.h"

using platform::Value;
using test_support::RecordedRequest;
using test_support::Response;

namespace {

// One part of a batch request as the server reads it.
struct RequestPart {
  // The ID exactly as sent. Answers must repeat it, with or without a "response-" prefix, to be
  // matched to their query.
  std::string contentID;
  // First line of the HTTP request inside the part, for example "GET
  // /v1beta1/a/files?pageToken=t2".
  std::string requestLine;
};

// Takes everything after "boundary=" as the boundary, which fits the header the service sends:
// "multipart/mixed; boundary=END_OF_PART" gives END_OF_PART. A quoted boundary or a parameter
// after it would not be handled.
std::vector<RequestPart> requestParts(const RecordedRequest& request) {
  std::string contentType = request.header("Content-Type").value_or("");
  const std::string marker = "boundary=";
  std::string boundary = contentType.substr(contentType.find(marker) + marker.size());
  auto body = std::make_shared<platform::Bytes>(request.body.begin(), request.body.end());
  std::vector<RequestPart> parts;
  // If the body cannot be split, the empty list stands in and the caller gets no parts.
  for (const auto& part : PKFMIMEDocument::MIMEPartsWithBoundary(boundary, body).value_or(
           std::vector<std::shared_ptr<PKFMIMEDocumentPart>>{})) {
    auto bytes = part->body();
    std::string text(bytes->begin(), bytes->end());
    // Keeps only the text before the first line break. The inner headers and body are dropped.
    parts.push_back({part->headers()->at("Content-ID"), text.substr(0, text.find("\r\n"))});
  }
  return parts;
}

// A multipart/mixed answer; each entry: the Content-ID sent and the HTTP
// response of that part (status line, headers, empty line, JSON).
Response batchAnswer(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body;
  for (const auto& [contentID, http] : parts) {
    // The part's own headers end with an empty line, and the embedded HTTP response follows with
    // headers of its own. The line break added at the end belongs to the next delimiter and not to
    // the JSON.
    body += "--batch_xyz\r\nContent-Type: application/http\r\nContent-ID: " + contentID + "\r\n\r\n" + http + "\r\n";
  }
  // The closing delimiter is written even without parts, so an empty list still makes a complete
  // multipart body.
  body += "--batch_xyz--\r\n";
  return Response::text(200, body, "multipart/mixed; boundary=batch_xyz");
}

std::string okPart(const std::string& json) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + json;
}

// The {+name} form leaves slashes unescaped, so a name such as "projects/p1/files/f1" spans
// several path segments. The request ID exists as soon as the query is made, which lets tests read
// it before execution.
std::shared_ptr<RestTestQuery> itemQuery(const std::string& name) {
  auto query = RestTestQuery::initWithPathURITemplate<RestTestQuery>("v1beta1/{+name}", std::nullopt,
                                                                     std::vector<std::string>{"name"});
  query->setName(name);
  query->setExpectedObjectClass(&RestTestItem::bnxClass());
  return query;
}

// What each completion of a batch execution received, in call order.
struct Recorder {
  struct Call {
    std::string who;
    std::shared_ptr<BNXObject> object;
    platform::ErrorRef error;
    // Recorded inside the completion, since the thread can no longer be told afterwards.
    bool onMain = false;
  };
  std::vector<Call> calls;

  // The handler keeps a pointer to this recorder, so the recorder must outlive the execution;
  // tests wait for the batch's completion before it leaves scope. The list has no lock and relies
  // on completions running on the main thread.
  BNXServiceCompletionHandler handler(std::string who) {
    return [this, who](const auto&, const auto& object, const auto& error) {
      calls.push_back({who, object, error, platform::DispatchQueue::isMainThread()});
    };
  }
  // Returns the first call under that name, or null, so it also serves as the condition of a wait.
  // The pointer leads into the vector and is valid only until another call is recorded.
  [[nodiscard]] const Call* find(const std::string& who) const {
    for (const auto& call : calls) {
      if (call.who == who) return &call;
    }
    return nullptr;
  }
};

class BatchOverHTTP : public RestLoopbackTest {
 protected:
  // The base must run first, because it creates the service that the next line configures. The
  // path has no leading slash, since the root URL already ends in one.
  void SetUp() override {
    RestLoopbackTest::SetUp();
    service_->setBatchPath("batch");
  }
};

TEST_F(BatchOverHTTP, RequestBodyHasOnePartPerQueryInOrder) {
  std::vector<RequestPart> seen;
  server_.route("/batch", [&seen](const RecordedRequest& r) {
    // Both parts are indexed on the next lines, so this answer assumes that exactly the two
    // queries of this test arrive.
    seen = requestParts(r);
    return batchAnswer({{"response-" + seen[0].contentID, okPart("{\"items\":[]}")},
                        {"response-" + seen[1].contentID, okPart("{\"name\":\"x\"}")}});
  });
  service_->setAdditionalURLQueryParameters(platform::Dictionary{{"a", Value("1")}, {"b", Value("1")}});

  auto list = RestTestQuery::listQuery();
  list->setName("p");
  list->setPageSize(5);
  auto post = RestTestQuery::initWithPathURITemplate<RestTestQuery>("v1beta1/{+name}/files", std::string("POST"),
                                                                    std::vector<std::string>{"name"});
  post->setName("p");
  auto body = RestTestItem::object();
  body->setName("x");
  // The body makes the POST part carry {"name":"x"}, which is 12 bytes and gives the inner
  // Content-Length of 12. The GET part has no body and states 0.
  post->setBodyObject(body);
  post->setExpectedObjectClass(&RestTestItem::bnxClass());
  // The part's own content headers win whatever the letter case.
  post->setAdditionalHTTPHeaders(platform::Dictionary{{"content-type", Value("text/plain")}, {"X-Extra", Value(1)}});

  auto batch = BNXBatchQuery::batchQueryWithQueries({list, post});
  // The batch's own parameters override the service's on equal names: a=1 stays and b changes from
  // 1 to 2, giving /batch?a=1&b=2.
  batch->setAdditionalURLQueryParameters(platform::Dictionary{{"b", Value("2")}});
  Recorder recorder;
  auto ticket = service_->executeQuery(batch, recorder.handler("batch"));
  ASSERT_NE(ticket, nullptr);
  ASSERT_TRUE(runUntil([&] { return recorder.find("batch"); }));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/batch?a=1&b=2");
  EXPECT_EQ(r.header("Content-Type"), "multipart/mixed; boundary=END_OF_PART");
  EXPECT_EQ(r.header("Accept"), "application/json");
  // The bytes are compared in full, so line breaks and header order matter as well. The parameters
  // a and b belong to the outer URL and do not appear in the inner request lines. The text/plain
  // header set on the POST is gone, while the number given for X-Extra is written as text.
  const std::string expected =
      "\r\n--END_OF_PART\r\n"
      "Content-ID: " + list->requestID() + "\r\n"
      "Content-Transfer-Encoding: binary\r\n"
      "Content-Type: application/http\r\n"
      "\r\n"
      "GET /v1beta1/p/files?pageSize=5\r\n"
      "Content-Length: 0\r\n"
      "Content-Type: application/json\r\n"
      "\r\n"
      "\r\n--END_OF_PART\r\n"
      "Content-ID: " + post->requestID() + "\r\n"
      "Content-Transfer-Encoding: binary\r\n"
      "Content-Type: application/http\r\n"
      "\r\n"
      "POST /v1beta1/p/files\r\n"
      "Content-Length: 12\r\n"
      "Content-Type: application/json\r\n"
      "X-Extra: 1\r\n"
      "\r\n"
      "{\"name\":\"x\"}"
      "\r\n--END_OF_PART--\r\n";
  EXPECT_EQ(r.body, expected);
  const auto* done = recorder.find("batch");
  auto result = std::dynamic_pointer_cast<BNXBatchResult>(done->object);
  // On failure the message shows the error of the execution, which explains a missing result
  // better than the null pointer does.
  ASSERT_NE(result, nullptr) << (done->error ? done->error->description() : "");
  EXPECT_EQ(result->successes()->size(), 2u);
}

TEST_F(BatchOverHTTP, ThreeQueriesOneFailingEachGetsItsOwnAnswer) {
  auto list = RestTestQuery::listQuery();
  list->setName("p");
  auto missing = itemQuery("gone");
  auto item = itemQuery("there");
  Recorder recorder;
  list->setCompletionBlock(recorder.handler("list"));
  missing->setCompletionBlock(recorder.handler("missing"));
  item->setCompletionBlock(recorder.handler("item"));
  // The IDs are copied out before the route is installed, so the handler builds its answer from
  // plain strings and does not touch the queries.
  const std::string listID = list->requestID(), missingID = missing->requestID(), itemID = item->requestID();
  server_.route("/batch", [&](const RecordedRequest& r) {
    EXPECT_EQ(requestParts(r).size(), 3u);
    // Out of order, and with and without the "response-" prefix.
    return batchAnswer({
        {itemID, okPart("{\"name\":\"there\"}")},
        {"response-" + listID, okPart("{\"items\":[{\"name\":\"a\"},{\"name\":\"b\"}]}")},
        {"response-" + missingID,
         "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n\r\n"
         "{\"error\":{\"code\":404,\"message\":\"Not found\"}}"},
    });
  });

  auto ticket = service_->executeQuery(BNXBatchQuery::batchQueryWithQueries({list, missing, item}),
                                       recorder.handler("batch"));
  ASSERT_NE(ticket, nullptr);
  ASSERT_TRUE(runUntil([&] { return recorder.find("batch"); }));

  // Three completions for the queries and one for the batch. A query answered twice or not at all
  // would change this count.
  ASSERT_EQ(recorder.calls.size(), 4u);
  std::vector<std::string> order;
  for (const auto& call : recorder.calls) {
    order.push_back(call.who);
    EXPECT_TRUE(call.onMain) << call.who;
  }
  // Completions follow the order in which the queries were added, although the answer lists item,
  // list, missing. The batch comes last, so its handler can rely on the queries being finished.
  EXPECT_EQ(order, (std::vector<std::string>{"list", "missing", "item", "batch"}));

  auto listResult = std::dynamic_pointer_cast<RestTestList>(recorder.find("list")->object);
  ASSERT_NE(listResult, nullptr);
  EXPECT_EQ(listResult->items()->size(), 2u);
  EXPECT_EQ(recorder.find("list")->error, nullptr);

  const auto* failed = recorder.find("missing");
  EXPECT_EQ(failed->object, nullptr);
  ASSERT_NE(failed->error, nullptr);
  // The error takes its code and message from the JSON error object inside the part. The outer
  // response was a 200, so the failure stays with this one query.
  EXPECT_TRUE(failed->error->is(kBNXErrorObjectDomain, 404)) << failed->error->description();
  EXPECT_EQ(failed->error->localizedDescription(), "Not found");

  auto itemResult = std::dynamic_pointer_cast<RestTestItem>(recorder.find("item")->object);
  ASSERT_NE(itemResult, nullptr);
  EXPECT_EQ(itemResult->name(), "there");

  auto result = std::dynamic_pointer_cast<BNXBatchResult>(recorder.find("batch")->object);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->successes()->size(), 2u);
  ASSERT_EQ(result->failures()->size(), 1u);
  // Results are keyed by the query's own ID. The "response-" prefix that the server put before it
  // is removed.
  EXPECT_TRUE(result->failures()->count(missingID));
  // These are the headers of the inner HTTP response, kept for each query, and not those of the
  // multipart answer.
  EXPECT_EQ(result->responseHeaders()->at(itemID)["Content-Type"].string(), "application/json; charset=UTF-8");
  EXPECT_TRUE(ticket->hasCalledCallback());
}

TEST_F(BatchOverHTTP, AFailedRequestOrAMissingPartReachesEveryQuery) {
  // The counter outlives both passes: the first request gets the 503 and the next one gets a batch
  // that answers only its first part. It is atomic because the server's handler changes it.
  std::atomic<int> round{0};
  server_.route("/batch", [&](const RecordedRequest& r) {
    if (round++ == 0) return Response::text(503, "Busy", "text/html");
    auto parts = requestParts(r);
    return batchAnswer({{parts[0].contentID, okPart("{\"name\":\"one\"}")}});  // nothing for the second
  });
  for (int run = 0; run < 2; ++run) {
    // New queries and a new recorder are made for each pass, so calls from the first pass cannot
    // count in the second.
    auto first = itemQuery("one");
    auto second = itemQuery("two");
    Recorder recorder;
    first->setCompletionBlock(recorder.handler("first"));
    second->setCompletionBlock(recorder.handler("second"));
    (void)service_->executeQuery(BNXBatchQuery::batchQueryWithQueries({first, second}), recorder.handler("batch"));
    ASSERT_TRUE(runUntil([&] { return recorder.find("batch"); }));
    ASSERT_EQ(recorder.calls.size(), 3u);
    if (run == 0) {
      for (const auto& call : recorder.calls) {
        EXPECT_EQ(call.object, nullptr) << call.who;
        ASSERT_NE(call.error, nullptr) << call.who;
        // When the whole request fails there are no parts to assign, so both queries and the batch
        // receive the same HTTP status error. The plain body "Busy" becomes its description.
        EXPECT_TRUE(call.error->is("com.quandor.HTTPStatus", 503)) << call.error->description();
        EXPECT_EQ(call.error->localizedDescription(), "Busy");
      }
    } else {
      EXPECT_NE(recorder.find("first")->object, nullptr);
      ASSERT_NE(recorder.find("second")->error, nullptr);
      // A query without a part in the answer gets an error of its own, so its completion is not
      // left waiting. The first query succeeds, and on the next line the batch itself reports no
      // error.
      EXPECT_TRUE(recorder.find("second")->error->is(kBNXServiceErrorDomain, BNXServiceErrorQueryResultMissing));
      EXPECT_EQ(recorder.find("batch")->error, nullptr);
    }
  }
}

TEST_F(BatchOverHTTP, PagedBatchFetchesNextPagesOfTheQueriesThatHaveThem) {
  service_->setShouldFetchNextPages(true);
  std::mutex lock;
  std::vector<std::vector<RequestPart>> rounds;
  server_.route("/batch", [&](const RecordedRequest& r) {
    auto parts = requestParts(r);
    {
      // The handler appends under the lock, so two requests handled at once could not damage the
      // list.
      std::lock_guard guard(lock);
      rounds.push_back(parts);
    }
    std::vector<std::pair<std::string, std::string>> answers;
    for (const auto& part : parts) {
      // This test has to come before the plain "/a/files" one, which also matches the second page.
      // Reversed, the second request would get the token t2 again and the paging would not end.
      if (part.requestLine.find("/a/files?pageToken=t2") != std::string::npos) {
        answers.push_back({part.contentID, okPart("{\"items\":[{\"name\":\"a2\"}]}")});
      } else if (part.requestLine.find("/a/files") != std::string::npos) {
        answers.push_back({part.contentID, okPart("{\"items\":[{\"name\":\"a1\"}],\"nextPageToken\":\"t2\"}")});
      } else {
        answers.push_back({part.contentID, okPart("{\"items\":[{\"name\":\"b1\"}]}")});
      }
    }
    return batchAnswer(answers);
  });
  auto a = RestTestQuery::listQuery();
  a->setName("a");
  auto b = RestTestQuery::listQuery();
  b->setName("b");
  Recorder recorder;
  a->setCompletionBlock(recorder.handler("a"));
  b->setCompletionBlock(recorder.handler("b"));
  auto ticket = service_->executeQuery(BNXBatchQuery::batchQueryWithQueries({a, b}), recorder.handler("batch"));
  ASSERT_TRUE(runUntil([&] { return recorder.find("batch"); }));

  ASSERT_EQ(rounds.size(), 2u);
  // The second request holds only the query that returned a token. The query for "b" was complete
  // after the first round and is not sent again.
  ASSERT_EQ(rounds[1].size(), 1u);
  EXPECT_EQ(rounds[1][0].contentID, a->requestID());  // the next page keeps the query's ID
  auto aList = std::dynamic_pointer_cast<RestTestList>(recorder.find("a")->object);
  ASSERT_NE(aList, nullptr);
  // The pages are joined into one result: a1 from the first answer, then a2 from the second.
  ASSERT_EQ(aList->items()->size(), 2u);
  EXPECT_EQ(aList->items()->at(1)->name(), "a2");
  auto bList = std::dynamic_pointer_cast<RestTestList>(recorder.find("b")->object);
  ASSERT_NE(bList, nullptr);
  EXPECT_EQ(bList->items()->size(), 1u);
  EXPECT_EQ(ticket->pagesFetchedCounter(), 2u);
  // Two requests still make one completion for each query and one for the batch, since a query
  // completes only after its last page.
  EXPECT_EQ(recorder.calls.size(), 3u);
  // The batch's logging name, made from its queries, names the page it fetched.
  ASSERT_NE(ticket->objectFetcher(), nullptr);
  EXPECT_EQ(ticket->objectFetcher()->comment(), "batch: test.files.list (page 2, 1 queries), page 2");
}

TEST_F(BatchOverHTTP, ACancelledBatchCallsNoCompletion) {
  Response held = batchAnswer({});
  // The server holds back this answer until the key is released, which keeps the request open
  // while the ticket is cancelled.
  held.holdKey = "batch";
  server_.route("/batch", held);
  auto query = itemQuery("one");
  Recorder recorder;
  query->setCompletionBlock(recorder.handler("query"));
  std::atomic<int> stopped{0};
  // Declared before the observer so that the observer can compare against it. Notifications that
  // arrive before the assignment below find it null and are not counted.
  std::shared_ptr<BNXServiceTicket> ticket;
  // Stopped notifications of earlier tests' tickets may still be on their way.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kBNXServiceTicketStoppedNotification, nullptr, nullptr, [&](const platform::Notification& n) {
        if (ticket && n.object == ticket) ++stopped;
      });
  ticket = service_->executeQuery(BNXBatchQuery::batchQueryWithQueries({query}), recorder.handler("batch"));
  // Cancelling only after the server holds the request makes sure that a request under way is
  // cancelled, and not one that was still to be sent.
  ASSERT_TRUE(server_.waitUntilHeld("batch", kWait));
  ticket->cancelTicket();
  // The answer is let go after the cancellation, so a late response has the chance to reach the
  // ticket and must not trigger a completion.
  server_.release("batch");
  EXPECT_TRUE(runUntil([&] { return stopped.load() == 1; }));
  // Everything the execution still had to deliver has been delivered.
  EXPECT_TRUE(service_->waitForTicket(ticket, kWait));
  // The observer refers to local variables, so it has to be removed before they go out of scope.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  // Neither the query nor the batch is told through its completion. The stopped notification,
  // counted once, is what reports the end.
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(stopped.load(), 1);
}

TEST_F(BatchOverHTTP, MisusesRaiseBeforeAnythingIsSent) {
  auto first = itemQuery("one");
  auto twin = itemQuery("two");
  twin->setRequestID(first->requestID());
  // The assertion is raised inside executeQuery itself, so the caller gets no ticket. Equal IDs
  // cannot be accepted because the answers are matched to queries by ID.
  EXPECT_EQ(assertionMessage([&] { (void)service_->executeQuery(BNXBatchQuery::batchQueryWithQueries({first, twin}), nullptr); }),
            "Duplicate request ID in batch: " + first->requestID());
  auto unnamed = itemQuery("three");
  unnamed->setRequestID("");
  EXPECT_EQ(assertionMessage([&] { (void)service_->executeQuery(BNXBatchQuery::batchQueryWithQueries({unnamed}), nullptr); }),
            "Invalid query ID: RestTestQuery");
  // Comes last because the setting stays on the service and would make any later batch of this
  // test fail.
  service_->setBatchPath("/batch");
  EXPECT_EQ(assertionMessage([&] { (void)service_->executeQuery(BNXBatchQuery::batchQueryWithQueries({itemQuery("4")}), nullptr); }),
            "batchPath shouldn't start with a slash: /batch");
}

TEST_F(BatchOverHTTP, AnEmptyBatchSendsNothingAndCompletesWithAnError) {
  Recorder recorder;
  // Unlike the misuses above, an empty batch does not raise. A ticket is returned, and the error
  // arrives later through the completion.
  auto ticket = service_->executeQuery(BNXBatchQuery::batchQuery(), recorder.handler("batch"));
  ASSERT_NE(ticket, nullptr);
  ASSERT_TRUE(runUntil([&] { return recorder.find("batch"); }));
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].object, nullptr);
  ASSERT_NE(recorder.calls[0].error, nullptr);
  EXPECT_TRUE(recorder.calls[0].error->is(kBNXServiceErrorDomain, BNXServiceErrorBatchEmpty));
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(BatchOverHTTP, APartWhoseNameWouldAddressAnotherResourceHoldsBackTheBatch) {
  auto good = itemQuery("projects/p1/files/f1");
  // Since {+name} keeps the dots and slashes, this path would resolve to projects/p2: each ".."
  // removes one segment, first files and then p1.
  auto bad = itemQuery("projects/p1/files/../../p2");
  Recorder recorder;
  good->setCompletionBlock(recorder.handler("good"));
  bad->setCompletionBlock(recorder.handler("bad"));
  (void)service_->executeQuery(BNXBatchQuery::batchQueryWithQueries({good, bad}), recorder.handler("batch"));
  ASSERT_TRUE(runUntil([&] { return recorder.find("batch"); }));
  ASSERT_EQ(recorder.calls.size(), 3u);
  for (const auto& call : recorder.calls) {
    EXPECT_EQ(call.object, nullptr) << call.who;
    ASSERT_NE(call.error, nullptr) << call.who;
    // One bad name stops the whole batch. The good query receives the same error, and as the
    // request count shows, nothing is sent for it either.
    EXPECT_TRUE(call.error->is(kBNXServiceErrorDomain, BNXServiceErrorPathParameterInvalid)) << call.error->description();
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(BatchOverHTTP, AFailedPartWithoutACodeKeepsItsStatus) {
  auto query = itemQuery("projects/p1/files/f1");
  Recorder recorder;
  query->setCompletionBlock(recorder.handler("query"));
  const std::string id = query->requestID();
  // The error object has a message but no code, so the 403 can only come from the status line of
  // the part. Without that fallback the caller would lose the reason for the failure.
  server_.route("/batch", batchAnswer({{id, "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n\r\n"
                                            "{\"error\":{\"message\":\"No access\"}}"}}));
  (void)service_->executeQuery(BNXBatchQuery::batchQueryWithQueries({query}), recorder.handler("batch"));
  ASSERT_TRUE(runUntil([&] { return recorder.find("batch"); }));
  const auto* failed = recorder.find("query");
  ASSERT_NE(failed, nullptr);
  ASSERT_NE(failed->error, nullptr);
  EXPECT_TRUE(failed->error->is(kBNXErrorObjectDomain, 403)) << failed->error->description();
  EXPECT_EQ(failed->error->localizedDescription(), "No access");
}

// Answers written as other servers write them: each query still gets its own.
TEST_F(BatchOverHTTP, AnswersInOtherServersFormsReachEveryQuery) {
  struct Case {
    const char* name;
    const char* contentType;
    const char* delimiterEnd;  // after "--" and the boundary: padding, then CRLF
    bool msgIDs;               // Content-IDs as "<response-...>"
    // The default serves the cases that do not list this member. The last case replaces it to
    // write the header names in other letter cases.
    const char* partHeaders = "Content-Type: application/http\r\nContent-ID: ";  // up to the Content-ID
  };
  const Case cases[] = {
      {"quoted boundary", "multipart/mixed; boundary=\"batch_xyz\"", "\r\n", false},
      {"no blank, more parameters", "multipart/mixed;charset=UTF-8;boundary=batch_xyz;x=y", "\r\n", false},
      {"transport padding", "multipart/mixed; boundary=batch_xyz", " \t \r\n", false},
      {"msg-id Content-IDs", "multipart/mixed; boundary=batch_xyz", "\r\n", true},
      {"names in other cases", "MULTIPART/MIXED; BOUNDARY=\"batch_xyz\"", "\r\n", false,
       "content-type: APPLICATION/HTTP\r\nCONTENT-ID: "},
  };
  for (const auto& c : cases) {
    auto first = itemQuery("first");
    auto second = itemQuery("second");
    Recorder recorder;
    first->setCompletionBlock(recorder.handler("first"));
    second->setCompletionBlock(recorder.handler("second"));
    const std::string firstID = first->requestID(), secondID = second->requestID();
    // The handler refers to the IDs and the case of this pass. The wait further down keeps them
    // alive until the batch has completed.
    server_.route("/batch", [&](const RecordedRequest&) {
      // Text before the first delimiter is allowed in a multipart body and must not be read as a
      // part.
      std::string body = "preamble\r\n";
      for (const auto& [id, name] : {std::pair{firstID, "first"}, std::pair{secondID, "second"}}) {
        // With msgIDs set, an ID X is sent as "<response-X>", so both the angle brackets and the
        // prefix have to be removed before X is matched.
        const std::string contentID = c.msgIDs ? "<response-" + id + ">" : "response-" + id;
        body += std::string("--batch_xyz") + c.delimiterEnd + c.partHeaders + contentID + "\r\n\r\n" +
                okPart(std::string("{\"name\":\"") + name + "\"}") + "\r\n";
      }
      body += "--batch_xyz--\r\n";
      return Response::text(200, body, c.contentType);
    });
    (void)service_->executeQuery(BNXBatchQuery::batchQueryWithQueries({first, second}), recorder.handler("batch"));
    ASSERT_TRUE(runUntil([&] { return recorder.find("batch"); })) << c.name;
    for (const char* who : {"first", "second"}) {
      const auto* call = recorder.find(who);
      ASSERT_NE(call, nullptr) << c.name;
      EXPECT_EQ(call->error, nullptr) << c.name << " " << who;
      auto item = std::dynamic_pointer_cast<RestTestItem>(call->object);
      ASSERT_NE(item, nullptr) << c.name << " " << who;
      // Each answer carries the name of its own query, so a mix-up between the two parts would
      // show here.
      EXPECT_EQ(item->name(), who) << c.name;
    }
  }
}

TEST(BatchSimulated, MockAnswersEachQueryFromTheBatchResult) {
  auto found = itemQuery("found");
  auto failed = itemQuery("failed");
  auto absent = itemQuery("absent");
  auto item = RestTestItem::object();
  auto error = BNXErrorObject::object();
  error->setCode(Value(403));
  error->setMessage("Forbidden");
  auto result = BNXBatchResult::object();
  // The faked result is keyed by request ID, like a real one. The query named "absent" is in
  // neither dictionary and therefore ends with the missing-result error.
  result->setSuccesses(platform::Dictionary{{found->requestID(), Value(item)}});
  result->setFailures(platform::Dictionary{{failed->requestID(), Value(error)}});
  Recorder recorder;
  for (const auto& [query, name] : {std::pair{found, "found"}, {failed, "failed"}, {absent, "absent"}}) {
    query->setCompletionBlock(recorder.handler(name));
  }
  auto service = BNXService::mockServiceWithFakedObject(result, nullptr);
  auto ticket = service->executeQuery(BNXBatchQuery::batchQueryWithQueries({found, failed, absent}),
                                      recorder.handler("batch"));
  // No run loop wait is needed here: after waitForTicket returns, the completions have already
  // been recorded.
  ASSERT_TRUE(service->waitForTicket(ticket, 60));
  ASSERT_EQ(recorder.calls.size(), 4u);
  // The very object placed in the faked result is handed on, and so is the batch result itself
  // further down.
  EXPECT_EQ(recorder.find("found")->object, item);
  EXPECT_TRUE(recorder.find("failed")->error->is(kBNXErrorObjectDomain, 403));
  EXPECT_TRUE(recorder.find("absent")->error->is(kBNXServiceErrorDomain, BNXServiceErrorQueryResultMissing));
  EXPECT_EQ(recorder.find("batch")->object, result);

  auto wrong = BNXService::mockServiceWithFakedObject(RestTestItem::object(), nullptr);
  // A mock whose object is not a batch result raises as soon as the batch is executed. The failure
  // is added by hand because reaching the line after the call means that nothing was raised.
  try {
    (void)wrong->executeQuery(BNXBatchQuery::batchQueryWithQueries({itemQuery("x")}), nullptr);
    ADD_FAILURE() << "no assertion";
  } catch (const BNXAssertionFailure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "Batch queries should have result objects of type BNXBatchResult (not RestTestItem)");
  }
}

}  // namespace
