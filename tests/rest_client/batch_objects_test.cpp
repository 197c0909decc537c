// Batch queries and results as objects (what a batch may hold, look-up by
// request ID, copies, archives) and the reader of multipart batch answers.

#include <gtest/gtest.h>

#include "RestQueryFixtures.h"
#include "rest_client/BNXBatchQuery.h"
#include "rest_client/BNXBatchResponsePart.h"
#include "rest_client/BNXBatchResult.h"
#include "rest_client/BNXErrorObject.h"
#include "rest_client/BNXService.h"
#include "rest_client/BNXUploadParameters.h"
#include "session_fetcher/PKFMIMEDocument.h"

using platform::Value;

namespace {

// Searching backwards from position 0 can only match at position 0, so this compares the start of
// the text and never scans the rest. An empty prefix matches everything.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The queries made here differ by logging name only; the name is "p" for all of them. Each call
// gives a new query, so a test that needs the same one twice has to keep the pointer.
std::shared_ptr<RestTestQuery> namedQuery(const std::string& name) {
  auto query = RestTestQuery::listQuery();
  query->setName("p");
  query->setLoggingName(name);
  return query;
}

// Four kinds of unfit query go through the three ways into a batch: addQuery, setQueries and
// batchQueryWithQueries. Only the start of the assertion text is compared, so what follows the
// colon may vary from query to query.
TEST(BatchQuery, RefusesWhatABatchMayNotHold) {
  auto upload = namedQuery("a");
  upload->setUploadParameters(
      BNXUploadParameters::uploadParametersWithData(std::make_shared<platform::Bytes>(3, 'x'), "image/png"));
  auto withParameters = namedQuery("b");
  // A value has to be set here. As the look-up test below shows for a batch, merely reading
  // executionParameters() makes an object that still counts as no parameters.
  withParameters->executionParameters()->setShouldFetchNextPages(true);
  auto executed = namedQuery("c");
  // Marks the query as used without running it through a service, which is enough to get the same
  // refusal as a query that was really executed.
  executed->invalidateQuery();

  struct Case {
    std::shared_ptr<BNXQueryProtocol> query;
    std::string prefix;
  } cases[] = {
      {BNXBatchQuery::batchQuery(), "unexpected query class: "},
      {upload, "batch may not contain upload: "},
      {withParameters, "queries added to a batch may not contain executionParameters: "},
      {executed, "batch may not contain query already executed: "},
  };
  for (const auto& c : cases) {
    // A new batch for each case, so that the emptiness check below speaks of this case alone.
    auto batch = BNXBatchQuery::batchQuery();
    EXPECT_TRUE(startsWith(assertionMessage([&] { batch->addQuery(c.query); }), c.prefix)) << c.prefix;
    // setQueries checks every element before it stores any.
    EXPECT_TRUE(startsWith(assertionMessage([&] { batch->setQueries({namedQuery("ok"), c.query}); }), c.prefix));
    // Both refused calls must leave the batch untouched. The list given to setQueries began with
    // an acceptable query, so a setter that stored while it checked would leave one entry here.
    EXPECT_TRUE(batch->queries().empty());
    EXPECT_TRUE(startsWith(assertionMessage([&] { (void)BNXBatchQuery::batchQueryWithQueries({c.query}); }), c.prefix));
  }
}

// The mark of execution sits on the caller's own query objects, not on the batch. That is why a
// query used in one batch is refused by another, and why the same batch cannot run twice.
TEST(BatchQuery, ExecutingInvalidatesTheCallersQueries) {
  auto service = BNXService::mockServiceWithFakedObject(BNXBatchResult::object(), nullptr);
  auto query = namedQuery("a");
  auto batch = BNXBatchQuery::batchQueryWithQueries({query});
  auto ticket = service->executeQuery(batch, nullptr);
  ASSERT_NE(ticket, nullptr);
  // Read before waitForTicket, so the query must already be invalid when executeQuery returns; a
  // caller cannot count on reusing it until the answer comes.
  EXPECT_TRUE(query->isQueryInvalid());
  EXPECT_TRUE(startsWith(assertionMessage([&] { BNXBatchQuery::batchQuery()->addQuery(query); }),
                         "batch may not contain query already executed: "));
  // Running the same batch again would copy executed queries.
  EXPECT_TRUE(startsWith(assertionMessage([&] { (void)service->executeQuery(batch, nullptr); }),
                         "Cannot copy an executed query"));
  // The refused second run must not disturb the first one: its ticket still completes.
  EXPECT_TRUE(service->waitForTicket(ticket, 60));
}

TEST(BatchQuery, LooksQueriesUpByRequestIDAndCopiesThem) {
  auto first = namedQuery("a");
  auto batch = BNXBatchQuery::batchQueryWithQueries({first});
  // This look-up must come before the second addQuery. It builds the map while the batch holds one
  // query, so that the later query is missing from the map when it is asked for.
  EXPECT_EQ(batch->queryForRequestID(first->requestID()), first);
  auto later = namedQuery("b");
  batch->addQuery(later);  // after the map was built: a miss rebuilds it
  EXPECT_EQ(batch->queryForRequestID(later->requestID()), later);
  // An ID that is still unknown after the rebuild gives null, not an assertion.
  EXPECT_EQ(batch->queryForRequestID("bnx_no_such_id"), nullptr);

  EXPECT_FALSE(batch->hasExecutionParameters());
  auto parameters = batch->executionParameters();  // made on first read, still empty
  EXPECT_FALSE(batch->hasExecutionParameters());
  batch->setBoundary("b1");
  batch->setShouldSkipAuthorization(true);
  auto copy = batch->copy();
  ASSERT_EQ(copy->queries().size(), 2u);
  // The copy holds query objects of its own under unchanged request IDs. Running the copy
  // therefore need not touch the caller's queries, while results keyed by request ID still match
  // them.
  EXPECT_NE(copy->queries()[0], first);
  EXPECT_EQ(copy->queries()[0]->requestID(), first->requestID());
  EXPECT_EQ(copy->queries()[1]->requestID(), later->requestID());
  // Unlike the queries, the execution parameters are not cloned. Batch and copy point to the same
  // object, so a value set through one shows in the other.
  EXPECT_EQ(copy->executionParameters(), parameters);
  EXPECT_EQ(copy->boundary(), "b1");
  EXPECT_TRUE(copy->shouldSkipAuthorization());
}

// The number counts every query, the names are a set: three queries with the logging names
// "files.list", "files.list" and none give "queries:3" followed by a single "files.list".
TEST(BatchQuery, DescriptionNamesEachLoggingNameOnce) {
  auto unnamed = RestTestQuery::listQuery();
  unnamed->setLoggingName(std::nullopt);
  auto batch = BNXBatchQuery::batchQueryWithQueries({namedQuery("files.list"), namedQuery("files.list"), unnamed});
  const std::string text = batch->description();
  EXPECT_TRUE(startsWith(text, "BNXBatchQuery 0x")) << text;
  EXPECT_NE(text.find(" (queries:3 - files.list)"), std::string::npos) << text;
}

// Follows one result through copy, comparison and archive. All three dictionaries are keyed by the
// request ID of the query they answer, and their values are generic, so the record class must come
// back from the archive with the data.
TEST(BatchResult, EqualityHashCopyAndArchive) {
  auto item = RestTestItem::object();
  item->setName("one");
  auto error = BNXErrorObject::object();
  error->setMessage("Not found");
  auto a = BNXBatchResult::object();
  a->setSuccesses(platform::Dictionary{{"bnx_1", Value(item)}});
  a->setFailures(platform::Dictionary{{"bnx_2", Value(error)}});
  a->setResponseHeaders(platform::Dictionary{{"bnx_1", Value(platform::Dictionary{{"ETag", Value("e1")}})}});

  auto copy = std::dynamic_pointer_cast<BNXBatchResult>(a->copyObject());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->isEqual(a.get()));
  EXPECT_EQ(copy->hash(), a->hash());
  EXPECT_EQ(copy->successes()->at("bnx_1").object(), item);  // records are shared

