#include "BNXServiceParsing.h"

#include "BNXMediaType.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/json/JSONReader.h"
#include "platform/log.h"
#include "rest_client/BNXBatchQuery.h"
#include "rest_client/BNXBatchResult.h"
#include "rest_client/BNXCollectionObject.h"
#include "rest_client/BNXDataObject.h"
#include "rest_client/BNXResourceURLQuery.h"
#include "session_fetcher/PKFMIMEDocument.h"

using platform::Value;

namespace {

// Counts the pages after the first. fetchNextPage refuses when the finished pages exceed 25, so
// one execution gets at most 26 pages: the first and 25 more.
constexpr std::uint64_t kMaxNextPagesCounter = 25;

std::string queryName(const std::shared_ptr<BNXQueryProtocol>& query) {
  if (query->isBatchQuery()) return "batch query";
  auto single = std::dynamic_pointer_cast<BNXQuery>(query);
  return single ? single->objectClass().name() : "query";
}

// True if the class declares the field and marks it dynamic. The paging code asks this before it
// reads a token or an items list by name.
bool answersField(const BNXObject& object, std::string_view name) {
  const BNXResolvedField* field = object.objectClass().findField(name);
  return field && field->dynamic;
}

}  // namespace

void BNXServiceParsing::assertOnParseQueue(const BNXService& service) { assertOnQueue(*service.parseQueue()); }

