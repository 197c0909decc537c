#pragma once
// BNXService: executes queries. It turns a query into a URL and an HTTP
// request (User-Agent, standard headers, conditions from ETags, long GETs
// as form POSTs, a 60-second idle timeout, no local cache), runs it through
// a fetcher of its own fetcher service, parses the answer on its private
// serial parse queue into a record of the expected class, follows next-page
// tokens (at most 26 pages), and delivers the completion on the ticket's
// callback queue (the main queue unless set). Batches (BNXBatchQuery) go out
// as one multipart/mixed request; queries with upload parameters send their
// media in one request or through a resumable upload fetcher.
//
// Queues: parseQueue() "com.quandor.BNXServiceParse" is the callback queue
// of every fetcher the service starts and the queue of all parsing; the
// operation queue "com.quandor.BNXServiceFetcherDelegate" (one operation at
// a time) receives the URL-session events of its fetchers. Both live as long
// as the service.
//
// Settings: set them before the service is shared. Each is read and written
// indivisibly. Tickets copy the execution-related settings when they are
// made; URL-related ones are read each time a request is built.
//
// Subclasses preset settings in their constructor; executions need the
// service owned by a std::shared_ptr (tickets hold it).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/url.h"
#include "platform/url_session/HTTPHeaderFields.h"
#include "platform/url_session/URLRequest.h"
#include "platform/value.h"
#include "rest_client/BNXFetcherServiceAdapter.h"
#include "rest_client/BNXObjectClassResolver.h"
#include "rest_client/BNXQuery.h"
#include "rest_client/BNXServiceCallbacks.h"
#include "rest_client/BNXServiceTicket.h"

class BNXBatchQuery;
class BNXBatchResponsePart;
class BNXBatchResult;
class BNXUploadParameters;
class PKFMIMEDocumentPart;
class PKFSessionUploadFetcher;

// Failures the service reports itself (as opposed to HTTP, network and
// structured errors).
inline constexpr const char* kBNXServiceErrorDomain = "com.quandor.BNXServiceDomain";
enum BNXServiceError : std::int64_t {
  // The query's URL could not be built (bad root URL or parameters).
  BNXServiceErrorURLUnavailable = -1,
  // A path parameter the query's template uses is absent, empty or no text,
  // or holds an empty, "." or ".." segment: it would address another
  // resource, so nothing was sent.
  BNXServiceErrorPathParameterInvalid = -2,
  // A successful answer to a query that expects JSON (or a batch) came in
  // another media type, such as a portal's or a proxy's HTML page.
  BNXServiceErrorUnexpectedContentType = -3,
  // A later page of a paged list answered without a result (an empty 200 or
  // a 204): the list is incomplete.
  BNXServiceErrorPageMissing = -4,
  // A page answered with the very next-page token it was asked with: the
  // list would repeat for ever.
  BNXServiceErrorPageTokenRepeated = -5,
  // A batch result holds neither a success nor a failure for a query.
  BNXServiceErrorQueryResultMissing = -3000,
  // A batch response part cannot be read (user info: "body", "contentID").
  BNXServiceErrorBatchResponseUnexpected = -3001,
  // A batch response part has an error status and no JSON "error" member.
  BNXServiceErrorBatchResponseStatusCode = -3002,
  // A batch without queries was executed: nothing was sent.
  BNXServiceErrorBatchEmpty = -3003,
};
// User-info keys of BNXServiceErrorBatchResponseUnexpected (and of a JSON
// reader's error for a batch part): the part's body bytes and content ID.
inline constexpr const char* kBNXServiceErrorBodyDataKey = "body";
inline constexpr const char* kBNXServiceErrorContentIDKey = "contentID";

inline constexpr const char* kBNXServiceParseQueueLabel = "com.quandor.BNXServiceParse";
inline constexpr const char* kBNXServiceFetcherDelegateQueueName = "com.quandor.BNXServiceFetcherDelegate";
inline constexpr const char* kBNXRESTClientUserAgentToken = "quandor-api-rest-client";

// 3.0.0; each out-parameter may be nullptr.
void BNXFrameworkVersion(unsigned* major, unsigned* minor, unsigned* patch);
// "3.0" ("major.minor.patch" when the patch is not 0).
[[nodiscard]] std::string BNXFrameworkVersionString();

