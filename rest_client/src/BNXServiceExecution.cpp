// Execution of queries by BNXService: from the query to the fetcher and
// back to the parse step.

#include "BNXMediaType.h"
#include "BNXServiceExecutionRetry.h"
#include "BNXServiceParsing.h"
#include "BNXServiceSettings.h"
#include "BNXServiceUploads.h"
#include "platform/foundation/bytes.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"
#include "platform/log.h"
#include "rest_client/BNXBatchQuery.h"
#include "rest_client/BNXErrorObject.h"
#include "rest_client/BNXMergeDictionaries.h"
#include "rest_client/BNXResourceURLQuery.h"
#include "rest_client/BNXService.h"
#include "session_fetcher/PKFSelectorTarget.h"
#include "session_fetcher/PKFSessionFetcherAssertValidSelector.h"

using platform::Value;

namespace {

// An absent and an empty string count alike here, so an empty API key, bundle ID, logging name or
// raw download type leaves the request as if it had not been set.
bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Logs which query had no URL and gives the error its execution fails with.
platform::ErrorRef urlUnavailable(const BNXQueryProtocol& query) {
  platform::log::warning("Could not build the URL of " + query.description());
  return platform::Error::withDescription(kBNXServiceErrorDomain, BNXServiceErrorURLUnavailable,
                                          "The query's URL could not be built");
}

// The error an HTTP failure with a body becomes: the structured error of a
// JSON "error" member, or the status error carrying the body text.
platform::ErrorRef mappedHTTPError(const platform::ErrorRef& error, const platform::Bytes& body,
                                   const std::optional<platform::HTTPHeaderFields>& headers) {
  std::string contentType = headers ? headers->value("Content-Type").value_or("") : "";
  if (BNXIsJSONMediaType(contentType)) {
    auto parsed = platform::json::parse(body);
    if (!parsed) return error;
    Value json = parsed.value();
    if (json.isArray()) {
      if (json.size() > 1) {
        platform::log::info("Got error array with >1 item, only using first. Full list: " + json.debugDescription());
      }
      json = json[std::size_t{0}];
    }
    Value errorJSON = json["error"];
    if (!errorJSON.isDictionary()) return error;
    return BNXErrorObject::objectWithResponseJSON(errorJSON, error->code())->foundationError();
  }
  const std::string text = platform::toString(body);
  if (!platform::isValidUTF8(text)) return platform::Error::make(kPKFSessionFetcherStatusDomain, error->code());
  return platform::Error::withDescription(kPKFSessionFetcherStatusDomain, error->code(), text);
}

}  // namespace

std::shared_ptr<BNXServiceTicket> BNXService::executeQuery(const std::shared_ptr<BNXQueryProtocol>& query,
                                                           BNXServiceCompletionHandler completionHandler) {
  if (query->isBatchQuery()) return executeBatchQuery(query, std::move(completionHandler), nullptr);
  auto single = std::dynamic_pointer_cast<BNXQuery>(query);
  if (!single) throw BNXAssertionFailure("BNXQuery required for single queries (passed " + query->description() + ")");
  auto copy = single->copy();
  if (copy->isQueryInvalid()) throw BNXAssertionFailure("Query has already been executed: " + copy->description());
  single->invalidateQuery();

  auto names = prettyPrintQueryParameterNames();
  if (!names.empty() && !nonEmpty(copy->downloadAsDataObjectType()) &&
      !dynamic_cast<const BNXResourceURLQuery*>(copy.get())) {
    auto extra = copy->additionalURLQueryParameters();
    bool alreadySet = false;
    for (const auto& name : names) alreadySet = alreadySet || (extra && extra->count(name));
    if (!alreadySet) {
      platform::Dictionary parameters = extra.value_or(platform::Dictionary{});
      parameters[names.front()] = Value("false");
      copy->setAdditionalURLQueryParameters(std::move(parameters));
    }
  }
  bool mayAuthorize = !copy->shouldSkipAuthorization();
  platform::ErrorRef urlError;
  auto url = URLFromQueryObject(*copy, false, true, &urlError);
  if (!url) {
    // Reported, not dropped: a caller waiting for its completion must get one.
    if (urlError) {
      platform::log::warning("Not sending " + copy->description() + ": " + urlError->localizedDescription());
    }
    return failExecution(copy, nullptr, urlError ? urlError : urlUnavailable(*copy), std::move(completionHandler));
  }
  return fetchObjectWithURL(url, copy->expectedObjectClass(), copy->bodyObject(), std::nullopt, copy->httpMethod(),
                            mayAuthorize, std::move(completionHandler), copy, nullptr);
}