  // The JSON takes part in equality as well as the three dictionaries. It is set on the copy, so
  // the original stays as it was for the archive checks below.
  copy->setJSON(Value(platform::Dictionary{{"x", Value(1)}}));
  EXPECT_FALSE(copy->isEqual(a.get()));

  auto archived = a->archivedData();
  ASSERT_TRUE(archived);
  auto decoded = BNXBatchResult::objectFromArchive(archived.value());
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->isEqual(a.get()));
  // objectAs gives the record only if decoding restored its real class, here one class for the
  // success and another for the failure.
  EXPECT_EQ(decoded->successes()->at("bnx_1").objectAs<RestTestItem>()->name(), "one");
  EXPECT_NE(decoded->failures()->at("bnx_2").objectAs<BNXErrorObject>(), nullptr);

  // A success that made no record (the null marker) survives the archive.
  auto withNull = BNXBatchResult::object();
  withNull->setSuccesses(platform::Dictionary{{"bnx_1", Value(item)}, {"bnx_3", Value::null}});
  auto nullDecoded = BNXBatchResult::objectFromArchive(withNull->archivedData().value());
  ASSERT_NE(nullDecoded, nullptr);
  // The null entry has to keep its key: dropping it would leave one success and make a request
  // that went well look unanswered.
  ASSERT_EQ(nullDecoded->successes()->size(), 2u);
  EXPECT_TRUE(nullDecoded->successes()->at("bnx_3").isNull());
  EXPECT_TRUE(nullDecoded->isEqual(withNull.get()));

  // No successes: an empty key list, decoded as absent rather than empty.
  auto empty = BNXBatchResult::object();
  auto emptyArchive = empty->archivedData();
  ASSERT_TRUE(emptyArchive);
  auto emptyDecoded = BNXBatchResult::objectFromArchive(emptyArchive.value());
  ASSERT_NE(emptyDecoded, nullptr);
  EXPECT_FALSE(emptyDecoded->successes().has_value());
  EXPECT_FALSE(emptyDecoded->failures().has_value());
  EXPECT_NE(a->description().find("(successes:1 failures:1 responseHeaders:1)"), std::string::npos);
}

