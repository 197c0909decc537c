#pragma once
// The parse, paging and completion steps of an execution (internal to
// BNXService). Everything here but the completion step runs on the
// service's parse queue; the completion step runs on the ticket's callback
// queue within its callback group.

#include <memory>
#include <optional>

#include "platform/url_session/HTTPHeaderFields.h"
#include "rest_client/BNXBatchResult.h"
#include "rest_client/BNXService.h"

class BNXServiceParsing {
 public:
  struct Context {
    std::shared_ptr<BNXService> service;
    std::shared_ptr<BNXServiceTicket> ticket;
    std::shared_ptr<BNXQueryProtocol> executingQuery;
    BNXServiceCompletionHandler completionHandler;
  };

  // Raise "Current queue is %s (expected %s)" off the parse queue / the queue.
  static void assertOnParseQueue(const BNXService& service);
  static void assertOnQueue(const platform::DispatchQueue& queue);
  // Posts the parsing notifications, then parses the body.
  static void prepareToParse(const Context& context, platform::BytesRef data,
                             const std::optional<platform::HTTPHeaderFields>& headers, const BNXClass* defaultClass);
  // Merges pages, asks for the next page or schedules the completion step.
  static void handleParsedObject(const Context& context, platform::ErrorRef error, std::shared_ptr<BNXObject> object,
                                 bool hasSentParsingStartNotification);
  // On the callback queue: the completions unless cancelled, then the clean-up.
  static void completionStep(const Context& context, const std::shared_ptr<BNXObject>& object,
                             const platform::ErrorRef& error);
  // The query's own completions, then the execution's, each only if the
  // ticket is not cancelled right before it; marks the ticket called back.
  static void invokeCompletions(const Context& context, const std::shared_ptr<BNXQueryProtocol>& original,
                                const std::shared_ptr<BNXObject>& object, const platform::ErrorRef& error);
  // The copy of the query for the page after `result`; nullptr when there is
  // none (no token, an empty token, not a collection, or a cancelled ticket).
  // For a batch: a new batch of the next-page queries of its successes, or
  // nullptr when none has one. A token equal to the one the page was asked
  // with sets `error` (BNXServiceErrorPageTokenRepeated) instead.
  [[nodiscard]] static std::shared_ptr<BNXQueryProtocol> nextPageQuery(const Context& context,
                                                                       const std::shared_ptr<BNXObject>& result,
                                                                       platform::ErrorRef& error);
  // The per-query completions of a batch, or a single query's own block
  // (each one unless the ticket is cancelled right before it).
  static void invokeQueryCompletions(BNXService& service, const std::shared_ptr<BNXServiceTicket>& ticket,
                                     const std::shared_ptr<BNXQueryProtocol>& original,
                                     const std::shared_ptr<BNXObject>& object, const platform::ErrorRef& error);

 private:
  [[nodiscard]] static std::shared_ptr<BNXQuery> singleNextPageQuery(const Context& context,
                                                                     const std::shared_ptr<BNXQuery>& query,
                                                                     const std::shared_ptr<BNXObject>& result,
                                                                     platform::ErrorRef& error);
  static bool fetchNextPage(const Context& context, const std::shared_ptr<BNXQueryProtocol>& next);
  // NEW with OLD's items in front; OLD itself (and `mismatch`) when the
  // classes differ. Batch results merge entry by entry into OLD.
  static std::shared_ptr<BNXObject> merge(const std::shared_ptr<BNXObject>& newObject,
                                          const std::shared_ptr<BNXObject>& oldObject, bool& mismatch);
  static std::shared_ptr<BNXObject> mergeBatchResults(const std::shared_ptr<BNXBatchResult>& newResult,
                                                      const std::shared_ptr<BNXBatchResult>& oldResult,
                                                      bool& mismatch);
};