class BNXService : public std::enable_shared_from_this<BNXService> {
 public:
  BNXService();
  virtual ~BNXService();
  BNXService(const BNXService&) = delete;
  BNXService& operator=(const BNXService&) = delete;
  [[nodiscard]] static std::shared_ptr<BNXService> create() { return std::make_shared<BNXService>(); }

  // ---- Class hooks (override in subclasses)
  // A new ticket for one execution (BNXServiceTicket by default).
  [[nodiscard]] virtual std::shared_ptr<BNXServiceTicket> makeTicket(
      const std::shared_ptr<BNXServiceExecutionParameters>& parameters);
  [[nodiscard]] virtual BNXObjectClassResolver::KindMap kindStringToClassMap() const { return {}; }
  [[nodiscard]] static constexpr std::uint64_t defaultServiceUploadChunkSize() { return 26214400; }

  // ---- Settings
  [[nodiscard]] std::optional<std::string> rootURLString() const;
  void setRootURLString(std::optional<std::string> root);  // must end in "/"
  [[nodiscard]] std::optional<std::string> servicePath() const;
  void setServicePath(std::optional<std::string> path);  // empty, or "a/b/" (no leading, a trailing "/")
  [[nodiscard]] std::optional<std::string> batchPath() const;
  void setBatchPath(std::optional<std::string> path);
  [[nodiscard]] std::optional<std::string> simpleUploadPath() const;
  void setSimpleUploadPath(std::optional<std::string> path);
  [[nodiscard]] std::optional<std::string> resumableUploadPath() const;
  void setResumableUploadPath(std::optional<std::string> path);
  [[nodiscard]] std::optional<std::string> APIKey() const;
  void setAPIKey(std::optional<std::string> key);
  [[nodiscard]] std::optional<std::string> APIKeyRestrictionBundleID() const;
  void setAPIKeyRestrictionBundleID(std::optional<std::string> bundleID);
  // APIKey = key, restriction = the main bundle's identifier.
  void setMainBundleIDRestrictionWithAPIKey(std::string key);
  [[nodiscard]] std::optional<platform::Dictionary> additionalHTTPHeaders() const;
  void setAdditionalHTTPHeaders(std::optional<platform::Dictionary> headers);
  [[nodiscard]] std::optional<platform::Dictionary> additionalURLQueryParameters() const;
  void setAdditionalURLQueryParameters(std::optional<platform::Dictionary> parameters);
  [[nodiscard]] std::optional<std::string> userAgent() const;
  // Stores the text cleaned for a User-Agent token.
  void setUserAgent(const std::string& userAgent);
  void setExactUserAgent(std::optional<std::string> userAgent);
  [[nodiscard]] std::optional<std::string> userAgentAddition() const;
  void setUserAgentAddition(std::optional<std::string> addition);
  // When set, the whole User-Agent header.
  void overrideRequestUserAgent(std::optional<std::string> userAgent);
  [[nodiscard]] std::vector<std::string> prettyPrintQueryParameterNames() const;
  void setPrettyPrintQueryParameterNames(std::vector<std::string> names);
  [[nodiscard]] bool isRetryEnabled() const;
  void setRetryEnabled(bool enabled);
  [[nodiscard]] double maxRetryInterval() const;
  void setMaxRetryInterval(double seconds);
  [[nodiscard]] BNXServiceRetryBlock retryBlock() const;
  void setRetryBlock(BNXServiceRetryBlock block);
  [[nodiscard]] bool shouldFetchNextPages() const;
  void setShouldFetchNextPages(bool fetch);
  [[nodiscard]] std::shared_ptr<platform::DispatchQueue> callbackQueue() const;
  void setCallbackQueue(std::shared_ptr<platform::DispatchQueue> queue);  // nullptr: the main queue
  [[nodiscard]] const std::shared_ptr<platform::DispatchQueue>& parseQueue() const { return parseQueue_; }
  [[nodiscard]] std::shared_ptr<BNXFetcherServiceAdapter> fetcherService() const;
  void setFetcherService(std::shared_ptr<BNXFetcherServiceAdapter> fetcherService);
  // Kept by the fetcher service only.
  [[nodiscard]] std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer() const;
  void setAuthorizer(std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer);
  // A BNXObjectClassResolver over kindStringToClassMap() unless set.
  [[nodiscard]] std::shared_ptr<const BNXObjectClassResolver> objectClassResolver() const;
  void setObjectClassResolver(std::shared_ptr<const BNXObjectClassResolver> resolver);
  void setSurrogates(BNXObjectClassResolver::SurrogateMap surrogates);
  [[nodiscard]] BNXServiceTestBlock testBlock() const;
  void setTestBlock(BNXServiceTestBlock block);
  [[nodiscard]] BNXServiceUploadProgressBlock uploadProgressBlock() const;
  void setUploadProgressBlock(BNXServiceUploadProgressBlock block);
  // The stored value, or defaultServiceUploadChunkSize() when it is 0.
  [[nodiscard]] std::uint64_t serviceUploadChunkSize() const;
  void setServiceUploadChunkSize(std::uint64_t size);
  [[nodiscard]] std::optional<platform::Dictionary> serviceProperties() const;
  void setServiceProperties(std::optional<platform::Dictionary> properties);
  [[nodiscard]] bool allowInsecureQueries() const;
  void setAllowInsecureQueries(bool allow);
  [[nodiscard]] bool isDataWrapperRequired() const;
  void setDataWrapperRequired(bool required);

