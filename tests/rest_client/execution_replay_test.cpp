// The retry rule for non-idempotent requests: a POST whose answer was lost
// is sent again only when its replay check finds nothing left behind; what
// the check finds becomes the result. Answers that say the server did not
// act, and other methods, are retried as before.

#include <gtest/gtest.h>

#include <atomic>

#include "RestLoopbackFixture.h"
#include "RestQueryFixtures.h"
#include "rest_client/BNXServiceExecutionParameters.h"
#include "rest_client/BNXSessionFetcherServiceAdapter.h"

using test_support::RecordedRequest;
using test_support::Response;

namespace {

// Checks when a request is sent again after its first answer was lost or failed. A route gives the
// chosen first answer and then succeeds, so the number of requests and the name in the result tell
// a retry from a replay check. Each table row sets the method, the first answer and what the check
// reports; None means that the query has no check at all. The counters are reset for each row,
// while the server and the service are shared by all rows.
enum class Check { None, FindsIt, FindsNothing, Fails };

class ReplayTest : public RestLoopbackTest {
 protected:
  void SetUp() override {
    RestLoopbackTest::SetUp();
    service_->setRetryEnabled(true);
    // The retry interval belongs to the session fetcher service behind the adapter, so the adapter
    // has to be reached by a cast; the short interval keeps retried rows quick.
    auto adapter = std::dynamic_pointer_cast<BNXSessionFetcherServiceAdapter>(service_->fetcherService());
    ASSERT_TRUE(adapter);
    adapter->sessionFetcherService()->setMinRetryInterval(0.05);
  }

  // The first answer on the route is `first`; every later one succeeds.
  void routeFirstAnswer(const std::string& path, Response first) {
    server_.route(path, [this, first](const RecordedRequest&) {
      // The old value is compared, so only the request that finds 0 gets `first`; the name "made"
      // marks a result that needed a second request.
      return answered_++ == 0 ? first : json(200, R"({"name":"made"})");
    });
  }

  std::shared_ptr<RestTestQuery> query(const char* method, Check check) {
    auto q = BNXQuery::initWithPathURITemplate<RestTestQuery>("v1/items", std::string(method), std::nullopt);
    q->setExpectedObjectClass(&RestTestItem::bnxClass());
    if (std::string(method) == "POST") q->setBodyObject(RestTestItem::object());
    if (check != Check::None) {
      auto parameters = BNXServiceExecutionParameters::create();
      // The check answers in one of three ways: an object is what the lost request created, two
      // nulls mean that nothing was left behind, and an error means that it could not tell.
      parameters->setReplayCheck([this, check](const auto&, const BNXServiceReplayAnswer& answer) {
        ++checks_;
        auto found = RestTestItem::object();
        found->setName("found");
        switch (check) {
          case Check::FindsIt: answer(found, nullptr); break;
          case Check::FindsNothing: answer(nullptr, nullptr); break;
          // Covers Fails; None never gets here, because no check is installed for it.
          default: answer(nullptr, platform::Error::make("test", 1, {})); break;
        }
      });
      q->setExecutionParameters(parameters);
    }
    return q;
  }

  std::atomic<int> answered_{0};
  std::atomic<int> checks_{0};
};

TEST_F(ReplayTest, ALostAnswerRepeatsACreateOnlyWhenNothingWasLeftBehind) {
  // Cut inside the body, after the headers: the server has acted.
  Response cut = json(200, R"({"name":")" + std::string(400, 'x') + R"("})");
  // The body is 9 + 400 + 2 = 411 bytes, so stopping at 300 leaves it incomplete after a good
  // status.
  cut.dropAfterBytes = 300;
  struct Case {
    const char* what;
    const char* method;
    Response first;
    Check check;
    int requests;
    const char* resultName;  // nullptr: the execution fails ...
    // Read only when resultName is null. The default fits the cut connection; the 502 row replaces
    // it with its HTTP status.
    std::int64_t failure = platform::url_error::kNetworkConnectionLost;  // ... with this code
  };
  const Case cases[] = {
      {"a POST without a check is not repeated", "POST", cut, Check::None, 1, nullptr},
      {"the check finds the record: it is the result", "POST", cut, Check::FindsIt, 1, "found"},
      {"the check finds nothing: sent again", "POST", cut, Check::FindsNothing, 2, "made"},
      {"the check fails: not repeated", "POST", cut, Check::Fails, 1, nullptr},
      {"a gateway's 502 leaves it open: not repeated without a check", "POST", json(502, "{}"), Check::None, 1,
       nullptr, 502},
      {"a gateway's 504, the check finds nothing: sent again", "POST", json(504, "{}"), Check::FindsNothing, 2, "made"},
      {"a 503 says the server did not act: retried", "POST", Response::unavailable("0"), Check::None, 2, "made"},
      {"a 408 says the server did not act: retried", "POST", json(408, "{}"), Check::None, 2, "made"},
      {"a GET is retried as before", "GET", cut, Check::None, 2, "made"},
      {"a DELETE is retried as before", "DELETE", cut, Check::None, 2, "made"},
      {"a PATCH is retried as before", "PATCH", cut, Check::None, 2, "made"},
  };
  for (const auto& c : cases) {
    // The server's count keeps growing from row to row, so each row is judged by the difference.
    const auto before = server_.requestCount();
    // Without this reset a later row would skip its first answer and succeed at once.
    answered_ = 0;
    checks_ = 0;
    routeFirstAnswer("/v1/items", c.first);
    int calls = 0;
    std::shared_ptr<BNXObject> object;
    platform::ErrorRef error;
    service_->executeQuery(query(c.method, c.check), [&](const auto&, const auto& o, const auto& e) {
      ++calls;
      object = o;
      error = e;
    });
    ASSERT_TRUE(runUntil([&] { return calls > 0; })) << c.what;
    EXPECT_EQ(static_cast<int>(server_.requestCount() - before), c.requests) << c.what;
    if (c.resultName) {
      // The message is built only when the check fails, and then error is not null.
      EXPECT_FALSE(error) << c.what << ": " << error->description();
      auto item = std::dynamic_pointer_cast<RestTestItem>(object);
      ASSERT_TRUE(item) << c.what;
      EXPECT_EQ(item->name(), c.resultName) << c.what;
    } else {
      ASSERT_TRUE(error) << c.what;
      EXPECT_EQ(error->code(), c.failure) << c.what;
    }
    // A check that is set is asked exactly once, even when the request is sent again after it.
    EXPECT_EQ(checks_.load(), c.check == Check::None ? 0 : 1) << c.what;
  }
}

}  // namespace