// Adapts a delegate and selector to the completion handler form. The selector is checked up front
// for three object arguments, and the handler holds the delegate strongly, so the delegate lives
// at least as long as the handler. A missing object or error is passed as an empty Value.
std::shared_ptr<BNXServiceTicket> BNXService::executeQuery(const std::shared_ptr<BNXQueryProtocol>& query,
                                                           const std::shared_ptr<platform::Object>& delegate,
                                                           const std::string& didFinishSelector) {
  PKFSessionFetcherAssertValidSelector(delegate, &didFinishSelector, {"@", "@", "@"});
  return executeQuery(query, [delegate, didFinishSelector](const auto& ticket, const auto& object, const auto& error) {
    auto* target = dynamic_cast<PKFSelectorTarget*>(delegate.get());
    if (!target || didFinishSelector.empty()) return;
    target->performSelector(didFinishSelector, {Value(ticket), object ? Value(object) : Value(),
                                                error ? Value(std::const_pointer_cast<platform::Error>(error)) : Value()});
  });
}

std::shared_ptr<BNXServiceTicket> BNXService::fetchObjectWithURL(
    const platform::URL& url, const BNXClass* objectClass,
    const std::shared_ptr<BNXServiceExecutionParameters>& parameters, BNXServiceCompletionHandler completionHandler) {
  // Wrapping the bare URL in a query sends it through executeQuery, so it gets the same copying,
  // ticket and completion handling as other queries.
  auto query = BNXResourceURLQuery::queryWithResourceURL(url, objectClass);
  query->setExecutionParameters(parameters);
  return executeQuery(query, std::move(completionHandler));
}

// Ends an execution that could not be sent, through the same path as one that was: the error goes
// to handleParsedObject and from there to the caller's completion. It returns the ticket before
// the completion has been delivered.
std::shared_ptr<BNXServiceTicket> BNXService::failExecution(const std::shared_ptr<BNXQueryProtocol>& query,
                                                            std::shared_ptr<BNXServiceTicket> ticket,
                                                            platform::ErrorRef error,
                                                            BNXServiceCompletionHandler completionHandler) {
  if (!ticket) {
    ticket = makeTicket(query->hasExecutionParameters() ? query->executionParameters() : nullptr);
    // A failure before any ticket existed still announces a start here, because completionStep
    // later calls notifyStarting(false) and the two calls have to pair up.
    ticket->notifyStarting(true);
  }
  ticket->setExecutingQuery(query);
  // A next page arrives with the first page's ticket, whose original query must stay, since its
  // completion block is the one called.
  if (!ticket->originalQuery()) ticket->setOriginalQuery(query);
  BNXServiceParsing::Context context{shared_from_this(), ticket, query, std::move(completionHandler)};
  // Queued instead of called directly, because handleParsedObject throws off the parse queue and
  // this method can run on the caller's thread.
  parseQueue_->async([context, error] { BNXServiceParsing::handleParsedObject(context, error, nullptr, false); });
  return ticket;
}

