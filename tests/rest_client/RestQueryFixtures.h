/*
 * Gives the execution tests two list records with identical fields over one item record, a query
 * to fetch them with, and a helper that turns a raised assertion into text a test can compare.
 */
#pragma once
// Small query and record classes for the REST client's execution tests.

#include <functional>
#include <string>

#include "rest_client/BNXAssertionFailure.h"
#include "rest_client/BNXCollectionObject.h"
#include "rest_client/BNXQuery.h"
#include "rest_client/BNXRecordMacros.h"

#define REST_TEST_ITEM_FIELDS(F) F(String, name, Name, void, "")
BNX_RECORD(RestTestItem, BNXObject, nullptr, REST_TEST_ITEM_FIELDS)

#define REST_TEST_LIST_FIELDS(F)                   \
  F(Array, items, Items, RestTestItem, "")         \
  F(String, nextPageToken, NextPageToken, void, "")
BNX_RECORD(RestTestList, BNXCollectionObject, "items", REST_TEST_LIST_FIELDS)

#define REST_TEST_OTHER_LIST_FIELDS(F)             \
  F(Array, items, Items, RestTestItem, "")         \
  F(String, nextPageToken, NextPageToken, void, "")
BNX_RECORD(RestTestOtherList, BNXCollectionObject, "items", REST_TEST_OTHER_LIST_FIELDS)

#define REST_TEST_QUERY_PARAMS(F)                \
  F(String, name, Name, void, "")                \
  F(String, filter, Filter, void, "")            \
  F(Int64, pageSize, PageSize, void, "")         \
  F(String, pageToken, PageToken, void, "")      \
  F(Array, ids, Ids, BNXString, "")
class RestTestQuery : public BNXQuery {
  BNX_QUERY_BODY(RestTestQuery, BNXQuery, REST_TEST_QUERY_PARAMS)

 public:
  // GET <template> with "name" as path parameter, parsed into RestTestList.
  static std::shared_ptr<RestTestQuery> listQuery(const std::string& templ = "v1beta1/{+name}/files") {
    // Leaving the method as nullopt sends a GET. Listing "name" as a path parameter takes it out
    // of the query string: name "p" with pageSize 5 goes out as GET /v1beta1/p/files?pageSize=5.
    auto q = initWithPathURITemplate<RestTestQuery>(templ, std::nullopt, std::vector<std::string>{"name"});
    q->setExpectedObjectClass(&RestTestList::bnxClass());
    q->setLoggingName("test.files.list");
    return q;
  }
};

// The message of the BNXAssertionFailure the action raises, or "(no assertion)".
inline std::string assertionMessage(const std::function<void()>& action) {
  // Catches only BNXAssertionFailure, so another exception type still escapes to the test. Running
  // to the end without a throw yields the fixed text, which then fails a comparison with an
  // expected message.
  try {
    action();
  } catch (const BNXAssertionFailure& failure) {
    return failure.what();
  }
  return "(no assertion)";
}