  // ---- Requests and URLs (any thread)
  // The override, else "<app> quandor-api-rest-client/3.0 <system>[ <addition>] (gzip)"
  // (a first token already holding the library token is used alone).
  [[nodiscard]] std::string requestUserAgent() const;
  // Plain request: no local cache, 60 s idle timeout, User-Agent, method when
  // given, If-None-Match (GET) / If-Match (PUT, PATCH, DELETE; strong tags) from the ETag.
  [[nodiscard]] std::shared_ptr<platform::URLRequest> requestForURL(const platform::URL& url,
                                                                    const std::optional<std::string>& ETag,
                                                                    const std::optional<std::string>& httpMethod,
                                                                    const std::shared_ptr<BNXServiceTicket>& ticket) const;
  // The request of an execution: the plain request plus Accept, Content-Type,
  // Cache-Control, Content-Length, the service's headers, then the extra
  // headers (later ones win). Without an ETag the body's "etag" member is used.
  [[nodiscard]] std::shared_ptr<platform::URLRequest> objectRequestForURL(
      const platform::URL& url, const std::shared_ptr<BNXObject>& object,
      const std::optional<std::string>& contentType, const std::optional<std::string>& contentLength,
      const std::optional<std::string>& ETag, const std::optional<std::string>& httpMethod,
      const std::optional<platform::Dictionary>& additionalHeaders,
      const std::shared_ptr<BNXServiceTicket>& ticket) const;
  // A ready unauthorized request for a query without body and upload
  // (BNXAssertionFailure otherwise).
  [[nodiscard]] std::shared_ptr<platform::URLRequest> requestForQuery(const BNXQuery& query) const;
  // root[/download/][upload path][service path]<expanded template>?<parameters>;
  // nullopt when the text is no URL or a path parameter is unsound (see
  // BNXServiceErrorPathParameterInvalid; `error`, when given, then says why).
  // A path parameter fills the path only: "/" stays a separator, "?" and "#"
  // go out escaped. Misconfiguration raises BNXAssertionFailure.
  [[nodiscard]] std::optional<platform::URL> URLFromQueryObject(const BNXQuery& query, bool usePartialPaths,
                                                                bool includeServiceURLQueryParams,
                                                                platform::ErrorRef* error = nullptr) const;
  // The same as text. With partial paths it is path-absolute ("/v1beta1/..."),
  // the request line of a batch part, which is no URL of its own here.
  [[nodiscard]] std::optional<std::string> URLTextFromQueryObject(const BNXQuery& query, bool usePartialPaths,
                                                                  bool includeServiceURLQueryParams,
                                                                  platform::ErrorRef* error = nullptr) const;
  // The text with the parameters appended ("?" or "&"), names in
  // case-insensitive order, escaped by the URI template expander.
  [[nodiscard]] static std::optional<platform::URL> URLWithString(const std::string& urlString,
                                                                  const std::optional<platform::Dictionary>& parameters);
  [[nodiscard]] static std::optional<std::string> URLTextWithString(
      const std::string& urlString, const std::optional<platform::Dictionary>& parameters);
  // A GET (no body, no upload) whose URL reaches 2048 characters, as a form
  // POST with "X-HTTP-Method-Override: GET"; else the request unchanged.
  [[nodiscard]] static std::shared_ptr<platform::URLRequest> requestByConvertingLongGET(
      const std::shared_ptr<platform::URLRequest>& request, bool hasUploadParameters);

