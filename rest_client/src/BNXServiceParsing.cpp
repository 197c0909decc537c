#include "BNXServiceParsing.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/json/JSONReader.h"
#include "platform/log.h"
#include "rest_client/BNXCollectionObject.h"
#include "rest_client/BNXDataObject.h"
#include "rest_client/BNXResourceURLQuery.h"

using platform::Value;

namespace {

constexpr std::uint64_t kMaxNextPagesCounter = 25;

std::string queryName(const std::shared_ptr<BNXQueryProtocol>& query) {
  if (query->isBatchQuery()) return "batch query";
  auto single = std::dynamic_pointer_cast<BNXQuery>(query);
  return single ? single->objectClass().name() : "query";
}

bool answersField(const BNXObject& object, std::string_view name) {
  const BNXResolvedField* field = object.objectClass().findField(name);
  return field && field->dynamic;
}

}  // namespace

void BNXServiceParsing::assertOnParseQueue(const BNXService& service) {
  auto current = platform::DispatchQueue::current();
  std::string currentLabel = current && !current->label().empty() ? current->label() : "unnamed";
  const std::string& expected = service.parseQueue()->label().empty() ? "unnamed" : service.parseQueue()->label();
  if (currentLabel != expected) {
    throw BNXAssertionFailure("Current queue is " + currentLabel + " (expected " + expected + ")");
  }
}

void BNXServiceParsing::prepareToParse(const Context& context, platform::BytesRef data,
                                       const std::optional<platform::HTTPHeaderFields>& headers,
                                       const BNXClass* defaultClass) {
  assertOnParseQueue(*context.service);
  const auto& ticket = context.ticket;
  ticket->postNotificationOnMainThreadWithName(kBNXServiceTicketParsingStartedNotification);
  platform::NotificationCenter::defaultCenter().post(kBNXServiceTicketParsingStartedForTestNotification, ticket);

  // Parsing proper.
  platform::ErrorRef error;
  std::shared_ptr<BNXObject> object;
  auto single = std::dynamic_pointer_cast<BNXQuery>(context.executingQuery);
  std::optional<std::string> rawType = single ? single->downloadAsDataObjectType() : std::nullopt;
  std::string contentType = headers ? headers->value("Content-Type").value_or("") : "";
  if (data && !data->empty()) {
    if (rawType && !rawType->empty()) {
      auto raw = BNXDataObject::object();
      raw->setData(data);
      raw->setContentType(contentType);
      object = raw;
    } else if (contentType.rfind("application/json", 0) == 0) {
      auto parsed = platform::json::parse(*data);
      if (!parsed) {
        error = parsed.error();
      } else {
        Value json = parsed.value();
        if (context.service->isDataWrapperRequired()) json = json["data"];
        if (!json.isAbsent()) object = BNXObject::objectForJSON(json, defaultClass, ticket->objectClassResolver());
      }
    } else {
      // Multipart batch answers are read by the batch support, which this
      // build does not have.
      platform::log::warning("Got unexpected content type '" + contentType + "'");
    }
  }
  handleParsedObject(context, error, std::move(object), true);
}

void BNXServiceParsing::handleParsedObject(const Context& context, platform::ErrorRef error,
                                           std::shared_ptr<BNXObject> object, bool hasSentParsingStartNotification) {
  assertOnParseQueue(*context.service);
  const auto& ticket = context.ticket;
  const auto& query = context.executingQuery;
  bool paging = ticket->shouldFetchNextPages() && !std::dynamic_pointer_cast<BNXResourceURLQuery>(query);
  std::shared_ptr<BNXObject> soFar = ticket->fetchedObject();
  bool mismatch = false;
  if (paging && soFar && object) object = merge(object, soFar, mismatch);
  ticket->setFetchedObject(object);
  ticket->setFetchError(error);
  if (hasSentParsingStartNotification) {
    ticket->postNotificationOnMainThreadWithName(kBNXServiceTicketParsingStoppedNotification);
  }

  bool startedNextPage = false;
  if (!error) {
    std::uint64_t counter = ticket->pagesFetchedCounter() + 1;
    ticket->setPagesFetchedCounter(counter);
    if (paging) {
      if (!ticket->isCancelled() && !mismatch) {
        if (auto next = nextPageQuery(context, object)) {
          startedNextPage = fetchNextPage(context, next);
        } else if (counter > 2) {
          platform::log::info("Executing " + queryName(query) + " query required fetching " + std::to_string(counter) +
                              " pages; use a query with a larger maxResults for faster results");
        }
      }
    } else if (auto single = std::dynamic_pointer_cast<BNXQuery>(query); single && single->answersPageToken()) {
      auto collection = std::dynamic_pointer_cast<BNXCollectionObject>(object);
      if (collection && answersField(*collection, "nextPageToken")) {
        auto token = collection->valueForField("nextPageToken").stringIf();
        if (token && !token->empty()) {
          platform::log::info("Executing " + queryName(query) +
                              " has additional pages of results not fetched because shouldFetchNextPages is not enabled");
        }
      }
    }
  }
  if (soFar) query->invalidateQuery();
  ticket->setExecutingQuery(ticket->originalQuery());
  if (startedNextPage) return;
  Context completion = context;
  ticket->callbackQueue()->async(ticket->callbackGroup(), [completion, object, error] {
    completionStep(completion, object, error);
  });
}