// The media type must match as a whole, so "multipart/mixedx" fails, while the type and parameter
// names ignore case. A missing, empty or unterminated boundary turns the whole header down.
TEST(BatchReader, RecognisesMultipartMixedContentTypes) {
  // The quoted rows rule out a plain search for "boundary=" or a split at each semicolon. In "a
  // b;c=\"d\"" the semicolon belongs to the value and the backslashes are dropped, giving a
  // b;c="d"; in type="x;boundary=no" the inner text is no parameter, so "real" is found.
  struct Case {
    const char* contentType;
    bool accepted;
    const char* boundary;
  } cases[] = {
      {"multipart/mixed; boundary=batch_abc", true, "batch_abc"},
      {"  Multipart/Mixed; BOUNDARY=b1", true, "b1"},
      {"multipart/mixed; boundary=b2\r\nX: y", true, "b2"},
      {"multipart/mixed; boundary=", false, ""},
      {"multipart/related; boundary=b3", false, ""},
      {"application/json", false, ""},
      // Media types as any HTTP server may write them.
      {"multipart/mixed; boundary=\"batch_q\"", true, "batch_q"},
      {"multipart/mixed; boundary=\"a b;c=\\\"d\\\"\"", true, "a b;c=\"d\""},
      {"multipart/mixed;boundary=tight", true, "tight"},
      {"multipart/mixed ; boundary=spaced ", true, "spaced"},
      {"multipart/mixed; charset=UTF-8; boundary=after", true, "after"},
      {"multipart/mixed; boundary=before; charset=UTF-8", true, "before"},
      {"multipart/mixed; type=\"x;boundary=no\"; boundary=real", true, "real"},
      {"multipart/mixed; boundary=\"\"", false, ""},
      {"multipart/mixed; boundary=\"unterminated", false, ""},
      {"multipart/mixed; boundary", false, ""},
      {"multipart/mixedx; boundary=b4", false, ""},
      {"multipart/mixed", false, ""},
  };
  for (const auto& c : cases) {
    std::string boundary;
    EXPECT_EQ(BNXService::isContentTypeMultipart(c.contentType, &boundary), c.accepted) << c.contentType;
    // What the out parameter holds after a refusal is left open; the empty strings in the refused
    // rows are never compared.
    if (c.accepted) {
      EXPECT_EQ(boundary, c.boundary);
    }
  }
}