// Turns the body object into bytes and hands on to the overload that builds the request. Passing a
// ticket continues that execution, as paging does; passing null starts a new one.
std::shared_ptr<BNXServiceTicket> BNXService::fetchObjectWithURL(
    const std::optional<platform::URL>& url, const BNXClass* objectClass, const std::shared_ptr<BNXObject>& body,
    const std::optional<std::string>& ETag, const std::optional<std::string>& httpMethod, bool mayAuthorize,
    BNXServiceCompletionHandler completionHandler, const std::shared_ptr<BNXQueryProtocol>& executingQuery,
    std::shared_ptr<BNXServiceTicket> ticket) {
  // A null result without a completion is what fetchNextPage relies on: it then finishes with the
  // pages it already has.
  if (!url) return nullptr;
  platform::BytesRef dataToPost;
  auto upload = executingQuery ? executingQuery->uploadParameters() : nullptr;
  if (body && !(upload && upload->shouldSendUploadOnly())) {
    // Written here, on the executing thread, so a record the caller changes
    // later cannot race with the send; a body that cannot be written fails
    // the execution instead of going out without its body.
    Value json = body->JSON().isDictionary() ? body->JSON() : Value::dictionary();
    // The wrapper goes around the whole body, so {"id": 1} is sent as {"data": {"id": 1}}.
    // prepareToParse removes the same layer from answers.
    if (isDataWrapperRequired()) json = Value(platform::Dictionary{{"data", json}});
    auto bytes = platform::json::writeBytes(json);
    if (!bytes) {
      platform::log::error("JSON generation error: " + bytes.error()->description());
      return failExecution(executingQuery, std::move(ticket), bytes.error(), std::move(completionHandler));
    }
    dataToPost = std::make_shared<const platform::Bytes>(std::move(bytes).value());
  }
  return fetchObjectWithURL(url, objectClass, body, dataToPost, ETag, httpMethod, mayAuthorize,
                            std::move(completionHandler), executingQuery, std::move(ticket));
}

