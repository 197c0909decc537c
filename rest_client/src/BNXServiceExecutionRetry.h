#pragma once
// The fetcher's retry callback of one execution (internal to BNXService):
// the caller's retry callback, then the rule for non-idempotent requests.
//
// The rule: a POST whose failure leaves open whether the server acted on it
// (a lost or timed-out answer, a gateway error) is not sent again blindly,
// since a second create would make a second record. It is sent again only
// when the query's replay check finds that the first attempt left nothing
// behind; when the check finds what it made, the execution ends with that
// object as its result. Without a check it is not repeated. Answers that
// say the server did not act (408, 503, a refreshed authorization after a
// 401) are retried as for every other method; GET, PATCH, PUT and DELETE
// keep the fetcher's retry unchanged.

#include <memory>
#include <mutex>

#include "rest_client/BNXServiceCallbacks.h"
#include "session_fetcher/PKFSessionFetcher.h"

// What a replay check found, handed from the retry decision (the ticket's
// callback queue) to the fetch completion (the parse queue).
class BNXServiceReplayedObject {
 public:
  void set(std::shared_ptr<BNXObject> object) {
    std::lock_guard hold(mutex_);
    object_ = std::move(object);
  }
  [[nodiscard]] std::shared_ptr<BNXObject> take() {
    std::lock_guard hold(mutex_);
    return std::move(object_);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<BNXObject> object_;
};

// POST, except a long GET sent as a POST form (its override names GET).
[[nodiscard]] bool BNXServiceIsNonIdempotent(const platform::URLRequest& request);
// A transport failure of the URL-loading layer, or a gateway's 502 / 504.
[[nodiscard]] bool BNXServiceMayHaveReachedServer(const platform::ErrorRef& error);

// The fetcher's retry callback. `guardReplay` applies the rule above, with
// `check` (none: never repeat) and `replayed` (where a found object goes).
[[nodiscard]] PKFSessionFetcherRetryBlock BNXServiceRetryBridge(const std::weak_ptr<BNXServiceTicket>& ticket,
                                                                bool guardReplay, BNXServiceReplayCheck check,
                                                                std::shared_ptr<BNXServiceReplayedObject> replayed);
