#pragma once
// One HTTP request, run once over a URL session, reported to one completion
// callback.
//
// A fetcher is made (create... factories or a fetcher service), configured
// before it begins, begun once, and then completes, fails to begin or is
// stopped. Retries (back-off, "Retry-After", one authorization refresh after
// a 401) run inside one fetch.
//
// Threads and locks:
// - One recursive lock per fetcher guards its state; every locked region
//   reports to the lock-discipline monitor. Client code, the service, the
//   authorizer and the session are never called with it held.
// - Settings are made on one thread before begin. A change while the fetch
//   runs is logged; request, request headers, authorizer and session delegate
//   queue then keep their old values, every other setting takes the new one.
// - Session events arrive on the session delegate queue (one at a time).
// - Every client callback runs on the callback queue (main queue unless set),
//   through the callback group, and is skipped when it comes to run after
//   stopFetching() or after the service's stop-all date; callbacks the session
//   waits for, and the resume bytes of a stopped download, run regardless.
// - Notifications are posted on the main thread with the fetcher as object.
// - The retry timer lives in the main run loop: retries need the main thread
//   to run its run loop.
//
// Ownership: a running fetch keeps itself alive (its session, its queued
// callbacks, its pending authorization and its retry timer hold it), so a
// caller may drop its reference after begin; stopFetching() ends that.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RecursiveLock.h"
#include "platform/error.h"
#include "platform/guarded.h"
#include "platform/foundation/url.h"
#include "platform/url_session/CachedURLResponse.h"
#include "platform/url_session/HTTPCookieStorage.h"
#include "platform/url_session/HTTPURLResponse.h"
#include "platform/url_session/URLAuthenticationChallenge.h"
#include "platform/url_session/URLCredential.h"
#include "platform/url_session/URLRequest.h"
#include "platform/url_session/URLSession.h"
#include "platform/url_session/URLSessionConfiguration.h"
#include "platform/url_session/URLSessionDelegate.h"
#include "platform/url_session/URLSessionTask.h"
#include "platform/value.h"
#include "session_fetcher/PKFFetcherAuthorizationProtocol.h"
#include "session_fetcher/PKFFetcherTimeSource.h"
#include "session_fetcher/PKFReadMonitorInputStream.h"
#include "session_fetcher/PKFSelectorTarget.h"
#include "session_fetcher/PKFSessionFetcherConstants.h"
#include "session_fetcher/PKFSessionFetcherServiceProtocol.h"

class PKFSessionCookieStorage;
struct PKFSessionFetcherLogSnapshot;

// Callback types. Each runs on the fetcher's callback queue.
using PKFSessionFetcherCompletionHandler = std::function<void(platform::BytesRef data, platform::ErrorRef error)>;
using PKFSessionFetcherConfigurationBlock =
    std::function<void(const std::shared_ptr<PKFSessionFetcher>& fetcher, platform::URLSessionConfiguration& config)>;
using PKFSessionFetcherDidReceiveResponseDispositionBlock =
    std::function<void(platform::URLSessionResponseDisposition disposition)>;
using PKFSessionFetcherDidReceiveResponseBlock =
    std::function<void(const std::shared_ptr<platform::URLResponse>& response,
                       PKFSessionFetcherDidReceiveResponseDispositionBlock dispositionBlock)>;
using PKFSessionFetcherChallengeDispositionBlock = platform::URLSessionDelegate::ChallengeHandler;
using PKFSessionFetcherChallengeBlock =
    std::function<void(const std::shared_ptr<PKFSessionFetcher>& fetcher,
                       const std::shared_ptr<platform::URLAuthenticationChallenge>& challenge,
                       PKFSessionFetcherChallengeDispositionBlock dispositionBlock)>;
using PKFSessionFetcherWillRedirectResponse = std::function<void(std::shared_ptr<platform::URLRequest> request)>;
using PKFSessionFetcherWillRedirectBlock =
    std::function<void(const std::shared_ptr<platform::HTTPURLResponse>& redirectResponse,
                       const std::shared_ptr<platform::URLRequest>& redirectRequest,
                       PKFSessionFetcherWillRedirectResponse response)>;
using PKFSessionFetcherAccumulateDataBlock = std::function<void(platform::BytesRef buffer)>;  // none: discard
using PKFSessionFetcherReceivedProgressBlock = std::function<void(std::int64_t bytesWritten, std::int64_t totalBytesWritten)>;
using PKFSessionFetcherDownloadProgressBlock = std::function<void(
    std::int64_t bytesWritten, std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite)>;
using PKFSessionFetcherSendProgressBlock =
    std::function<void(std::int64_t bytesSent, std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend)>;
using PKFSessionFetcherWillCacheURLResponseResponse =
    std::function<void(std::shared_ptr<platform::CachedURLResponse> cachedResponse)>;
using PKFSessionFetcherWillCacheURLResponseBlock =
    std::function<void(const std::shared_ptr<platform::CachedURLResponse>& proposedResponse,
                       PKFSessionFetcherWillCacheURLResponseResponse response)>;
using PKFSessionFetcherRetryResponse = std::function<void(bool shouldRetry)>;
using PKFSessionFetcherRetryBlock = std::function<void(bool suggestedWillRetry, platform::ErrorRef error,
                                                       PKFSessionFetcherRetryResponse response)>;
using PKFSessionFetcherBodyStreamProviderResponse = std::function<void(std::shared_ptr<platform::InputStream> stream)>;
using PKFSessionFetcherBodyStreamProvider = std::function<void(PKFSessionFetcherBodyStreamProviderResponse response)>;
using PKFSessionFetcherResumeDataBlock = std::function<void(platform::BytesRef resumeData)>;
// A test block answers a fetch without the network: it receives the fetcher
// and calls the response once with (response, data, error).
using PKFSessionFetcherTestResponse = std::function<void(std::shared_ptr<platform::URLResponse> response,
                                                         platform::BytesRef data, platform::ErrorRef error)>;