// Builds the request from the ticket's settings and starts the fetch. The content type, length and
// body must be final before objectRequestForURL, and the fetcher must be fully configured before
// beginFetchWithCompletionHandler. It returns null if the completion has already run by the time
// the fetch call comes back.
std::shared_ptr<BNXServiceTicket> BNXService::fetchObjectWithURL(
    const std::optional<platform::URL>& url, const BNXClass* objectClass, const std::shared_ptr<BNXObject>& body,
    platform::BytesRef dataToPost, const std::optional<std::string>& ETag,
    const std::optional<std::string>& httpMethod, bool mayAuthorize, BNXServiceCompletionHandler completionHandler,
    const std::shared_ptr<BNXQueryProtocol>& executingQuery, std::shared_ptr<BNXServiceTicket> ticket) {
  if (!executingQuery) throw BNXAssertionFailure("no query? service additionalURLQueryParameters needs to be added to targetURL");
  if (!url) throw BNXAssertionFailure("no url?");
  auto upload = executingQuery->uploadParameters();
  // Checked before the ticket exists, so a misuse leaves no execution behind.
  if (upload) BNXAssertUploadParametersUsable(*upload);
  auto parameters = executingQuery->hasExecutionParameters() ? executingQuery->executionParameters() : nullptr;
  if (!ticket) {
    // A next page brings its ticket along, so it adds no second start notification.
    ticket = makeTicket(parameters);
    ticket->notifyStarting(true);
  }
  std::optional<platform::URL> targetURL = url;
  // The key comes from the ticket, so it is added to the finished URL here and not by
  // URLFromQueryObject. A URL that cannot be rebuilt with it ends the execution with an error.
  if (nonEmpty(ticket->APIKey())) {
    targetURL = URLWithString(url->absoluteString(), platform::Dictionary{{"key", Value(*ticket->APIKey())}});
    if (!targetURL) {
      return failExecution(executingQuery, ticket, urlUnavailable(*executingQuery), std::move(completionHandler));
    }
  }
  std::string contentType = "application/json; charset=utf-8";
  std::optional<std::string> contentLength;
  if (auto batch = std::dynamic_pointer_cast<BNXBatchQuery>(executingQuery)) {
    contentType = "multipart/mixed; boundary=" + batch->boundary().value_or("");
  }
  // Metadata and file travel in one body here, so the JSON bytes are replaced by the combined
  // body, along with its content type and exact length. Other uploads keep the JSON as body and
  // get an upload fetcher further down.
  if (upload && upload->shouldUploadWithSingleRequest()) {
    auto single = BNXSingleRequestUploadBody(*upload, dataToPost);
    dataToPost = std::move(single.body);
    contentType = std::move(single.contentType);
    contentLength = std::to_string(dataToPost->size());
  }
  std::optional<platform::Dictionary> extraHeaders;
  if (auto restriction = APIKeyRestrictionBundleID(); nonEmpty(restriction)) {
    extraHeaders = platform::Dictionary{{"X-Ios-Bundle-Identifier", Value(*restriction)}};
  }
  extraHeaders = MergeDictionaries(extraHeaders, executingQuery->additionalHTTPHeaders());
  auto request = objectRequestForURL(*targetURL, body, contentType, contentLength, ETag, httpMethod, extraHeaders, ticket);
  ticket->setPostedObject(body);
  ticket->setExecutingQuery(executingQuery);
  if (!ticket->originalQuery()) ticket->setOriginalQuery(executingQuery);
  // A request without a body may be a GET too long for its URL. When the conversion returns a
  // different request, its form body has to be taken over into dataToPost, since that variable is
  // what the test block and the fetcher receive.
  if (!dataToPost) {
    auto converted = requestByConvertingLongGET(request, upload != nullptr);
    if (converted != request) {
      request = converted;
      dataToPost = request->httpBody();
    }
  }
  ticket->setFetchRequest(request);

  // A test block replaces the network entirely: no fetcher is created. The request is already on
  // the ticket, so the block can inspect it.
  if (auto testBlock = ticket->testBlock()) {
    simulateFetchWithTicket(ticket, testBlock, dataToPost, std::move(completionHandler));
    return ticket;
  }
  auto fetchers = ticket->fetcherService();
  // A cancel that landed while this request was being prepared (a next page)
  // has already cleaned up: the execution ends quietly.
  if (!fetchers || ticket->isCancelled()) return ticket;
  std::shared_ptr<PKFSessionFetcher> fetcher;
  if (upload && !upload->shouldUploadWithSingleRequest()) {
    fetcher = uploadFetcherWithRequest(request, fetchers, *upload);
  } else {
    fetcher = fetchers->fetcherWithRequest(request);
  }
  if (ticket->allowInsecureQueries()) {
    fetcher->setAllowLocalhostRequest(true);
    fetcher->setAllowedInsecureSchemes(std::vector<std::string>{"http"});
  }
  if (auto name = executingQuery->loggingName(); nonEmpty(name)) {
    // The counter holds finished pages, so it is 0 for the first request, which gets the plain
    // name. After one finished page the comment reads "name, page 2".
    std::uint64_t page = ticket->pagesFetchedCounter() + 1;
    fetcher->setComment(page > 1 ? *name + ", page " + std::to_string(page) : *name);
  }
  // Leaving the authorizer null is how a query that skips authorization goes out without
  // credentials.
  fetcher->setAuthorizer(mayAuthorize ? ticket->authorizer() : nullptr);
  fetcher->setRetryEnabled(ticket->isRetryEnabled());
  fetcher->setMaxRetryInterval(ticket->maxRetryInterval());
  if (ticket->retryBlock() && !ticket->isRetryEnabled()) {
    throw BNXAssertionFailure("Setting retry block without retry enabled.");
  }
  // Replay protection matters just where the fetcher may repeat a request, so it needs both retry
  // enabled and a request that creates something.
  const bool guardReplay = ticket->isRetryEnabled() && BNXServiceIsNonIdempotent(*request);
  // Shared by the retry block, which fills it, and the completion handler, which empties it after
  // the fetch ends.
  auto replayed = std::make_shared<BNXServiceReplayedObject>();
  if (ticket->retryBlock() || guardReplay) {
    fetcher->setRetryBlock(BNXServiceRetryBridge(ticket, guardReplay,
                                                 parameters ? parameters->replayCheck() : nullptr, replayed));
  }
  ticket->setObjectFetcher(fetcher);
  fetcher->setBodyData(dataToPost);
  fetcher->setCallbackQueue(parseQueue_);
  // Checked again after the fetcher has been put on the ticket: a cancel that came earlier is seen
  // here, and a later one finds the fetcher there.
  if (ticket->isCancelled()) return ticket;

  auto self = shared_from_this();
  // The handler is given to the fetcher itself, so a strong reference inside it would make the
  // fetcher keep itself alive. fetchCompleted accepts a null fetcher and then works without
  // response headers.
  std::weak_ptr<PKFSessionFetcher> weakFetcher = fetcher;
  fetcher->beginFetchWithCompletionHandler(
      [self, ticket, executingQuery, weakFetcher, objectClass, completionHandler, replayed](
          platform::BytesRef data, platform::ErrorRef error) {
        self->fetchCompleted(ticket, executingQuery, weakFetcher.lock(), std::move(data), std::move(error),
                             objectClass, completionHandler, replayed->take());
      });
  return ticket->hasCalledCallback() ? nullptr : ticket;
}