void BNXServiceParsing::completionStep(const Context& context, const std::shared_ptr<BNXObject>& object,
                                       const platform::ErrorRef& error) {
  const auto& ticket = context.ticket;
  auto original = ticket->originalQuery();
  if (!ticket->isCancelled()) {
    if (auto single = std::dynamic_pointer_cast<BNXQuery>(original)) {
      if (auto own = single->completionBlock()) own(ticket, object, error);
    }
    if (context.completionHandler) context.completionHandler(ticket, object, error);
    ticket->setHasCalledCallback(true);
  }
  ticket->releaseTicketCallbacks();
  ticket->endBackgroundTask();
  ticket->notifyStarting(false);
  if (original) original->invalidateQuery();
}

std::shared_ptr<BNXQuery> BNXServiceParsing::nextPageQuery(const Context& context,
                                                           const std::shared_ptr<BNXObject>& result) {
  // Batches page through the batch support, which this build does not have.
  auto query = std::dynamic_pointer_cast<BNXQuery>(context.executingQuery);
  if (!query || !result || !query->answersPageToken() || !answersField(*result, "nextPageToken")) return nullptr;
  auto token = result->valueForField("nextPageToken").stringIf();
  // An empty token ends the list like an absent one: asking again with ""
  // would fetch the first page over and over.
  if (!token || token->empty()) return nullptr;
  auto collection = std::dynamic_pointer_cast<BNXCollectionObject>(result);
  if (!collection) return nullptr;
  const char* itemsKey = collection->collectionItemsKey();
  if (!itemsKey) throw BNXAssertionFailure("Missing accumulation items key for " + collection->objectClass().name());
  if (!answersField(*collection, itemsKey)) {
    throw BNXAssertionFailure(collection->objectClass().name() + " does not answer its items key " + itemsKey);
  }
  std::shared_ptr<BNXQuery> next;
  try {
    next = query->copy();
  } catch (const BNXAssertionFailure&) {
    // A cancel invalidates the query under our feet; that ends the execution quietly.
    if (context.ticket->isCancelled()) return nullptr;
    throw;
  }
  next->setRequestID(query->requestID());
  next->setPageTokenValue(*token);
  return next;
}

bool BNXServiceParsing::fetchNextPage(const Context& context, const std::shared_ptr<BNXQuery>& next) {
  const auto& ticket = context.ticket;
  if (ticket->pagesFetchedCounter() > kMaxNextPagesCounter) {
    platform::log::info("Fetched too many next pages executing " + next->objectClass().name() +
                        "; increase maxResults page size to avoid this.");
    return false;
  }
  auto& service = *context.service;
  auto url = service.URLFromQueryObject(*next, false, true);
  auto started = service.fetchObjectWithURL(url, next->expectedObjectClass(), next->bodyObject(), std::nullopt,
                                            next->httpMethod(), !next->shouldSkipAuthorization(),
                                            context.completionHandler, next, ticket);
  if (started && started != ticket) {
    throw BNXAssertionFailure("Pagination should not create an additional ticket: " + started->description());
  }
  return started == ticket;
}

std::shared_ptr<BNXObject> BNXServiceParsing::merge(const std::shared_ptr<BNXObject>& newObject,
                                                    const std::shared_ptr<BNXObject>& oldObject, bool& mismatch) {
  if (&oldObject->objectClass() != &newObject->objectClass()) {
    platform::log::warning("Trying to merge " + oldObject->objectClass().name() + " and " +
                           newObject->objectClass().name());
    mismatch = true;
    return oldObject;
  }
  const char* itemsKey = oldObject->objectClass().collectionItemsKey();
  if (!itemsKey) return oldObject;
  if (!answersField(*oldObject, itemsKey)) {
    throw BNXAssertionFailure(std::string("Items key ") + itemsKey + " not answered by " + oldObject->description());
  }
  auto items = std::make_shared<platform::Array>();
  for (const auto* page : {oldObject.get(), newObject.get()}) {
    if (auto pageItems = page->valueForField(itemsKey).arrayRef()) items->insert(items->end(), pageItems->begin(), pageItems->end());
  }
  newObject->setValueForField(itemsKey, Value(items));
  return newObject;
}