// Queues are compared by label, not by identity. No current queue and a queue without a label both
// read as "unnamed".
void BNXServiceParsing::assertOnQueue(const platform::DispatchQueue& queue) {
  auto current = platform::DispatchQueue::current();
  std::string currentLabel = current && !current->label().empty() ? current->label() : "unnamed";
  const std::string expected = queue.label().empty() ? "unnamed" : queue.label();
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
  std::optional<BNXService::BatchClassMap> batchClassMap;
  if (auto batch = std::dynamic_pointer_cast<BNXBatchQuery>(context.executingQuery)) {
    batchClassMap.emplace();
    for (const auto& query : batch->queries()) {
      if (const BNXClass* cls = query->expectedObjectClass()) (*batchClassMap)[query->requestID()] = cls;
    }
  }
  std::string boundary;
  if (data && !data->empty()) {
    if (rawType && !rawType->empty()) {
      auto raw = BNXDataObject::object();
      raw->setData(data);
      raw->setContentType(contentType);
      object = raw;
    } else if (BNXIsJSONMediaType(contentType)) {
      auto parsed = platform::json::parse(*data);
      if (!parsed) {
        error = parsed.error();
      } else {
        Value json = parsed.value();
        if (context.service->isDataWrapperRequired()) json = json["data"];
        if (!json.isAbsent()) object = BNXObject::objectForJSON(json, defaultClass, ticket->objectClassResolver());
      }
    } else if (BNXService::isContentTypeMultipart(contentType, &boundary)) {
      auto mimeParts = PKFMIMEDocument::MIMEPartsWithBoundary(boundary, data);
      auto parts = BNXService::responsePartsWithMIMEParts(mimeParts.value_or(decltype(mimeParts)::value_type{}));
      object = BNXService::batchResultWithResponseParts(parts, batchClassMap ? &*batchClassMap : nullptr,
                                                        ticket->objectClassResolver());
    } else {
      // A portal's or a proxy's page is no answer of the service: taking it
      // for an empty result would show "nothing there".
      const std::string message = "Got unexpected content type '" + contentType + "'";
      platform::log::warning(message);
      error = platform::Error::withDescription(kBNXServiceErrorDomain, BNXServiceErrorUnexpectedContentType, message);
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
  if (paging && soFar && !error && !object) {
    // A page the list promised came back empty (a 204, an empty 200): the
    // pages merged so far are not the whole list.
    error = platform::Error::withDescription(kBNXServiceErrorDomain, BNXServiceErrorPageMissing,
                                             "A later page of the list came back without a result");
  }
  bool mismatch = false;
  if (paging && soFar && object) object = merge(object, soFar, mismatch);
  const bool askForNextPage = paging && !error && !mismatch && !ticket->isCancelled();
  std::shared_ptr<BNXQueryProtocol> next;
  if (askForNextPage) {
    next = nextPageQuery(context, object, error);
    if (error) object = nullptr;
  }
  ticket->setFetchedObject(object);
  ticket->setFetchError(error);
  if (hasSentParsingStartNotification) {
    ticket->postNotificationOnMainThreadWithName(kBNXServiceTicketParsingStoppedNotification);
  }

  bool startedNextPage = false;
  if (!error) {
    std::uint64_t counter = ticket->pagesFetchedCounter() + 1;
    ticket->setPagesFetchedCounter(counter);
    if (next) {
      startedNextPage = fetchNextPage(context, next);
    } else if (askForNextPage && counter > 2) {
      platform::log::info("Executing " + queryName(query) + " query required fetching " + std::to_string(counter) +
                          " pages; use a query with a larger maxResults for faster results");
    } else if (auto single = std::dynamic_pointer_cast<BNXQuery>(query);
               !paging && single && single->answersPageToken()) {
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
  invokeCompletions(context, original, object, error);
  ticket->releaseTicketCallbacks();
  ticket->endBackgroundTask();
  ticket->notifyStarting(false);
  if (original) original->invalidateQuery();
}

void BNXServiceParsing::invokeCompletions(const Context& context, const std::shared_ptr<BNXQueryProtocol>& original,
                                          const std::shared_ptr<BNXObject>& object, const platform::ErrorRef& error) {
  const auto& ticket = context.ticket;
  invokeQueryCompletions(*context.service, ticket, original, object, error);
  const bool called = ticket->callOutUnlessCancelled([&] {
    if (context.completionHandler) context.completionHandler(ticket, object, error);
  });
  if (called) ticket->setHasCalledCallback(true);
}

void BNXServiceParsing::invokeQueryCompletions(BNXService& service, const std::shared_ptr<BNXServiceTicket>& ticket,
                                               const std::shared_ptr<BNXQueryProtocol>& original,
                                               const std::shared_ptr<BNXObject>& object,
                                               const platform::ErrorRef& error) {
  if (auto batch = std::dynamic_pointer_cast<BNXBatchQuery>(original)) {
    service.invokeBatchCompletionsWithTicket(ticket, batch, std::dynamic_pointer_cast<BNXBatchResult>(object), error);
  } else if (auto single = std::dynamic_pointer_cast<BNXQuery>(original)) {
    if (auto own = single->completionBlock()) ticket->callOutUnlessCancelled([&] { own(ticket, object, error); });
  }
}

std::shared_ptr<BNXQueryProtocol> BNXServiceParsing::nextPageQuery(const Context& context,
                                                                   const std::shared_ptr<BNXObject>& result,
                                                                   platform::ErrorRef& error) {
  if (auto batch = std::dynamic_pointer_cast<BNXBatchQuery>(context.executingQuery)) {
    auto batchResult = std::dynamic_pointer_cast<BNXBatchResult>(result);
    auto successes = batchResult ? batchResult->successes() : std::nullopt;
    if (!successes) return nullptr;
    std::shared_ptr<BNXBatchQuery> nextBatch;
    for (const auto& [requestID, entry] : *successes) {
      // Entries whose list ended on an earlier page have no query in this batch.
      auto query = batch->queryForRequestID(requestID);
      auto next = query ? singleNextPageQuery(context, query, entry.objectAs<BNXObject>(), error) : nullptr;
      if (error) return nullptr;
      if (!next) continue;
      if (!nextBatch) nextBatch = BNXBatchQuery::batchQuery();
      nextBatch->addQuery(next);
    }
    return nextBatch;
  }
  auto query = std::dynamic_pointer_cast<BNXQuery>(context.executingQuery);
  return query ? singleNextPageQuery(context, query, result, error) : nullptr;
}

std::shared_ptr<BNXQuery> BNXServiceParsing::singleNextPageQuery(const Context& context,
                                                                 const std::shared_ptr<BNXQuery>& query,
                                                                 const std::shared_ptr<BNXObject>& result,
                                                                 platform::ErrorRef& error) {
  if (!result || !query->answersPageToken() || !answersField(*result, "nextPageToken")) return nullptr;
  auto token = result->valueForField("nextPageToken").stringIf();
  // An empty token ends the list like an absent one: asking again with ""
  // would fetch the first page over and over.
  if (!token || token->empty()) return nullptr;
  if (token == query->pageTokenValue()) {
    // Asking with it again would bring this page back, up to the page limit.
    error = platform::Error::withDescription(kBNXServiceErrorDomain, BNXServiceErrorPageTokenRepeated,
                                             "A page of the list named itself as the next page");
    return nullptr;
  }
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

bool BNXServiceParsing::fetchNextPage(const Context& context, const std::shared_ptr<BNXQueryProtocol>& next) {
  const auto& ticket = context.ticket;
  auto single = std::dynamic_pointer_cast<BNXQuery>(next);
  if (ticket->pagesFetchedCounter() > kMaxNextPagesCounter) {
    platform::log::info("Fetched too many next pages executing " +
                        (single ? single->objectClass().name() : std::string("BNXBatchQuery")) +
                        "; increase maxResults page size to avoid this.");
    return false;
  }
  auto& service = *context.service;
  std::shared_ptr<BNXServiceTicket> started;
  if (!single) {
    started = service.executeBatchQuery(next, context.completionHandler, ticket);
  } else {
    platform::ErrorRef urlError;
    auto url = service.URLFromQueryObject(*single, false, true, &urlError);
    if (!url) {
      // The pages so far are not the whole list: the execution ends with why.
      if (!urlError) {
        urlError = platform::Error::withDescription(kBNXServiceErrorDomain, BNXServiceErrorURLUnavailable,
                                                    "The next page's URL could not be built");
      }
      started = service.failExecution(single, ticket, urlError, context.completionHandler);
    } else {
      started = service.fetchObjectWithURL(url, single->expectedObjectClass(), single->bodyObject(), std::nullopt,
                                           single->httpMethod(), !single->shouldSkipAuthorization(),
                                           context.completionHandler, single, ticket);
    }
  }
  if (started && started != ticket) {
    throw BNXAssertionFailure("Pagination should not create an additional ticket: " + started->description());
  }
  return started == ticket;
}

// Joins two pages of one result. For collections the newer object is kept and given the combined
// items, so its nextPageToken is the one that decides whether to go on. Keeping the older object
// would ask for the same page again.
std::shared_ptr<BNXObject> BNXServiceParsing::merge(const std::shared_ptr<BNXObject>& newObject,
                                                    const std::shared_ptr<BNXObject>& oldObject, bool& mismatch) {
  if (&oldObject->objectClass() != &newObject->objectClass()) {
    platform::log::warning("Trying to merge " + oldObject->objectClass().name() + " and " +
                           newObject->objectClass().name());
    mismatch = true;
    return oldObject;
  }
  if (auto newBatch = std::dynamic_pointer_cast<BNXBatchResult>(newObject)) {
    // The static cast relies on the class comparison above: the old object has the same class as
    // the new batch result.
    return mergeBatchResults(newBatch, std::static_pointer_cast<BNXBatchResult>(oldObject), mismatch);
  }
  const char* itemsKey = oldObject->objectClass().collectionItemsKey();
  // A class without an items key has nothing to append, so the first result stands.
  if (!itemsKey) return oldObject;
  if (!answersField(*oldObject, itemsKey)) {
    throw BNXAssertionFailure(std::string("Items key ") + itemsKey + " not answered by " + oldObject->description());
  }
  auto items = std::make_shared<platform::Array>();
  // Old items come first, which keeps the server's order across pages. A page without an items
  // array adds nothing.
  for (const auto* page : {oldObject.get(), newObject.get()}) {
    if (auto pageItems = page->valueForField(itemsKey).arrayRef()) items->insert(items->end(), pageItems->begin(), pageItems->end());
  }
  newObject->setValueForField(itemsKey, Value(items));
  return newObject;
}

// Folds a later batch answer into the first one, entry by entry. Entries that were not asked for
// again keep their earlier value, and the older result object is changed and returned.
std::shared_ptr<BNXObject> BNXServiceParsing::mergeBatchResults(const std::shared_ptr<BNXBatchResult>& newResult,
                                                                const std::shared_ptr<BNXBatchResult>& oldResult,
                                                                bool& mismatch) {
  platform::Dictionary successes = oldResult->successes().value_or(platform::Dictionary{});
  if (auto newSuccesses = newResult->successes()) {
    for (const auto& [requestID, entry] : *newSuccesses) {
      auto newEntry = entry.objectAs<BNXObject>();
      auto it = successes.find(requestID);
      auto oldEntry = it == successes.end() ? nullptr : it->second.objectAs<BNXObject>();
      // With no object on one of the two sides there is nothing to merge, so the new entry is
      // taken as it is.
      if (!newEntry || !oldEntry) {
        successes[requestID] = entry;
        continue;
      }
      auto merged = merge(newEntry, oldEntry, mismatch);
      // One entry of another class ends the whole execution with what was merged so far.
      if (mismatch) return oldResult;
      successes[requestID] = Value(merged);
    }
  }
  if (auto newFailures = newResult->failures(); newFailures && !newFailures->empty()) {
    platform::Dictionary failures = oldResult->failures().value_or(platform::Dictionary{});
    for (const auto& [requestID, failure] : *newFailures) {
      failures[requestID] = failure;
      // An ID that fails on a later page moves out of the successes: if "r1" succeeded on page one
      // and fails on page two, it is listed just as a failure. nextPageQuery walks the successes,
      // so it does not ask for "r1" again.
      successes.erase(requestID);
    }
    oldResult->setFailures(std::move(failures));
  }
  oldResult->setSuccesses(std::move(successes));
  return oldResult;
}