// Sorts the fetch result into one of four ways: an object found by the replay check, an error, a
// body to parse, or success without a body. Each ends in handleParsedObject, either directly or
// through prepareToParse.
void BNXService::fetchCompleted(const std::shared_ptr<BNXServiceTicket>& ticket,
                                const std::shared_ptr<BNXQueryProtocol>& executingQuery,
                                const std::shared_ptr<PKFSessionFetcher>& fetcher, platform::BytesRef data,
                                platform::ErrorRef error, const BNXClass* objectClass,
                                BNXServiceCompletionHandler completionHandler, std::shared_ptr<BNXObject> replayed) {
  BNXServiceParsing::assertOnParseQueue(*this);
  ticket->startBackgroundTask();
  if (ticket->isCancelled()) {
    // Whatever arrived after a cancel is dropped, but the execution still runs through the parse
    // step so that its cleanup happens. completionStep skips the callbacks.
    data = nullptr;
    error = platform::Error::make(platform::url_error::kDomain, platform::url_error::kCancelled);
  }
  std::optional<platform::HTTPHeaderFields> headers = fetcher ? fetcher->responseHeaders() : std::nullopt;
  BNXServiceParsing::Context context{shared_from_this(), ticket, executingQuery, std::move(completionHandler)};
  bool hasBody = data && !data->empty();
  if (error && replayed && !ticket->isCancelled()) {
    // The lost attempt had made its object; a replay check found it.
    BNXServiceParsing::handleParsedObject(context, nullptr, std::move(replayed), false);
  } else if (error) {
    // Codes from 300 up are taken as HTTP statuses whose body may explain the failure. A 500
    // without a body keeps the fetcher's own error.
    if (error->code() >= 300 && hasBody) error = mappedHTTPError(error, *data, headers);
    BNXServiceParsing::handleParsedObject(context, error, nullptr, false);
  } else if (hasBody) {
    BNXServiceParsing::prepareToParse(context, data, headers, objectClass);
  } else {
    // An empty answer, such as a 204 after a delete, is a success: the completion gets neither an
    // object nor an error.
    BNXServiceParsing::handleParsedObject(context, nullptr, nullptr, false);
  }
}

void BNXService::invokeProgressCallbackForTicket(const std::shared_ptr<BNXServiceTicket>& ticket,
                                                 std::uint64_t delivered, std::uint64_t total) {
  auto progress = ticket->uploadProgressBlock();
  if (!progress) return;
  ticket->callbackQueue()->async(ticket->callbackGroup(), [ticket, progress, delivered, total] {
    ticket->callOutUnlessCancelled([&] { progress(ticket, delivered, total); });
  });
}