  // ---- Execution
  // Executes a copy of the query (the caller's query is invalidated at
  // once) and returns its ticket; the completion runs once on the ticket's
  // callback queue with (ticket, object or none, error or none), never after
  // a cancel. Raises BNXAssertionFailure for a query executed before.
  std::shared_ptr<BNXServiceTicket> executeQuery(const std::shared_ptr<BNXQueryProtocol>& query,
                                                 BNXServiceCompletionHandler completionHandler);
  // The delegate form: when the execution completes, the target's operation
  // (a PKFSelectorTarget operation taking three objects: ticket, object,
  // error) is performed on the callback queue; the target is held until then.
  // A target that lacks the operation raises before anything is executed.
  std::shared_ptr<BNXServiceTicket> executeQuery(const std::shared_ptr<BNXQueryProtocol>& query,
                                                 const std::shared_ptr<platform::Object>& delegate,
                                                 const std::string& didFinishSelector);
  // Fetches a full resource URL into an object of the class.
  std::shared_ptr<BNXServiceTicket> fetchObjectWithURL(const platform::URL& url, const BNXClass* objectClass,
                                                       const std::shared_ptr<BNXServiceExecutionParameters>& parameters,
                                                       BNXServiceCompletionHandler completionHandler);
  // Executes a copy of the batch (a BNXBatchQuery; the caller's batch and
  // its queries are invalidated at once) as one multipart/mixed POST to
  // rootURLString + batchPath. Each query's own completion, then the batch's
  // completion (with a BNXBatchResult), run on the ticket's callback queue.
  // A batch without queries: nothing is sent, and the completion gets
  // BNXServiceErrorBatchEmpty (on the ticket answered). With a
  // ticket (next pages of a paged batch) the request runs on that ticket.
  // Raises BNXAssertionFailure for an empty or repeated request ID, a body
  // that cannot be written as JSON, or a batchPath that starts with "/".
  virtual std::shared_ptr<BNXServiceTicket> executeBatchQuery(const std::shared_ptr<BNXQueryProtocol>& batchQuery,
                                                              BNXServiceCompletionHandler completionHandler,
                                                              const std::shared_ptr<BNXServiceTicket>& ticket);
  // The JSON-body fetch: writes the body record's JSON, then the core fetch.
  std::shared_ptr<BNXServiceTicket> fetchObjectWithURL(
      const std::optional<platform::URL>& url, const BNXClass* objectClass, const std::shared_ptr<BNXObject>& body,
      const std::optional<std::string>& ETag, const std::optional<std::string>& httpMethod, bool mayAuthorize,
      BNXServiceCompletionHandler completionHandler, const std::shared_ptr<BNXQueryProtocol>& executingQuery,
      std::shared_ptr<BNXServiceTicket> ticket);
  // The core fetch: builds the request, makes and begins the fetcher (or the
  // simulation). Returns the ticket, or nullptr once it has called back.
  std::shared_ptr<BNXServiceTicket> fetchObjectWithURL(
      const std::optional<platform::URL>& url, const BNXClass* objectClass, const std::shared_ptr<BNXObject>& body,
      platform::BytesRef dataToPost, const std::optional<std::string>& ETag,
      const std::optional<std::string>& httpMethod, bool mayAuthorize, BNXServiceCompletionHandler completionHandler,
      const std::shared_ptr<BNXQueryProtocol>& executingQuery, std::shared_ptr<BNXServiceTicket> ticket);
  // Runs the ticket's upload progress callback on its callback queue unless cancelled.
  void invokeProgressCallbackForTicket(const std::shared_ptr<BNXServiceTicket>& ticket, std::uint64_t delivered,
                                       std::uint64_t total);