// Builds a single part by hand, with one MIME header, so the tests need no surrounding multipart
// document. The body is itself a complete HTTP response: status line, headers, empty line, JSON.
std::shared_ptr<BNXBatchResponsePart> readPart(const std::string& contentID, const std::string& body,
                                               const std::string& headerName = "Content-ID") {
  auto bytes = std::make_shared<platform::Bytes>(body.begin(), body.end());
  return BNXService::responsePartWithMIMEPart(
      *PKFMIMEDocumentPart::partWithHeaders(PKFMIMEHeaders{{headerName, contentID}}, bytes));
}

// The Content-ID in any spelling of its name, bare, prefixed or as a msg-id.
TEST(BatchReader, FindsTheContentIDInEveryForm) {
  // All five must come out as "bnx_1", since that bare request ID is the key under which results
  // are stored. In "<response-bnx_1>" both the angle brackets and the "response-" prefix are
  // removed.
  const std::pair<const char*, const char*> cases[] = {
      {"Content-ID", "response-bnx_1"}, {"content-id", "response-bnx_1"}, {"CONTENT-ID", "bnx_1"},
      {"Content-Id", "<response-bnx_1>"}, {"Content-ID", "<bnx_1>"},
  };
  for (const auto& [name, value] : cases) {
    auto part = readPart(value, "HTTP/1.1 200 OK\r\nETag: e\r\n\r\n{}", name);
    EXPECT_EQ(part->contentID(), "bnx_1") << name << ": " << value;
    EXPECT_EQ(part->statusCode(), 200) << name << ": " << value;
  }
}

