#pragma once
// The parse, paging and completion steps of an execution (internal to
// BNXService). Everything here but the completion step runs on the
// service's parse queue; the completion step runs on the ticket's callback
// queue within its callback group.

#include <memory>
#include <optional>

#include "platform/url_session/HTTPHeaderFields.h"
#include "rest_client/BNXService.h"

class BNXServiceParsing {
 public:
  struct Context {
    std::shared_ptr<BNXService> service;
    std::shared_ptr<BNXServiceTicket> ticket;
    std::shared_ptr<BNXQueryProtocol> executingQuery;
    BNXServiceCompletionHandler completionHandler;
  };

  // Raises "Current queue is %s (expected %s)" off the parse queue.
  static void assertOnParseQueue(const BNXService& service);
  // Posts the parsing notifications, then parses the body.
  static void prepareToParse(const Context& context, platform::BytesRef data,
                             const std::optional<platform::HTTPHeaderFields>& headers, const BNXClass* defaultClass);
  // Merges pages, asks for the next page or schedules the completion step.
  static void handleParsedObject(const Context& context, platform::ErrorRef error, std::shared_ptr<BNXObject> object,
                                 bool hasSentParsingStartNotification);
  // On the callback queue: the completions unless cancelled, then the clean-up.
  static void completionStep(const Context& context, const std::shared_ptr<BNXObject>& object,
                             const platform::ErrorRef& error);
  // The copy of the query for the page after `result`; nullptr when there is
  // none (no token, an empty token, not a collection, or a cancelled ticket).
  [[nodiscard]] static std::shared_ptr<BNXQuery> nextPageQuery(const Context& context,
                                                               const std::shared_ptr<BNXObject>& result);

 private:
  static bool fetchNextPage(const Context& context, const std::shared_ptr<BNXQuery>& next);
  // NEW with OLD's items in front; OLD itself (and `mismatch`) when the
  // classes differ.
  static std::shared_ptr<BNXObject> merge(const std::shared_ptr<BNXObject>& newObject,
                                          const std::shared_ptr<BNXObject>& oldObject, bool& mismatch);
};