  // ---- Batch responses (parse queue; the readers keep no state)
  // True for a multipart/mixed media type (RFC 9110 §8.3, read up to the
  // first line break: names in any case, blanks around ";", parameters in
  // any order) whose "boundary" parameter, a token or a quoted string, holds
  // at least one character; that is the boundary.
  [[nodiscard]] static bool isContentTypeMultipart(const std::string& contentType, std::string* boundary);
  [[nodiscard]] static std::vector<std::shared_ptr<BNXBatchResponsePart>> responsePartsWithMIMEParts(
      const std::vector<std::shared_ptr<PKFMIMEDocumentPart>>& parts);
  // Content ID (without "<>" around it and a leading "response-"; the
  // "Content-ID" name in any case), status line, headers and
  // JSON object of one part, or the reason it cannot be read (parseError).
  [[nodiscard]] static std::shared_ptr<BNXBatchResponsePart> responsePartWithMIMEPart(const PKFMIMEDocumentPart& part);
  // Status -1 and text "???" unless the first line holds "<protocol> <code>[ <text>]".
  static void getResponseLineFromData(std::string_view data, std::int64_t* statusCode, std::string* statusString);
  // Successes, failures and headers by content ID; parts without one are
  // skipped. The class map gives each part's default record class.
  using BatchClassMap = std::map<std::string, const BNXClass*>;
  [[nodiscard]] static std::shared_ptr<BNXBatchResult> batchResultWithResponseParts(
      const std::vector<std::shared_ptr<BNXBatchResponsePart>>& parts, const BatchClassMap* batchClassMap,
      const std::shared_ptr<const BNXObjectClassResolver>& resolver);
  // On the ticket's callback queue (raises elsewhere): each query's
  // completion block, unless the ticket is cancelled right before it, with
  // its entry, its failure, the batch's error, or
  // BNXServiceErrorQueryResultMissing.
  void invokeBatchCompletionsWithTicket(const std::shared_ptr<BNXServiceTicket>& ticket,
                                        const std::shared_ptr<BNXBatchQuery>& batchQuery,
                                        const std::shared_ptr<BNXBatchResult>& batchResult,
                                        const platform::ErrorRef& error);

  // ---- Media uploads
  // The resumable upload fetcher of a query's upload parameters, made by the
  // fetcher service: a new upload whose start request is `request` (its
  // body, set by the caller, is the JSON metadata), or, with an upload
  // location, the continuation of an earlier one from its file URL. Chunk
  // size: serviceUploadChunkSize(), at least 50000. Raises
  // BNXAssertionFailure "Resume requires a file URL" and
  // "PKFSessionUploadFetcher needed" (a fetcher service that makes none).
  [[nodiscard]] std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request,
      const std::shared_ptr<BNXFetcherServiceAdapter>& fetcherService, const BNXUploadParameters& params) const;
  [[nodiscard]] static constexpr std::uint64_t minimumUploadChunkSize() { return 50000; }

  // ---- Simulated fetches (tests)
  void simulateFetchWithTicket(const std::shared_ptr<BNXServiceTicket>& ticket, const BNXServiceTestBlock& testBlock,
                               platform::BytesRef dataToPost, BNXServiceCompletionHandler completionHandler);
  // The bytes a simulation reports as sent: the body, plus the media of a
  // resumable upload (its data, file size or file handle length; a
  // single-request body already holds the media).
  [[nodiscard]] std::uint64_t simulatedUploadLengthForQuery(const std::shared_ptr<BNXQueryProtocol>& query,
                                                            const platform::BytesRef& dataToPost) const;
  // A service whose every execution is answered at once with the object and
  // the error; its root URL is on a reserved domain that never resolves.
  [[nodiscard]] static std::shared_ptr<BNXService> mockServiceWithFakedObject(std::shared_ptr<BNXObject> object,
                                                                              platform::ErrorRef error);
  // Waits, running the main run loop when called on the main thread, until
  // the ticket's callback group is empty and it has called back or been
  // cancelled; false (and a log line) when the timeout passes first.
  bool waitForTicket(const std::shared_ptr<BNXServiceTicket>& ticket, double timeoutSeconds);

 private:
  struct FetchResult;
  struct Settings;
  friend class BNXServiceParsing;

  [[nodiscard]] Settings settings() const;
  std::shared_ptr<BNXServiceTicket> failExecution(const std::shared_ptr<BNXQueryProtocol>& query,
                                                  std::shared_ptr<BNXServiceTicket> ticket,
                                                  platform::ErrorRef error,
                                                  BNXServiceCompletionHandler completionHandler);
  void fetchCompleted(const std::shared_ptr<BNXServiceTicket>& ticket,
                      const std::shared_ptr<BNXQueryProtocol>& executingQuery,
                      const std::shared_ptr<PKFSessionFetcher>& fetcher, platform::BytesRef data,
                      platform::ErrorRef error, const BNXClass* objectClass,
                      BNXServiceCompletionHandler completionHandler, std::shared_ptr<BNXObject> replayed);

  mutable std::mutex lock_;
  std::unique_ptr<Settings> settings_;
  const std::shared_ptr<platform::DispatchQueue> parseQueue_;
  const std::shared_ptr<platform::OperationQueue> fetcherDelegateQueue_;
};