TEST(BatchReader, ReadsOnePartIntoStatusHeadersAndJSON) {
  auto ok = readPart("response-bnx_1", "HTTP/1.1 200 OK\r\nETag: \"e1\"\r\n\r\n{\"name\":\"one\"}");
  EXPECT_EQ(ok->contentID(), "bnx_1");
  EXPECT_EQ(ok->statusCode(), 200);
  EXPECT_EQ(ok->statusString(), "OK");
  ASSERT_TRUE(ok->headers());
  // Header values are kept as written: the quotes of the ETag stay part of the string, unlike
  // those around a boundary parameter.
  EXPECT_EQ(*ok->headers(), (platform::Dictionary{{"ETag", Value("\"e1\"")}}));
  EXPECT_EQ(ok->JSON()["name"].string(), "one");
  EXPECT_EQ(ok->parseError(), nullptr);

  auto bare = readPart("bnx_2", "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n\r\n{\"error\":{}}");
  EXPECT_EQ(bare->contentID(), "bnx_2");
  EXPECT_EQ(bare->statusCode(), 404);
  EXPECT_EQ(bare->statusString(), "Not Found");

  // A status line without header lines still counts as a response.
  auto noHeaders = readPart("bnx_3", "HTTP/1.1 201 Created\r\n\r\n{}");
  EXPECT_EQ(noHeaders->statusCode(), 201);
  EXPECT_EQ(noHeaders->parseError(), nullptr);

  struct Unreadable {
    const char* body;
    std::int64_t code;  // in kBNXServiceErrorDomain, or 0: the JSON reader's error
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n", BNXServiceErrorBatchResponseUnexpected},  // nothing after the empty line
      {"HTTP/1.1 200 OK\r\nA: b", BNXServiceErrorBatchResponseUnexpected},          // no empty line
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n[1,2]", BNXServiceErrorBatchResponseUnexpected},  // not an object
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n{bad json", 0},
  };
  // A part that cannot be read is still returned, with its parse error set, so one bad answer does
  // not cost the others theirs.
  for (const auto& c : cases) {
    auto part = readPart("response-bnx_9", c.body);
    ASSERT_NE(part->parseError(), nullptr) << c.body;
    if (c.code) {
      EXPECT_TRUE(part->parseError()->is(kBNXServiceErrorDomain, c.code)) << part->parseError()->description();
    } else {
      EXPECT_NE(part->parseError()->domain(), kBNXServiceErrorDomain);
    }
    // The error carries the cleaned request ID and the entire part body, status line included, so
    // a failure can be traced to its query and the raw answer inspected.
    EXPECT_EQ(part->parseError()->userInfoValue(kBNXServiceErrorContentIDKey).string(), "bnx_9");
    auto bodyBytes = part->parseError()->userInfoValue(kBNXServiceErrorBodyDataKey).bytes();
    ASSERT_NE(bodyBytes, nullptr);
    EXPECT_EQ(std::string(bodyBytes->begin(), bodyBytes->end()), c.body);
  }
}

// Sorts seven parts into successes and failures. A success needs a 2xx status and readable JSON,
// or 204 without a body; the rest become error objects under their request ID.
TEST(BatchReader, BuildsTheResultFromParts) {
  std::vector<std::shared_ptr<BNXBatchResponsePart>> parts{
      readPart("response-bnx_1", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n{\"name\":\"one\"}"),
      readPart("bnx_2", "HTTP/1.1 404 Not Found\r\nA: b\r\n\r\n{\"error\":{\"code\":404,\"message\":\"gone\"}}"),
      readPart("bnx_3", "HTTP/1.1 404 Not Found\r\nA: b\r\n\r\n{\"other\":1}"),
      readPart("bnx_4", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"),
      readPart("bnx_5", "no status line\r\n\r\n{}"),  // status never read: 0, no text
      readPart("bnx_6", "HTTP/1.1 204 No Content\r\nETag: e6\r\n\r\n"),  // a delete: no body, still a success
  };
  parts.push_back(std::make_shared<BNXBatchResponsePart>());  // no content ID: skipped
  // Only bnx_1 needs an entry, being the only part here whose JSON becomes a record.
  BNXService::BatchClassMap classes{{"bnx_1", &RestTestItem::bnxClass()}};
  auto result = BNXService::batchResultWithResponseParts(parts, &classes, nullptr);
  ASSERT_NE(result, nullptr);
  auto successes = result->successes().value();
  auto failures = result->failures().value();
  ASSERT_EQ(successes.size(), 2u);
  EXPECT_TRUE(successes.at("bnx_6").isNull());
  auto item = successes.at("bnx_1").objectAs<RestTestItem>();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->name(), "one");
  ASSERT_EQ(failures.size(), 4u);
  // An "error" object in the body wins over the status line: code and message come from the JSON.
  // The next part has the same 404 but no such object, so its error is made from the status text.
  auto structured = failures.at("bnx_2").objectAs<BNXErrorObject>()->foundationError();
  EXPECT_TRUE(structured->is(kBNXErrorObjectDomain, 404));
  EXPECT_EQ(structured->localizedDescription(), "gone");
  auto status = failures.at("bnx_3").objectAs<BNXErrorObject>()->foundationError();
  EXPECT_TRUE(status->is(kBNXServiceErrorDomain, BNXServiceErrorBatchResponseStatusCode));
  EXPECT_EQ(status->localizedDescription(), "Not Found");
  // An empty body is a failure with status 200, though bnx_6 passes with 204.
  EXPECT_TRUE(failures.at("bnx_4").objectAs<BNXErrorObject>()->foundationError()->is(
      kBNXServiceErrorDomain, BNXServiceErrorBatchResponseUnexpected));
  EXPECT_EQ(failures.at("bnx_5").objectAs<BNXErrorObject>()->foundationError()->localizedDescription(), "<unknown>");
  // Headers are kept for failed parts too: six parts have a content ID, less bnx_5, which makes
  // five.
  EXPECT_EQ(result->responseHeaders()->size(), 5u);  // bnx_5 had none
}

TEST(BatchReader, StatusLine) {
  struct Case {
    const char* line;
    std::int64_t code;
    const char* text;
  } cases[] = {
      {"HTTP/1.1 200 OK", 200, "OK"},
      {"HTTP/1.1 404   Not Found\r\nX: y", 404, "Not Found"},
      {"HTTP/1.1 204", 204, "???"},
      {"HTTP/1.1 abc", -1, "???"},
      {"\xff\xfe 200 OK", -1, "???"},
  };
  for (const auto& c : cases) {
    // Starts at 0, not -1, so the fallback seen below must have been written by the call.
    std::int64_t code = 0;
    std::string text;
    BNXService::getResponseLineFromData(c.line, &code, &text);
    EXPECT_EQ(code, c.code) << c.line;
    EXPECT_EQ(text, c.text) << c.line;
  }
}

}  // namespace
