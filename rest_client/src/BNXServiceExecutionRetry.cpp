#include "BNXServiceExecutionRetry.h"

#include "rest_client/BNXServiceTicket.h"
#include "session_fetcher/PKFSessionFetcherConstants.h"

bool BNXServiceIsNonIdempotent(const platform::URLRequest& request) {
  if (request.httpMethod() != "POST") return false;
  // A POST without the override header counts as "POST" and is guarded; one overridden to PATCH or
  // GET is not.
  return request.valueForHTTPHeaderField("X-HTTP-Method-Override").value_or("POST") == "POST";
}

bool BNXServiceMayHaveReachedServer(const platform::ErrorRef& error) {
  if (!error) return false;
  if (error->domain() == platform::url_error::kDomain) return true;
  return error->domain() == kPKFSessionFetcherStatusDomain && (error->code() == 502 || error->code() == 504);
}

PKFSessionFetcherRetryBlock BNXServiceRetryBridge(const std::weak_ptr<BNXServiceTicket>& weakTicket, bool guardReplay,
                                                  BNXServiceReplayCheck check,
                                                  std::shared_ptr<BNXServiceReplayedObject> replayed) {
  return [weakTicket, guardReplay, check = std::move(check), replayed = std::move(replayed)](
             bool suggested, platform::ErrorRef error, PKFSessionFetcherRetryResponse response) {
    auto ticket = weakTicket.lock();
    BNXServiceRetryBlock retry = ticket ? ticket->retryBlock() : nullptr;
    const bool guarded = guardReplay && suggested && BNXServiceMayHaveReachedServer(error);
    if (!ticket || (!retry && !guarded)) {
      response(suggested && !guarded);
      return;
    }
    ticket->callbackQueue()->async(ticket->callbackGroup(), [ticket, retry, suggested, error, response, guarded, check,
                                                             replayed] {
      bool again = false;
      if (retry) {
        ticket->callOutUnlessCancelled([&] { again = retry(ticket, suggested, error); });
      } else {
        again = suggested && !ticket->isCancelled();
      }
      if (!again || !guarded || !check) {
        response(again && !guarded);
        return;
      }
      const bool checking = ticket->callOutUnlessCancelled([&] {
        check(ticket, [response, replayed](std::shared_ptr<BNXObject> existing, platform::ErrorRef checkError) {
          const bool again = !existing && !checkError;
          if (existing) replayed->set(std::move(existing));
          response(again);
        });
      });
      if (!checking) response(false);
    });
  };
}