using PKFSessionFetcherTestBlock =
    std::function<void(const std::shared_ptr<PKFSessionFetcher>& fetcher, PKFSessionFetcherTestResponse response)>;
// One chunk of played-back response data: its bytes, the total so far, the expected total.
using PKFSessionFetcherTestChunkBlock =
    std::function<void(platform::BytesRef chunk, std::int64_t totalSoFar, std::int64_t expectedTotal)>;

// The body-bytes user info of an HTTP status error: "data" when the bytes are
// not empty, then "data_content_type" from the headers; none when empty.
[[nodiscard]] std::optional<platform::Dictionary> PKFErrorUserInfoForData(
    const platform::BytesRef& data, const std::optional<platform::HTTPHeaderFields>& responseHeaders);

class PKFSessionFetcher : public platform::Object,
                          public platform::URLSessionDelegate,
                          public PKFSelectorTarget,
                          public PKFReadMonitorInputStreamDelegate,
                          public std::enable_shared_from_this<PKFSessionFetcher> {
 public:
  // ---- Creation ----
  // The request is copied (none stays none); configuration: the one for a
  // session this fetcher creates, else made at begin.
  PKFSessionFetcher(const std::shared_ptr<const platform::URLRequest>& request,
                    std::shared_ptr<platform::URLSessionConfiguration> configuration);
  ~PKFSessionFetcher() override;
  PKFSessionFetcher(const PKFSessionFetcher&) = delete;
  PKFSessionFetcher& operator=(const PKFSessionFetcher&) = delete;

  [[nodiscard]] static std::shared_ptr<PKFSessionFetcher> fetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request);
  [[nodiscard]] static std::shared_ptr<PKFSessionFetcher> fetcherWithURL(const platform::URL& url);
  // None when the text is no URL.
  [[nodiscard]] static std::shared_ptr<PKFSessionFetcher> fetcherWithURLString(std::string_view urlString);
  [[nodiscard]] static std::shared_ptr<PKFSessionFetcher> fetcherWithDownloadResumeData(platform::Bytes resumeData);
  // The fetcher registered under the background-session identifier, else a
  // new one for an identifier of this package, else none.
  [[nodiscard]] static std::shared_ptr<PKFSessionFetcher> fetcherWithSessionIdentifier(
      const std::optional<std::string>& sessionIdentifier);
  // Fetchers cannot be copied: raises PKFUnrecognizedSelectorException.
  [[noreturn]] std::shared_ptr<PKFSessionFetcher> copy() const;

  // ---- Class-wide values ----
  // The host's transport-security setting, read once.
  [[nodiscard]] static bool appAllowsInsecureRequests();
  // The process-wide cookie jar, made on first use.
  [[nodiscard]] static std::shared_ptr<PKFSessionCookieStorage> staticCookieStorage();
  // The map from background-session identifiers to live fetchers (held
  // weakly, guarded by its own lock).
  [[nodiscard]] static std::shared_ptr<PKFSessionFetcher> fetcherForSessionIdentifier(const std::string& identifier);
  static void registerFetcherForSessionIdentifier(const std::string& identifier,
                                                  const std::shared_ptr<PKFSessionFetcher>& fetcher);
  // The scheme rule of redirects: never to a weaker scheme.
  [[nodiscard]] static std::optional<platform::URL> redirectURLWithOriginalRequestURL(
      const std::optional<platform::URL>& originalRequestURL, const std::optional<platform::URL>& redirectRequestURL);

  // ---- Begin and stop ----
  // Stores the completion and begins (may be delayed by the service, will
  // be authorized). The completion runs once at most, never after
  // stopFetching(); on an HTTP failure it gets the body and the status error.
  virtual void beginFetchWithCompletionHandler(PKFSessionFetcherCompletionHandler handler);
  // A target and the name of its operation taking (fetcher, data, error),
  // checked with PKFSessionFetcherAssertValidSelector (raises on mismatch).
  void beginFetchWithDelegate(const std::shared_ptr<platform::Object>& delegate, const std::string& didFinishSelector);
  [[nodiscard]] PKFSessionFetcherCompletionHandler completionHandlerWithTarget(
      const std::shared_ptr<platform::Object>& target, const std::string& didFinishSelector);
  virtual void beginFetchForRetry();
  // The core begin; runs outside the fetcher's lock.
  void beginFetchMayDelay(bool mayDelay, bool mayAuthorize);
  // Stop at the client's request; no client callback runs afterwards.
  virtual void stopFetching();
  // Stop; with shouldReleaseCallbacks also drop every callback and the authorizer.
  virtual void stopFetchReleasingCallbacks(bool shouldReleaseCallbacks);
  // Ends a fetch that failed to begin (none becomes code -1).
  void failToBeginFetchWithError(platform::ErrorRef error);
  // The authorizer's answer (also reachable through performSelector).
  void authorizerRequestFinishedWithError(const std::shared_ptr<PKFFetcherAuthorizationProtocol>& auth,
                                          const std::shared_ptr<platform::URLRequest>& request,
                                          platform::ErrorRef error);
  // Waits until the task, the completion and every queued callback are done;
  // runs the main run loop when called on the main thread (whatever the
  // callback queue), sleeps otherwise. False on time-out.
  virtual bool waitForCompletionWithTimeout(double timeoutSeconds);

  // ---- State ----
  [[nodiscard]] virtual bool isFetching();
  [[nodiscard]] bool userStoppedFetching();
  [[nodiscard]] std::shared_ptr<platform::URLResponse> response();
  [[nodiscard]] std::int64_t statusCode();
  [[nodiscard]] virtual std::optional<platform::HTTPHeaderFields> responseHeaders();
  [[nodiscard]] std::shared_ptr<platform::URLSessionTask> sessionTask();
  void setSessionTask(const std::shared_ptr<platform::URLSessionTask>& task);
  [[nodiscard]] std::shared_ptr<platform::URLSession> session();
  void setSession(std::shared_ptr<platform::URLSession> session);
  [[nodiscard]] bool canShareSession();
  [[nodiscard]] bool isUsingBackgroundSession();
  [[nodiscard]] std::optional<std::string> sessionIdentifier();
  [[nodiscard]] bool wasCreatedFromBackgroundSession() const;
  [[nodiscard]] std::optional<platform::Date> initialBeginFetchDate();
  [[nodiscard]] bool isUsingTestBlock();

  // ---- Background sessions (PKFSessionFetcherSessionIdentifier.cpp) ----
  // Makes this fetcher's background-session identifier (a new UUID) carrying
  // sessionUserInfo, then the given entries, then "_destURL"/"_bodyURL" of
  // the file URLs set (a later entry wins); begin then runs the fetch in a
  // background session under it. Made before begin; a second call logs and
  // replaces the first identifier. Any thread.
  std::string createSessionIdentifierWithMetadata(const std::optional<platform::Dictionary>& metadata);
  // Adopts an existing identifier (a fetcher re-created for a background
  // session): background session on, no shared session, and the file URLs
  // of its metadata (file URLs only). Misuse is logged and goes on.
  void setSessionIdentifier(const std::optional<std::string>& identifier);
  // The client's metadata: what was set, else the identifier's entries that
  // do not begin with "_" (kept once read); none when there are none.
  [[nodiscard]] std::optional<platform::Dictionary> sessionUserInfo();
  // Only reaches an identifier created afterwards ("Too late to assign
  // userInfo" is logged once one exists; the value is stored all the same).
  void setSessionUserInfo(std::optional<platform::Dictionary> userInfo);
  // The whole metadata of the identifier; none without an identifier, for
  // an identifier without metadata, or when its JSON does not parse.
  [[nodiscard]] std::optional<platform::Dictionary> sessionIdentifierMetadata();
  // The defaults object holding the list of background sessions in progress.
  [[nodiscard]] static std::shared_ptr<platform::UserDefaults> fetcherUserDefaults();
  // The listed identifiers whose fetchers live in this process; none when none.
  [[nodiscard]] static std::optional<std::vector<std::string>> activePersistedBackgroundSessions();
  // One fetcher per listed identifier, re-created and begun where needed
  // (see PKFSessionFetcherBackgroundSessions.h; the start-up entry is
  // PKFSessionFetcherRestoreBackgroundSessions).
  [[nodiscard]] static std::vector<std::shared_ptr<PKFSessionFetcher>> fetchersForBackgroundSessions();
  [[nodiscard]] std::string description() const;
  // The class name shown in descriptions and logs.
  [[nodiscard]] virtual std::string className() const { return "PKFSessionFetcher"; }

  // ---- Settings: each is made before begin; a default is noted where it is not none/false/0 ----
  // A snapshot copy of the request.
  [[nodiscard]] std::shared_ptr<const platform::URLRequest> request();
  void setRequest(const std::shared_ptr<const platform::URLRequest>& request);  // refused while fetching
  void setRequestValue(std::optional<std::string> value, std::string_view field);  // refused while fetching
  [[nodiscard]] std::shared_ptr<platform::URLSessionConfiguration> configuration();
  void setConfiguration(std::shared_ptr<platform::URLSessionConfiguration> configuration);
  void setConfigurationBlock(PKFSessionFetcherConfigurationBlock block);
  [[nodiscard]] PKFSessionFetcherConfigurationBlock configurationBlock();
  [[nodiscard]] std::string taskDescription();
  void setTaskDescription(std::string description);
  [[nodiscard]] float taskPriority() const { return taskPriority_; }
  void setTaskPriority(float priority) { taskPriority_ = priority; }
  [[nodiscard]] virtual bool useBackgroundSession();
  virtual void setUseBackgroundSession(bool use);
  [[nodiscard]] virtual bool canFetchWithBackgroundSession() { return true; }
  [[nodiscard]] bool useUploadTask();
  void setUseUploadTask(bool use);
  [[nodiscard]] std::optional<std::vector<std::string>> allowedInsecureSchemes();
  void setAllowedInsecureSchemes(std::optional<std::vector<std::string>> schemes);
  [[nodiscard]] bool allowLocalhostRequest() const { return allowLocalhostRequest_; }
  void setAllowLocalhostRequest(bool allow) { allowLocalhostRequest_ = allow; }
  [[nodiscard]] bool allowInvalidServerCertificates() const { return allowInvalidServerCertificates_; }
  void setAllowInvalidServerCertificates(bool allow) { allowInvalidServerCertificates_ = allow; }
  [[nodiscard]] std::shared_ptr<platform::HTTPCookieStorage> cookieStorage();
  void setCookieStorage(std::shared_ptr<platform::HTTPCookieStorage> storage);
  // 0 unset (the process-wide jar at begin), 1 unchanged, 2 the platform's
  // shared storage, 3 a new jar of this fetcher; others log and unset.
  void setCookieStorageMethod(long method);
  [[nodiscard]] std::shared_ptr<platform::URLCredential> credential();
  void setCredential(std::shared_ptr<platform::URLCredential> credential);
  [[nodiscard]] std::shared_ptr<platform::URLCredential> proxyCredential();
  void setProxyCredential(std::shared_ptr<platform::URLCredential> credential);
  [[nodiscard]] platform::BytesRef bodyData();
  void setBodyData(platform::BytesRef body);
  [[nodiscard]] std::optional<platform::URL> bodyFileURL();
  void setBodyFileURL(std::optional<platform::URL> url);
  // -1 until known: then from bodyData, else from the body file's size.
  [[nodiscard]] std::int64_t bodyLength();
  void setBodyStreamProvider(PKFSessionFetcherBodyStreamProvider provider);
  [[nodiscard]] std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer();
  void setAuthorizer(std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer);
  [[nodiscard]] std::shared_ptr<PKFSessionFetcherServiceProtocol> service();
  void setService(std::shared_ptr<PKFSessionFetcherServiceProtocol> service);
  [[nodiscard]] std::optional<std::string> serviceHost();
  void setServiceHost(std::optional<std::string> host);
  [[nodiscard]] std::int64_t servicePriority();
  void setServicePriority(std::int64_t priority);
  // Set before the fetch begins: a fetcher with a response block does not
  // share its service's session (its answer must hold the transfer).
  void setDidReceiveResponseBlock(PKFSessionFetcherDidReceiveResponseBlock block);
  void setChallengeBlock(PKFSessionFetcherChallengeBlock block);
  void setWillRedirectBlock(PKFSessionFetcherWillRedirectBlock block);
  void setSendProgressBlock(PKFSessionFetcherSendProgressBlock block);
  [[nodiscard]] PKFSessionFetcherSendProgressBlock sendProgressBlock();
  void setAccumulateDataBlock(PKFSessionFetcherAccumulateDataBlock block);
  void setReceivedProgressBlock(PKFSessionFetcherReceivedProgressBlock block);
  void setDownloadProgressBlock(PKFSessionFetcherDownloadProgressBlock block);
  void setWillCacheURLResponseBlock(PKFSessionFetcherWillCacheURLResponseBlock block);
  [[nodiscard]] bool isRetryEnabled();
  // On from off: new random minimum, maximum unset, factor 2, last interval 0.
  void setRetryEnabled(bool enabled);
  void setRetryBlock(PKFSessionFetcherRetryBlock block);
  [[nodiscard]] PKFSessionFetcherRetryBlock retryBlock();
  [[nodiscard]] double maxRetryInterval();
  void setMaxRetryInterval(double seconds);  // 0 or less: unset (-1)
  [[nodiscard]] double minRetryInterval();
  void setMinRetryInterval(double seconds);  // 0 or less: a new random value in [1, 2)
  [[nodiscard]] double retryFactor() const { return retryFactor_; }
  void setRetryFactor(double factor) { retryFactor_ = factor; }
  [[nodiscard]] std::uint64_t retryCount();
  [[nodiscard]] double nextRetryInterval();
  [[nodiscard]] std::shared_ptr<PKFFetcherTimer> retryTimer();
  virtual void setCompletionHandler(PKFSessionFetcherCompletionHandler handler);
  [[nodiscard]] PKFSessionFetcherCompletionHandler completionHandler();
  void setResumeDataBlock(PKFSessionFetcherResumeDataBlock block);
  [[nodiscard]] platform::BytesRef downloadResumeData();
  void setDownloadResumeData(platform::BytesRef data);
  // A snapshot of the body received so far (none before the first bytes).
  [[nodiscard]] platform::BytesRef downloadedData();
  void setDownloadedData(platform::BytesRef data);
  [[nodiscard]] std::int64_t downloadedLength();
  [[nodiscard]] std::optional<platform::URL> destinationFileURL();
  void setDestinationFileURL(std::optional<platform::URL> url);
  [[nodiscard]] platform::Value userData();
  void setUserData(platform::Value data);
  // A snapshot of the properties (none until the first value).
  [[nodiscard]] std::optional<platform::Dictionary> properties();
  void setProperties(std::optional<platform::Dictionary> properties);
  void setProperty(std::string_view key, platform::Value value);  // absent removes
  [[nodiscard]] platform::Value propertyForKey(std::string_view key);
  void addPropertiesFromDictionary(const platform::Dictionary& dictionary);
  [[nodiscard]] std::optional<std::string> comment();
  void setComment(std::optional<std::string> comment);
  [[nodiscard]] std::optional<std::string> log();
  void setLog(std::optional<std::string> log);
  [[nodiscard]] std::shared_ptr<platform::DispatchQueue> callbackQueue();
  void setCallbackQueue(std::shared_ptr<platform::DispatchQueue> queue);  // none: the main queue
  [[nodiscard]] std::shared_ptr<platform::OperationQueue> sessionDelegateQueue();
  // None: the main operation queue. It must run one operation at a time.
  void setSessionDelegateQueue(std::shared_ptr<platform::OperationQueue> queue);
  void setTestBlock(PKFSessionFetcherTestBlock block);
  [[nodiscard]] PKFSessionFetcherTestBlock testBlock();
  [[nodiscard]] std::uint64_t testBlockAccumulateDataChunkCount() const { return testBlockAccumulateDataChunkCount_; }
  void setTestBlockAccumulateDataChunkCount(std::uint64_t count) { testBlockAccumulateDataChunkCount_ = count; }
  // The process-wide test block for fetchers without one of their own, taken
  // at each begin; none clears it. Any thread. Nothing in production sets it.
  static void setGlobalTestBlock(PKFSessionFetcherTestBlock block);
  [[nodiscard]] static PKFSessionFetcherTestBlock globalTestBlock();
  [[nodiscard]] std::optional<platform::URL> redirectedFromURL();
  [[nodiscard]] bool deferResponseBodyLogging();
  // Switching it back to false lets request logging write the held-back entry.
  void setDeferResponseBodyLogging(bool defer);
  [[nodiscard]] bool hasLoggedError() const { return hasLoggedError_; }
  // The clock and timers of the retry machinery (tests inject their own).
  void setTimeSource(std::shared_ptr<PKFFetcherTimeSource> source);
  [[nodiscard]] std::shared_ptr<PKFFetcherTimeSource> timeSource();

  // ---- Request logging (off unless switched on) ----
  // When on, every fetch leaves a text record in `log`, a "fetch_N.txt" file
  // and an entry in the run's HTML index; secrets in headers, bodies and
  // URLs are cut, index texts escaped, files made 0600 in 0700 folders.
  // Process-wide settings, made before fetches start; a path or text set to
  // none is computed again on its next read.
  static void setLoggingEnabled(bool enabled);
  [[nodiscard]] static bool isLoggingEnabled();
  static void setLoggingToFileEnabled(bool enabled);  // default on
  [[nodiscard]] static bool isLoggingToFileEnabled();
  // Default: the desktop folder + "PKFHTTPDebugLogs", created on first read.
  static void setLoggingDirectory(std::optional<std::string> path);
  [[nodiscard]] static std::optional<std::string> loggingDirectory();
  // Default: the logging folder + prefix + date stamp (+ "_2".."_19" when
  // taken), created on first read when logging to file.
  static void setLogDirectoryForCurrentRun(std::optional<std::string> path);
  [[nodiscard]] static std::optional<std::string> logDirectoryForCurrentRun();
  static void setLoggingProcessName(std::optional<std::string> name);
  [[nodiscard]] static std::string loggingProcessName();
  static void setLoggingDateStamp(std::optional<std::string> stamp);
  [[nodiscard]] static std::string loggingDateStamp();
  // Process name + "_log_", fixed at its first read.
  [[nodiscard]] static std::string processNameLogPrefix();
  [[nodiscard]] static std::string symlinkNameSuffix();
  [[nodiscard]] static std::string htmlFileName();
  // Removes this log's run folders and links older than the date (never the current run).
  static void deleteLogDirectoriesOlderThanDate(platform::Date date);
  // "  name: value\n" per header, sorted by name, secrets cut.
  [[nodiscard]] static std::string headersStringForDictionary(const platform::HTTPHeaderFields& headers);
  // The text after the first `start` up to the next `end` (or the end) becomes "_snip_".
  [[nodiscard]] static std::optional<std::string> snipSubstringOfString(const std::optional<std::string>& text,
                                                                        std::string_view start, std::string_view end);
  // Shown once in place of the next record's body text (secrets still cut).
  [[nodiscard]] std::optional<std::string> logRequestBody();
  void setLogRequestBody(std::optional<std::string> body);
  [[nodiscard]] std::optional<std::string> logResponseBody();
  void setLogResponseBody(std::optional<std::string> body);
  void setRedirectedFromURL(std::optional<platform::URL> url);
  // The bytes read so far from a monitored request-body stream (a snapshot).
  [[nodiscard]] platform::BytesRef loggedStreamData();
  void appendLoggedStreamData(const std::uint8_t* bytes, std::size_t length);
  void clearLoggedStreamData();
  // With logging on: the stream inside a read monitor reporting to this
  // fetcher (loggedStreamData cleared); otherwise the stream itself.
  [[nodiscard]] std::shared_ptr<platform::InputStream> loggedInputStreamForInputStream(
      std::shared_ptr<platform::InputStream> stream);
  // With logging on: a provider whose streams go through the read monitor.
  [[nodiscard]] PKFSessionFetcherBodyStreamProvider loggedStreamProviderForStreamProvider(
      PKFSessionFetcherBodyStreamProvider provider);
  // The read monitor's report (on the thread that wrapped the stream).
  void inputStreamReadIntoBuffer(const std::shared_ptr<PKFReadMonitorInputStream>& stream, const std::uint8_t* buffer,
                                 std::int64_t length) override;
  // Body texts of the record: JSON pretty-printed, XML formatted, UTF-8 as
  // it is; a parsed JSON body is handed out in `json` (secrets cut).
  [[nodiscard]] std::optional<std::string> formattedStringFromData(const platform::BytesRef& data,
                                                                   const std::optional<std::string>& contentType,
                                                                   platform::Value* json);
  // A request body: formatted text, else multipart parts, else "<<N bytes>>".
  [[nodiscard]] std::optional<std::string> stringFromStreamData(const platform::BytesRef& data,
                                                                const std::optional<std::string>& contentType);

  // ---- Callback dispatch (client code runs on the callback queue) ----
  // Skipped after a stop.
  void invokeOnCallbackQueueUnlessStopped(platform::Work block) PK_REQUIRES(lock_);
  // Queues a send or download progress report with the block set now, if
  // any.
  template <typename Block>
  void queueProgressReport(platform::Guarded<Block> PKFSessionFetcher::*block, std::int64_t step, std::int64_t total,
                           std::int64_t expected) PK_REQUIRES(lock_);
  // A call without the lock is also logged by the lock monitor.
  void invokeOnCallbackQueueAfterUserStopped(bool afterStopped, platform::Work block) PK_REQUIRES(lock_);
  void invokeOnCallbackUnsynchronizedQueueAfterUserStopped(bool afterStopped, platform::Work block);
  void invokeOnCallbackQueue(const std::shared_ptr<platform::DispatchQueue>& queue, bool afterStopped,
                             platform::Work block);
  // Runs the completion with (data, error) unless stopped, then posts the
  // completion notification.
  void invokeFetchCallbacksOnCallbackQueueWithData(platform::BytesRef data, platform::ErrorRef error);
  void releaseCallbacks();
  void postNotificationOnMainThreadWithName(const std::string& name, platform::Value userInfo, bool requireAsync);

  // ---- Test-block playback (PKFSessionFetcherTestBlock.cpp) ----
  // Plays an answer back as a transfer's events, then finishes the fetch on
  // the session delegate queue. Called without the fetcher's lock.
  void simulateDataCallbacksForTestBlockWithBodyData(platform::BytesRef bodyData,
                                                     std::shared_ptr<platform::URLResponse> response,
                                                     platform::BytesRef responseData, platform::ErrorRef error);
  // Caller holds the fetcher's lock: reports in three steps (length / 3 + 1),
  // each queued unless stopped.
  void simulateByteTransferReportWithDataLength(std::int64_t length, PKFSessionFetcherSendProgressBlock block)
      PK_REQUIRES(lock_);
  // Caller holds the fetcher's lock: the data in testBlockAccumulateDataChunkCount
  // chunks (at least one), each queued unless stopped.
  void simulateByteTransferWithData(const platform::BytesRef& data, PKFSessionFetcherTestChunkBlock block)
      PK_REQUIRES(lock_);

  // ---- Completion and retry ----
  void finishWithError(platform::ErrorRef error, bool shouldRetry);
  void shouldRetryNowForStatus(std::int64_t status, platform::ErrorRef error, bool forceAssumeRetry,
                               PKFSessionFetcherRetryResponse response);
  [[nodiscard]] static bool isRetryError(const platform::ErrorRef& error);
  // The statuses a fetch reports as success: 2xx, or none (not HTTP).
  [[nodiscard]] static bool isSuccessStatus(std::int64_t status) { return status >= 0 && status < 300; }
  [[nodiscard]] virtual bool shouldReleaseCallbacksUponCompletion() { return true; }
  void beginRetryTimer();
  void destroyRetryTimer();
  void retryFetch();

  // ---- Session events ----
  void didBecomeInvalidWithError(const std::shared_ptr<platform::URLSession>& session,
                                 const platform::ErrorRef& error) override;
  void willPerformHTTPRedirection(const std::shared_ptr<platform::URLSession>& session,
                                  const std::shared_ptr<platform::URLSessionTask>& task,
                                  const std::shared_ptr<platform::HTTPURLResponse>& response,
                                  const std::shared_ptr<platform::URLRequest>& request,
                                  RedirectHandler completionHandler) override;
  void didReceiveChallenge(const std::shared_ptr<platform::URLSession>& session,
                           const std::shared_ptr<platform::URLSessionTask>& task,
                           const std::shared_ptr<platform::URLAuthenticationChallenge>& challenge,
                           ChallengeHandler completionHandler) override;
  void needNewBodyStream(const std::shared_ptr<platform::URLSession>& session,
                         const std::shared_ptr<platform::URLSessionTask>& task,
                         BodyStreamHandler completionHandler) override;
  void didSendBodyData(const std::shared_ptr<platform::URLSession>& session,
                       const std::shared_ptr<platform::URLSessionTask>& task, std::int64_t bytesSent,
                       std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) override;
  void didCompleteWithError(const std::shared_ptr<platform::URLSession>& session,
                            const std::shared_ptr<platform::URLSessionTask>& task,
                            const platform::ErrorRef& error) override;
  void didReceiveResponse(const std::shared_ptr<platform::URLSession>& session,
                          const std::shared_ptr<platform::URLSessionDataTask>& dataTask,
                          const std::shared_ptr<platform::URLResponse>& response,
                          ResponseHandler completionHandler) override;
  void didBecomeDownloadTask(const std::shared_ptr<platform::URLSession>& session,
                             const std::shared_ptr<platform::URLSessionDataTask>& dataTask,
                             const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask) override;
  void didReceiveData(const std::shared_ptr<platform::URLSession>& session,
                      const std::shared_ptr<platform::URLSessionDataTask>& dataTask,
                      const platform::BytesRef& data) override;
  void willCacheResponse(const std::shared_ptr<platform::URLSession>& session,
                         const std::shared_ptr<platform::URLSessionDataTask>& dataTask,
                         const std::shared_ptr<platform::CachedURLResponse>& proposedResponse,
                         CacheHandler completionHandler) override;
  void didFinishDownloadingToURL(const std::shared_ptr<platform::URLSession>& session,
                                 const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask,
                                 const platform::URL& location) override;
  void didWriteData(const std::shared_ptr<platform::URLSession>& session,
                    const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask, std::int64_t bytesWritten,
                    std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) override;
  void didResumeAtOffset(const std::shared_ptr<platform::URLSession>& session,
                         const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask,
                         std::int64_t fileOffset, std::int64_t expectedTotalBytes) override;
  // The default answer to a challenge (no challengeBlock).
  void respondToChallenge(const std::shared_ptr<platform::URLAuthenticationChallenge>& challenge,
                          ChallengeHandler completionHandler);
  // Evaluates the trust on a global queue under the class-wide lock, then
  // calls back there with (trust, allow). Subclasses may replace it.
  virtual void evaluateServerTrust(const std::shared_ptr<platform::ServerTrust>& trust,
                                   const std::shared_ptr<const platform::URLRequest>& request,
                                   std::function<void(std::shared_ptr<platform::ServerTrust>, bool)> handler);

  // ---- PKFSelectorTarget ----
  [[nodiscard]] std::string selectorTargetClassName() const override { return className(); }
  [[nodiscard]] std::optional<std::vector<std::string>> argumentTypesForSelector(
      std::string_view selector) const override;
  void performSelector(std::string_view selector, const std::vector<platform::Value>& arguments) override;

 protected:
  // ---- Hooks for subclasses and later layers ----
  // Answers the attempt from the test block (PKFSessionFetcherTestBlock.cpp).
  virtual void simulateFetchForTestBlock();
  // Request logging: writes the fetch's record when logging is on. Called
  // without the fetcher's lock, on the thread that logs.
  virtual void logFetchWithError(const platform::ErrorRef& error);
  // The list of background sessions in progress: listed when the attempt's
  // task starts, unlisted when the fetch ends. Called without the lock.
  virtual void addPersistedBackgroundSessionToDefaults();
  virtual void removePersistedBackgroundSessionFromDefaults();
  // The request object itself, for subclasses (no late-change test).
  [[nodiscard]] std::shared_ptr<platform::URLRequest> mutableRequestForTesting() {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::mutableRequestForTesting");
    return request_;
  }
  void updateMutableRequest(std::shared_ptr<platform::URLRequest> request);
  void updateRequestValue(std::optional<std::string> value, std::string_view field);
  // Unlocked readers; each expects the fetcher's lock to be held.
  [[nodiscard]] virtual std::int64_t statusCodeUnsynchronized() PK_REQUIRES(lock_);
  [[nodiscard]] std::shared_ptr<platform::URLResponse> responseUnsynchronized() PK_REQUIRES(lock_);
  [[nodiscard]] std::optional<platform::HTTPHeaderFields> responseHeadersUnsynchronized() PK_REQUIRES(lock_);
  [[nodiscard]] bool isFetchingUnsynchronized() PK_REQUIRES(lock_);
  [[nodiscard]] bool isRetryEnabledUnsynchronized() PK_REQUIRES(lock_);
  [[nodiscard]] double nextRetryIntervalUnsynchronized() PK_REQUIRES(lock_);
  [[nodiscard]] bool hasRetryAfterInterval() PK_REQUIRES(lock_);
  [[nodiscard]] double retryAfterInterval() PK_REQUIRES(lock_);
  void invokeOnCallbackQueueAfterUserStoppedChecked(bool afterStopped, platform::Work block, const char* caller)
      PK_REQUIRES(lock_);
  void logNowWithError(const platform::ErrorRef& error);
  // What a request-log record shows of this fetch, read once (one hold of
  // the lock); also takes the one-shot response text and the redirect mark.
  [[nodiscard]] PKFSessionFetcherLogSnapshot logSnapshot();
  // The fetcher's lock, for subclasses.
  platform::RecursiveLock& fetcherLock() const PK_RETURN_CAPABILITY(lock_) { return lock_; }

 private:
  // The steps of beginFetchMayDelay, in order, over one BeginState (read
  // once, under one hold). A step answering false has ended this begin. Each
  // step writes back in its own hold, before the call out that reads what it
  // wrote (service, configuration block, authorizer) and where a stop landing
  // meanwhile looks for it.
  struct BeginState;
  [[nodiscard]] bool readBeginState(BeginState& state);
  [[nodiscard]] bool failIfNotBeginnable(BeginState& state);
  void chooseSession(BeginState& state);
  void createSession(BeginState& state);
  void reattachBackgroundSession(BeginState& state);
  [[nodiscard]] bool gateByService(BeginState& state);
  void prepareBody(BeginState& state);
  [[nodiscard]] bool authorizeIfNeeded(BeginState& state);
  [[nodiscard]] bool makeTask(BeginState& state);
  void startTask(BeginState& state);
  void authorizeRequest();
  // A stop came while the attempt was being begun: its own session goes.
  void abandonUnstartedSession();
  void sendStopNotificationIfNeeded();
  void setSessionTaskUnsynchronized(const std::shared_ptr<platform::URLSessionTask>& task) PK_REQUIRES(lock_);
  void forgetSessionIdentifierForFetcher() PK_REQUIRES(lock_);
  // Empties the body kept so far, as a new response begins.
  void resetDownloadedDataForResponse(platform::URLSessionResponseDisposition disposition);
  void retryTimerFired();
  // Each expects the fetcher's lock to be held.
  [[nodiscard]] std::optional<platform::Dictionary> sessionIdentifierMetadataUnsynchronized() PK_REQUIRES(lock_);
  void restoreDefaultStateForSessionIdentifierMetadata() PK_REQUIRES(lock_);
  [[nodiscard]] platform::ErrorRef errorWithFailingURL(std::int64_t code) const;
  [[nodiscard]] bool passesInsecureSchemeCheck(const platform::URL& url);
  // Whether a request to `url` may be authorized: it goes to the fetch's own
  // origin. Caller holds the fetcher's lock.
  [[nodiscard]] bool mayAuthorizeURLUnsynchronized(const std::optional<platform::URL>& url) PK_REQUIRES(lock_);
  [[nodiscard]] platform::ErrorRef statusErrorUnsynchronized(std::int64_t status) PK_REQUIRES(lock_);
  [[nodiscard]] platform::Date now();

  mutable platform::RecursiveLock lock_;

  // ---- State ----
  std::shared_ptr<platform::URLRequest> request_ PK_GUARDED_BY(lock_);
  bool shouldInvalidateSession_ PK_GUARDED_BY(lock_) = false;
  std::shared_ptr<platform::URLSession> sessionNeedingInvalidation_ PK_GUARDED_BY(lock_);
  std::shared_ptr<platform::URLResponse> response_ PK_GUARDED_BY(lock_);
  std::optional<std::string> sessionIdentifier_ PK_GUARDED_BY(lock_);
  std::optional<std::string> sessionIdentifierUUID_ PK_GUARDED_BY(lock_);
  bool didCreateSessionIdentifier_ PK_GUARDED_BY(lock_) = false;
  std::optional<platform::Dictionary> sessionUserInfo_ PK_GUARDED_BY(lock_);
  platform::ErrorRef downloadFinishedError_ PK_GUARDED_BY(lock_);
  platform::BytesRef downloadTaskErrorData_ PK_GUARDED_BY(lock_);
  bool stopNotificationNeeded_ PK_GUARDED_BY(lock_) = false;
  bool usingTestBlock_ PK_GUARDED_BY(lock_) = false;
  const std::shared_ptr<platform::DispatchGroup> callbackGroup_;
  bool hasStoppedFetching_ PK_GUARDED_BY(lock_) = false;
  bool userStoppedFetching_ PK_GUARDED_BY(lock_) = false;
  // While the service decides on admission, a stop leaves telling the service
  // to the admitting thread, so the place it takes is freed exactly once.
  bool admitting_ PK_GUARDED_BY(lock_) = false;
  bool stoppedDuringAdmission_ PK_GUARDED_BY(lock_) = false;
  bool retryEnabled_ PK_GUARDED_BY(lock_) = false;
  std::shared_ptr<PKFFetcherTimer> retryTimer_ PK_GUARDED_BY(lock_);
  std::uint64_t retryCount_ PK_GUARDED_BY(lock_) = 0;
  double lastRetryInterval_ PK_GUARDED_BY(lock_) = 0;
  std::atomic<bool> hasAttemptedAuthRefresh_{false};
  std::optional<platform::Date> initialRequestDate_ PK_GUARDED_BY(lock_);
  // The URL of the request as first begun: the only origin the authorizer's
  // credential may go to, also on retries of a redirected request.
  std::optional<platform::URL> originURL_ PK_GUARDED_BY(lock_);
  // The request handed to the authorizer, and the self-reference that keeps
  // the fetch alive until the authorizer answers or the fetch stops.
  std::shared_ptr<platform::URLRequest> authorizationRequest_ PK_GUARDED_BY(lock_);
  std::shared_ptr<PKFSessionFetcher> selfDuringAuthorization_ PK_GUARDED_BY(lock_);
  bool wasCreatedFromBackgroundSession_ PK_GUARDED_BY(lock_) = false;

  // ---- Settings ----
  // A Guarded setting is read and written whole on its own, without the
  // fetcher's lock; "plain" marks those under no lock.
  std::shared_ptr<platform::Bytes> downloadedData_ PK_GUARDED_BY(lock_);
  platform::Guarded<platform::BytesRef> downloadResumeData_;
  bool usingBackgroundSession_ PK_GUARDED_BY(lock_) = false;
  platform::Guarded<std::shared_ptr<platform::URLSessionConfiguration>> configuration_;
  platform::Guarded<PKFSessionFetcherConfigurationBlock> configurationBlock_;
  std::shared_ptr<platform::URLSession> session_ PK_GUARDED_BY(lock_);
  std::shared_ptr<platform::URLSessionTask> sessionTask_ PK_GUARDED_BY(lock_);
  platform::Guarded<std::string> taskDescription_;
  float taskPriority_ = -1.0f;                                        // plain
  bool useBackgroundSession_ PK_GUARDED_BY(lock_) = false;
  bool useUploadTask_ PK_GUARDED_BY(lock_) = false;
  bool canShareSession_ PK_GUARDED_BY(lock_) = false;
  platform::Guarded<std::optional<std::vector<std::string>>> allowedInsecureSchemes_;
  bool allowLocalhostRequest_ = false;                                // plain
  bool allowInvalidServerCertificates_ = false;                       // plain
  platform::Guarded<std::shared_ptr<platform::HTTPCookieStorage>> cookieStorage_;
  platform::Guarded<std::shared_ptr<platform::URLCredential>> credential_;
  platform::Guarded<std::shared_ptr<platform::URLCredential>> proxyCredential_;
  platform::Guarded<platform::BytesRef> bodyData_;
  std::optional<platform::URL> bodyFileURL_ PK_GUARDED_BY(lock_);
  std::int64_t bodyLength_ PK_GUARDED_BY(lock_) = -1;
  PKFSessionFetcherBodyStreamProvider bodyStreamProvider_ PK_GUARDED_BY(lock_);
  std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer_ PK_GUARDED_BY(lock_);
  platform::Guarded<std::shared_ptr<PKFSessionFetcherServiceProtocol>> service_;
  platform::Guarded<std::optional<std::string>> serviceHost_;
  std::int64_t servicePriority_ PK_GUARDED_BY(lock_) = 0;
  platform::Guarded<PKFSessionFetcherDidReceiveResponseBlock> didReceiveResponseBlock_;
  platform::Guarded<PKFSessionFetcherChallengeBlock> challengeBlock_;
  platform::Guarded<PKFSessionFetcherWillRedirectBlock> willRedirectBlock_;
  platform::Guarded<PKFSessionFetcherSendProgressBlock> sendProgressBlock_;
  platform::Guarded<PKFSessionFetcherAccumulateDataBlock> accumulateDataBlock_;
  platform::Guarded<PKFSessionFetcherReceivedProgressBlock> receivedProgressBlock_;
  platform::Guarded<PKFSessionFetcherDownloadProgressBlock> downloadProgressBlock_;
  platform::Guarded<PKFSessionFetcherWillCacheURLResponseBlock> willCacheURLResponseBlock_;
  platform::Guarded<PKFSessionFetcherRetryBlock> retryBlock_;
  double maxRetryInterval_ PK_GUARDED_BY(lock_) = -1.0;
  double minRetryInterval_ PK_GUARDED_BY(lock_);
  double retryFactor_ = 0.0;                // plain
  platform::Guarded<PKFSessionFetcherCompletionHandler> completionHandler_;
  platform::Guarded<PKFSessionFetcherResumeDataBlock> resumeDataBlock_;
  std::int64_t downloadedLength_ PK_GUARDED_BY(lock_) = 0;
  std::optional<platform::URL> destinationFileURL_ PK_GUARDED_BY(lock_);
  platform::Guarded<std::optional<platform::Date>> initialBeginFetchDate_;
  platform::Guarded<platform::Value> userData_;
  platform::Guarded<std::optional<platform::Dictionary>> properties_;
  platform::Guarded<std::optional<std::string>> comment_;
  platform::Guarded<std::optional<std::string>> log_;
  std::shared_ptr<platform::DispatchQueue> callbackQueue_ PK_GUARDED_BY(lock_);
  std::shared_ptr<platform::OperationQueue> sessionDelegateQueue_ PK_GUARDED_BY(lock_);
  platform::Guarded<PKFSessionFetcherTestBlock> testBlock_;
  std::uint64_t testBlockAccumulateDataChunkCount_ = 1;            // plain
  platform::Guarded<std::optional<platform::URL>> redirectedFromURL_;
  platform::Guarded<std::shared_ptr<PKFFetcherTimeSource>> timeSource_;
  bool deferResponseBodyLogging_ PK_GUARDED_BY(lock_) = false;
  platform::Guarded<std::optional<std::string>> logRequestBody_;
  platform::Guarded<std::optional<std::string>> logResponseBody_;
  // Grown where the read monitor reports, read where the record is written.
  platform::Guarded<std::shared_ptr<platform::Bytes>> loggedStreamData_;
  std::atomic<bool> hasLoggedError_{false};
};
