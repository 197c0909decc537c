// Queries: request IDs, copies, invalidation, execution parameters, descriptions.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "RestQueryFixtures.h"
#include "rest_client/BNXResourceURLQuery.h"

using platform::Value;

namespace {

std::uint64_t idNumber(const std::string& id) { return std::stoull(id.substr(4)); }

TEST(Query, RequestIDsCountUpAndCopiesKeepTheirs) {
  auto first = RestTestQuery::listQuery();
  auto second = RestTestQuery::listQuery();
  ASSERT_EQ(first->requestID().rfind("bnx_", 0), 0u);
  EXPECT_EQ(idNumber(second->requestID()), idNumber(first->requestID()) + 1);
  auto copy = first->copy();
  EXPECT_EQ(copy->requestID(), first->requestID());
  // The copy spent one counter value.
  auto third = RestTestQuery::listQuery();
  EXPECT_EQ(idNumber(third->requestID()), idNumber(second->requestID()) + 2);
  // An empty template makes no query and still spends a value.
  EXPECT_EQ(BNXQuery::initWithPathURITemplate<RestTestQuery>("", std::nullopt, std::nullopt), nullptr);
  auto fourth = RestTestQuery::listQuery();
  EXPECT_EQ(idNumber(fourth->requestID()), idNumber(third->requestID()) + 2);
}

TEST(Query, ConcurrentRequestIDsAreUnique) {
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(BNXQuery::nextRequestID());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& ids : drawn) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(Query, CopySharesExecutionParametersAndBodyButNotParameters) {
  auto query = RestTestQuery::listQuery();
  query->setName("projects/p1");
  query->setPageSize(10);
  auto body = RestTestItem::object();
  query->setBodyObject(body);
  auto copy = std::static_pointer_cast<RestTestQuery>(query->copy());
  EXPECT_EQ(copy->executionParameters(), query->executionParameters());
  copy->executionParameters()->setShouldFetchNextPages(true);
  EXPECT_EQ(query->executionParameters()->shouldFetchNextPages(), true);
  EXPECT_EQ(copy->bodyObject(), body);
  copy->setPageSize(99);
  EXPECT_EQ(query->pageSize(), 10);
  EXPECT_EQ(copy->name(), "projects/p1");
  EXPECT_EQ(copy->expectedObjectClass(), &RestTestList::bnxClass());
  EXPECT_EQ(copy->loggingName(), "test.files.list");
}

TEST(Query, InvalidationReleasesCallbacksAndForbidsCopies) {
  auto query = RestTestQuery::listQuery();
  query->setCompletionBlock([](auto&, auto&, auto&) {});
  query->executionParameters()->setRetryEnabled(false);
  query->invalidateQuery();
  EXPECT_TRUE(query->isQueryInvalid());
  EXPECT_FALSE(query->completionBlock());
  EXPECT_FALSE(query->hasExecutionParameters());
  EXPECT_NE(query->description().find(" [callbacks released]"), std::string::npos);
  try {
    (void)query->copy();
    FAIL() << "copy of an executed query";
  } catch (const BNXAssertionFailure& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot copy an executed query: RestTestQuery", 0), 0u) << e.what();
  }
}

TEST(Query, ExecutionParametersPresence) {
  auto query = RestTestQuery::listQuery();
  EXPECT_FALSE(query->hasExecutionParameters());
  auto params = query->executionParameters();
  EXPECT_NE(params, nullptr);
  params->setRetryEnabled(false);  // a false that is set is a setting
  EXPECT_TRUE(query->hasExecutionParameters());
  auto copied = params->copy();
  EXPECT_NE(copied, params);
  EXPECT_EQ(copied->isRetryEnabled(), false);
}

TEST(Query, DescriptionListsMethodTemplateAndSortedParameters) {
  auto query = BNXQuery::initWithPathURITemplate<RestTestQuery>("v1/items", std::nullopt, std::nullopt);
  query->setPageSize(5);
  query->setFilter("a");
  query->setAdditionalURLQueryParameters(platform::Dictionary{{"z", Value("1")}, {"b", Value("2")}});
  query->setBodyObject(RestTestItem::object());
  std::string text = query->description();
  EXPECT_NE(text.find("{GET pathTemplate:v1/items params:(filter,pageSize) urlQParams:(b,z) bodyObject:RestTestItem}"),
            std::string::npos)
      << text;
}

TEST(Query, PageTokenIsAnsweredByDeclaringClassesOnly) {
  auto list = RestTestQuery::listQuery();
  EXPECT_TRUE(list->answersPageToken());
  list->setPageTokenValue("t2");
  EXPECT_EQ(list->pageToken(), "t2");
  auto resource = BNXResourceURLQuery::queryWithResourceURL(*platform::URL::parse("https://h.test/x"),
                                                            &RestTestItem::bnxClass());
  EXPECT_FALSE(resource->answersPageToken());
  EXPECT_EQ(resource->pathURITemplate(), "_usingBNXResourceURLQuery_");
  EXPECT_FALSE(resource->httpMethod());
  EXPECT_EQ(resource->expectedObjectClass(), &RestTestItem::bnxClass());
  auto copy = std::static_pointer_cast<BNXResourceURLQuery>(resource->copy());
  EXPECT_EQ(copy->resourceURL()->absoluteString(), "https://h.test/x");
}

}  // namespace
