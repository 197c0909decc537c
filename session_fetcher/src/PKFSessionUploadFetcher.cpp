// The upload fetcher: creation, the start request, pause, resume, stop and
// cancel, the final callback and waiting.

#include "session_fetcher/PKFSessionUploadFetcher.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "PKFSessionFetcherLogRedaction.h"
#include "PKFSessionUploadHeaders.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log.h"
#include "session_fetcher/PKFFetcherUserAgent.h"
#include "session_fetcher/PKFSessionFetcherService.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

namespace {

// Runs an upload as a chain of requests, with fetcherInFlight_ naming the one under way. A new
// upload sends itself as the start request, and startFetchFinished then takes the upload URL from
// the answer's headers and goes on to the chunks; an upload made with a location asks for its
// offset first. The end goes through invokeFinalCallbackWithData, which sets isFinished_, while a
// stop sets isStopped_; claimFlightFor refuses new requests after either and during a pause. The
// lock from fetcherLock() guards this state, and client handlers and stops of other fetchers run
// outside it.
constexpr const char* kUploadUserAgentToken = "(PKFSUF/1)";

std::string bodyText(const platform::BytesRef& data) { return data ? std::string(data->begin(), data->end()) : ""; }

}  // namespace

PKFSessionUploadFetcher::PKFSessionUploadFetcher(const std::shared_ptr<const platform::URLRequest>& request,
                                                 std::shared_ptr<platform::URLSessionConfiguration> configuration)
    : PKFSessionFetcher(request, std::move(configuration)) {}

PKFSessionUploadFetcher::~PKFSessionUploadFetcher() = default;

std::shared_ptr<PKFSessionUploadFetcher> PKFSessionUploadFetcher::self() {
  // The unchecked cast is valid because this object is of this class. It needs an owning
  // shared_ptr, so it cannot be used in the constructor.
  return std::static_pointer_cast<PKFSessionUploadFetcher>(shared_from_this());
}

// ---- Creation ----

std::shared_ptr<PKFSessionUploadFetcher> PKFSessionUploadFetcher::uploadFetcherWithRequest(
    const std::shared_ptr<const platform::URLRequest>& request, std::string uploadMIMEType, std::int64_t chunkSize,
    const std::shared_ptr<PKFSessionFetcherServiceProtocol>& fetcherService) {
  auto fetcher = uploadFetcherWithRequest(request, fetcherService);
  // The absent location marks this as a new upload, whose URL comes from the server. Cellular
  // access follows the request and is allowed when there is none.
  fetcher->setLocationURL(std::nullopt, std::move(uploadMIMEType), chunkSize,
                          request ? request->allowsCellularAccess() : true);
  return fetcher;
}

std::shared_ptr<PKFSessionUploadFetcher> PKFSessionUploadFetcher::uploadFetcherWithLocation(
    const platform::URL& uploadLocationURL, std::string uploadMIMEType, std::int64_t chunkSize,
    const std::shared_ptr<PKFSessionFetcherServiceProtocol>& fetcherService) {
  return uploadFetcherWithLocation(std::optional(uploadLocationURL), std::move(uploadMIMEType), chunkSize, true,
                                   fetcherService);
}

std::shared_ptr<PKFSessionUploadFetcher> PKFSessionUploadFetcher::uploadFetcherWithLocation(
    const std::optional<platform::URL>& uploadLocationURL, std::string uploadMIMEType, std::int64_t chunkSize,
    bool allowsCellularAccess, const std::shared_ptr<PKFSessionFetcherServiceProtocol>& fetcherService) {
  // No request is given, since an upload with a known location has no start request to send.
  auto fetcher = uploadFetcherWithRequest(nullptr, fetcherService);
  fetcher->setLocationURL(uploadLocationURL, std::move(uploadMIMEType), chunkSize, allowsCellularAccess);
  return fetcher;
}

std::shared_ptr<PKFSessionUploadFetcher> PKFSessionUploadFetcher::uploadFetcherWithRequest(
    const std::shared_ptr<const platform::URLRequest>& request,
    const std::shared_ptr<PKFSessionFetcherServiceProtocol>& fetcherService) {
  std::shared_ptr<PKFSessionUploadFetcher> fetcher;
  if (auto service = std::dynamic_pointer_cast<PKFSessionFetcherService>(fetcherService)) {
    // The static cast relies on the service returning the object that this factory makes. The
    // service supplies the configuration, which is why creation is left to it.
    fetcher = std::static_pointer_cast<PKFSessionUploadFetcher>(service->fetcherWithRequest(
        request, [](const std::shared_ptr<const platform::URLRequest>& r,
                    std::shared_ptr<platform::URLSessionConfiguration> configuration) -> std::shared_ptr<PKFSessionFetcher> {
          return std::make_shared<PKFSessionUploadFetcher>(r, std::move(configuration));
        }));
  } else {
    // A null service, or another implementation of the protocol, leads here, and the fetcher is
    // made without a configuration.
    fetcher = std::make_shared<PKFSessionUploadFetcher>(request, nullptr);
  }
  fetcher->setUseBackgroundSession(true);
  return fetcher;
}

void PKFSessionUploadFetcher::setLocationURL(std::optional<platform::URL> location, std::string uploadMIMEType,
                                             std::int64_t chunkSize, bool allowsCellularAccess) {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setLocationURL");
  if (chunkSize < 1) platform::log::warning("chunk size is zero");
  // Must be read before the next line moves the location away. beginFetchWithCompletionHandler
  // uses this flag to choose between an offset query and a start request.
  isRestartedUpload_ = location.has_value();
  uploadLocationURL_ = std::move(location);
  uploadMIMEType_ = std::move(uploadMIMEType);
  chunkSize_ = chunkSize;
  allowsCellularAccess_ = allowsCellularAccess;
  uploadFileLength_ = kPKFSessionUploadFetcherUnknownFileSize;
  // The value -1 means that no chunk has reported a status yet; statusCodeUnsynchronized then
  // falls back to the status of the start request.
  recentChunkStatusCode_ = -1;
}

PKFSessionUploadFetcherStatus PKFSessionUploadFetcher::uploadStatusFromResponseHeaders(
    const std::optional<platform::HTTPHeaderFields>& responseHeaders) {
  // The comparison is exact, including case: "final" is recognised, while "Final", any other text
  // and a missing header all give kStatusUnknown.
  auto value = responseHeaders ? responseHeaders->value(kPKFSessionHeaderXQuanUploadStatus) : std::nullopt;
  if (!value) return kStatusUnknown;
  if (*value == "active") return kStatusActive;
  if (*value == "final") return kStatusFinal;
  if (*value == "cancelled") return kStatusCancelled;
  return kStatusUnknown;
}

platform::ErrorRef PKFSessionUploadFetcher::prematureFailureErrorWithUserInfo(const platform::BytesRef& data) {
  platform::Dictionary userInfo;
  if (data && !data->empty()) userInfo[kPKFSessionFetcherStatusDataKey] = data;
  // The 501 is set here and is not the status the server sent. Any response bytes travel in the
  // user info, so the client can still read the server's message.
  return platform::Error::make(kPKFSessionFetcherStatusDomain, 501, std::move(userInfo));
}

// ---- Settings ----

void PKFSessionUploadFetcher::setUploadMIMEType(std::string type) {
  platform::log::info("The upload MIME type should be given when the upload fetcher is created");
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setUploadMIMEType");
  uploadMIMEType_ = std::move(type);
}

std::string PKFSessionUploadFetcher::uploadMIMEType() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::uploadMIMEType");
  return uploadMIMEType_;
}

void PKFSessionUploadFetcher::setChunkSize(std::int64_t size) {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setChunkSize");
  chunkSize_ = size;
}

std::int64_t PKFSessionUploadFetcher::chunkSize() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::chunkSize");
  return chunkSize_;
}

// Rewrites the request as the start command of the resumable protocol, working on a copy that is
// put back at the end. The locked part only takes a snapshot of the settings. Without a request
// there is nothing to rewrite, and the method returns after its warnings.
void PKFSessionUploadFetcher::setupRequestHeaders() {
  PKFSessionCheckNotSynchronized(this, "setupRequestHeaders");
  std::string mimeType;
  bool hasLocation;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setupRequestHeaders");
    const int sources = (uploadData_ ? 1 : 0) + (uploadFileHandle_ ? 1 : 0) + (uploadFileURL_ ? 1 : 0) +
                        (uploadDataProvider_ ? 1 : 0);
    // No source and several sources are both reported, but the upload is not stopped here.
    if (sources != 1) platform::log::warning("Need just one upload source (" + std::to_string(sources) + ")");
    mimeType = uploadMIMEType_;
    hasLocation = uploadLocationURL_.has_value();
  }
  auto current = request();
  // Exactly one of the two should exist. The values are equal when both are set and also when both
  // are missing, so either case warns.
  if (static_cast<bool>(current) == hasLocation) platform::log::warning("Request and location are mutually exclusive");
  if (!current) return;
  auto copy = current->copy();
  copy->setValue(kPKFSessionXQuanUploadProtocolResumable, kPKFSessionHeaderXQuanUploadProtocol);
  copy->setValue("start", kPKFSessionHeaderXQuanUploadCommand);
  copy->setValue(mimeType, kPKFSessionHeaderXQuanUploadContentType);
  copy->setValue(std::to_string(fullUploadLength()), kPKFSessionHeaderXQuanUploadContentLength);
  // The start command needs a method that sends a body, so an empty method or GET becomes POST.
  // Another method, such as PUT, is kept.
  if (copy->httpMethod().empty() || platform::equalsIgnoringCase(copy->httpMethod(), "GET")) {
    copy->setHTTPMethod("POST");
  }
  auto userAgent = copy->valueForHTTPHeaderField("User-Agent");
  // Looking for the token first makes repeated calls harmless: a file upload passes here again
  // when it begins, and its user agent must not gain the token twice.
  if (!userAgent || userAgent->find(kUploadUserAgentToken) == std::string::npos) {
    std::string value = userAgent && !userAgent->empty() ? *userAgent : PKFFetcherStandardUserAgentString(nullptr);
    copy->setValue(value + " " + kUploadUserAgentToken, "User-Agent");
  }
  updateMutableRequest(std::move(copy));
}

// ---- Begin and the start request ----

void PKFSessionUploadFetcher::beginFetchWithCompletionHandler(PKFSessionFetcherCompletionHandler handler) {
  PKFSessionCheckNotSynchronized(this, "beginFetchWithCompletionHandler:");
  auto queue = callbackQueue();
  bool restarted;
  bool paused;
  bool stopped;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this,
                                         "PKFSessionUploadFetcher::beginFetchWithCompletionHandler");
    // The client's queue and handler are set aside for the end of the whole upload, because the
    // base class's completion handler is used for the start request below.
    delegateCallbackQueue_ = std::move(queue);
    delegateCompletionHandler_ = std::move(handler);
    restarted = isRestartedUpload_;
    paused = isPaused_;
    stopped = isStopped_;
    // Until this is set, waitForCompletionWithTimeout treats the upload as having nothing to wait
    // for.
    hasBegun_ = true;
  }
  // After an earlier stop nothing is sent, and the handler just stored is not called from here.
  if (stopped) return;
  // A file that is missing or cannot be read ends the upload before anything
  // is sent (the upload URL of a resumed upload is kept for a later try).
  if (auto unreadable = uploadFileUnreadableError()) {
    invokeFinalCallbackWithData(nullptr, unreadable, false);
    return;
  }
  if (restarted) {
    // A paused upload sends nothing now; resumeFetching makes the same query later.
    if (!paused) sendQueryForUploadOffsetWithFetcherProperties(properties());
    return;
  }
  // The file may have appeared after it was set: announce its real size.
  if (sourceIsFileURL()) setupRequestHeaders();
  std::shared_ptr<PKFSessionFetcher> priorInFlight;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this,
                                         "PKFSessionUploadFetcher::beginFetchWithCompletionHandler");
    priorInFlight = fetcherInFlight_;
    // While the start request runs, the fetcher refers to itself and so stays alive.
    // startFetchFinished or stopFetchReleasingCallbacks breaks this cycle.
    fetcherInFlight_ = shared_from_this();
  }
  if (priorInFlight) platform::log::warning("unexpected fetcher in flight: " + priorInFlight->description());
  auto upload = self();
  // The base class's setter is named explicitly, as the override in this class would replace the
  // client's handler instead.
  PKFSessionFetcher::setCompletionHandler(
      [upload](platform::BytesRef data, platform::ErrorRef error) { upload->startFetchFinished(data, error); });
  beginFetchMayDelay(true, true);
}

void PKFSessionUploadFetcher::beginFetchForRetry() {
  PKFSessionCheckNotSynchronized(this, "beginFetchForRetry");
  std::shared_ptr<PKFSessionFetcher> priorInFlight;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::beginFetchForRetry");
    priorInFlight = fetcherInFlight_;
    // Recorded again for the new attempt, since startFetchFinished clears the field whenever an
    // attempt ends.
    fetcherInFlight_ = shared_from_this();
  }
  if (priorInFlight) platform::log::warning("unexpected fetcher in flight: " + priorInFlight->description());
  PKFSessionFetcher::beginFetchForRetry();
}

// Replaces the client's handler for the end of the upload. The base class's handler, which
// receives the end of the start request, is not touched.
void PKFSessionUploadFetcher::setCompletionHandler(PKFSessionFetcherCompletionHandler handler) {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setCompletionHandler");
  delegateCompletionHandler_ = std::move(handler);
}

void PKFSessionUploadFetcher::startFetchFinished(platform::BytesRef data, platform::ErrorRef error) {
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::startFetchFinished");
    // Cleared before the next step is chosen, so a call to resumeFetching from here on does not
    // take the start request for one still running.
    fetcherInFlight_.reset();
  }
  if (isUsingTestBlock()) {
    // A simulated start sends no chunks: the source is read once, whole, so
    // that a test sees the reads a real upload would make.
    auto upload = self();
    generateChunkSubdataWithOffset(0, fullUploadLength(), [upload, data, error](platform::BytesRef, std::int64_t,
                                                                                 platform::ErrorRef) {
      // The answer's own data and error are passed on, whatever the read produced, and the upload
      // URL is kept.
      upload->invokeFinalCallbackWithData(data, error, false);
    });
    return;
  }
  if (!error) {
    beginChunkFetches(data);
    return;
  }
  if (retryTimer()) return;  // the retry of the start request is on its way
  // With no retry pending the start has failed for good, so the client gets the error and any
  // upload URL is dropped.
  invokeFinalCallbackWithData(nullptr, error, true);
}

void PKFSessionUploadFetcher::beginChunkFetches(platform::BytesRef data) {
  PKFSessionCheckNotSynchronized(this, "beginChunkFetches");
  if (data && !data->empty()) {
    // Only a warning: if the headers below are usable, the upload continues. The text is passed
    // through redaction before it reaches the log.
    platform::log::warning("unexpected response data (uploading to the wrong URL?)\n" + PKFLogRedactText(bodyText(data)));
  }
  auto headers = responseHeaders();
  retrieveUploadChunkGranularityFromResponseHeaders(headers);
  const auto status = uploadStatusFromResponseHeaders(headers);
  if (status == kStatusUnknown) {
    // An unknown status alone does not end the upload; a usable upload URL in the headers is
    // enough to continue.
    platform::log::warning("beginChunkFetches has unexpected upload status for headers " +
                           std::string(headers ? "(present)" : "(none)"));
  }
  auto statusText = headers ? headers->value(kPKFSessionHeaderXQuanUploadStatus) : std::nullopt;
  auto locationText = headers ? headers->value(kPKFSessionHeaderXQuanUploadURL) : std::nullopt;
  // At this point no chunk has been sent, so a final or cancelled status cannot mean success, and
  // without a URL there is nowhere to send the bytes.
  if (status == kStatusFinal || status == kStatusCancelled || !locationText || locationText->empty()) {
    platform::log::warning("Premature failure: upload-status:\"" + statusText.value_or("(null)") +
                           "\"  location:" + (locationText ? "(given)" : "(null)"));
    invokeFinalCallbackWithData(nullptr, prematureFailureErrorWithUserInfo(data), true);
    return;
  }
  // The bytes go wherever the server says: only an absolute https URL (or
  // http to this machine) is taken, never a relative or other-scheme one.
  auto location = PKFSessionUploadLocation(locationText);
  if (!location) {
    auto named = platform::URL::parse(*locationText);
    // The same redacted text goes into the log and into the error's description, so the full URL
    // appears in neither.
    const std::string shown = named ? PKFLogProcessURLText(named) : std::string("(not an absolute URL)");
    platform::log::warning("Upload URL refused: " + shown);
    invokeFinalCallbackWithData(
        nullptr,
        platform::Error::make(kPKFSessionFetcherErrorDomain, PKFSessionFetcherErrorInsecureRequest,
                              {{"description", "The server's upload URL is not an absolute https URL: " + shown}}),
        true);
    return;
  }
  bool paused;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::beginChunkFetches");
    // Stored during a pause as well, because resumeFetching needs it for its query. The pause flag
    // is read in the same hold of the lock, so the two values belong together.
    uploadLocationURL_ = location;
    paused = isPaused_;
  }
  // Posted without the lock, as observers may run at once, and before the first chunk, so an
  // observer can record the URL before any chunk goes out.
  platform::NotificationCenter::defaultCenter().post(kPKFSessionFetcherUploadLocationObtainedNotification,
                                                     shared_from_this());
  if (!paused) uploadNextChunkWithOffset(0, properties());
}

void PKFSessionUploadFetcher::didSendBodyData(const std::shared_ptr<platform::URLSession>& session,
                                              const std::shared_ptr<platform::URLSessionTask>& task,
                                              std::int64_t bytesSent, std::int64_t totalBytesSent,
                                              std::int64_t totalBytesExpectedToSend) {
  // The base class sees only the start request's own size, so the expected total is corrected to
  // cover the upload's bytes before it reports progress.
  PKFSessionFetcher::didSendBodyData(session, task, bytesSent, totalBytesSent,
                                     expectedToSend(totalBytesExpectedToSend, totalBytesSent));
}

std::int64_t PKFSessionUploadFetcher::expectedToSend(std::int64_t before, std::int64_t sent) {
  const std::int64_t full = fullUploadLength();
  if (full < 0) return kPKFSessionUploadFetcherUnknownFileSize;  // unknown stays unknown
  // The total must not fall below what was already sent. With nothing expected before and a full
  // length of 1000, 40 bytes sent give 1000; with a full length of 10 they give 40.
  return std::max(before + full, sent);
}

// ---- The end of the upload ----

void PKFSessionUploadFetcher::invokeFinalCallbackWithData(platform::BytesRef data, platform::ErrorRef error,
                                                          bool shouldInvalidateLocation) {
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::invokeFinalCallbackWithData");
    // Set before the handler is dispatched, so the client finds the upload ended when its handler
    // runs, and no further chunk or query can be claimed.
    isFinished_ = true;
    if (shouldInvalidateLocation) uploadLocationURL_.reset();
    // Both must be present. The release below resets the queue, so a second call sends the client
    // nothing more.
    if (delegateCallbackQueue_ && delegateCompletionHandler_) {
      // Only dispatched here; it runs on the queue, without the lock.
      invokeOnCallbackQueue(delegateCallbackQueue_, false,
                            [handler = delegateCompletionHandler_, data, error] { handler(data, error); });
    }
  }
  // After a stop by the user the cancellation handler is kept, since the answer to the cancel
  // request, or the closure queued by stopFetching, still has to run it.
  releaseUploadAndBaseCallbacks(!userStoppedFetching());
}

void PKFSessionUploadFetcher::releaseUploadAndBaseCallbacks(bool shouldReleaseCancellation) {
  // Let go of client callbacks outside the lock: they may hold anything.
  PKFSessionFetcherCompletionHandler handler;
  PKFSessionUploadFetcherDataProvider provider;
  PKFSessionUploadFetcherCancellationHandler cancellation;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::releaseUploadAndBaseCallbacks");
    delegateCallbackQueue_.reset();
    // Moved into locals declared outside the locked block, so the client's objects are destroyed
    // when the method returns, after the lock is released.
    handler = std::move(delegateCompletionHandler_);
    provider = std::move(uploadDataProvider_);
    if (shouldReleaseCancellation) cancellation = std::move(cancellationHandler_);
  }
  releaseCallbacks();
}

// ---- Pause, resume, stop and cancel ----

void PKFSessionUploadFetcher::pauseFetching() {
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::pauseFetching");
    // Set before the chunk is destroyed; otherwise a new chunk could be claimed between the two
    // steps. A start request under way is left running, and its answer stores the upload URL
    // without sending a chunk.
    isPaused_ = true;
  }
  destroyChunkFetcher();
}

void PKFSessionUploadFetcher::resumeFetching() {
  bool wasPaused;
  bool busy;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::resumeFetching");
    wasPaused = std::exchange(isPaused_, false);
    // A request or a read still under way continues the upload by itself.
    busy = fetcherInFlight_ != nullptr || subdataGenerating_;
  }
  // The chunk stopped by the pause may have reached the server in part, so the next offset is
  // asked for and not assumed. A call without a preceding pause does nothing.
  if (wasPaused && !busy) sendQueryForUploadOffsetWithFetcherProperties(properties());
}

bool PKFSessionUploadFetcher::isPaused() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::isPaused");
  return isPaused_;
}

bool PKFSessionUploadFetcher::mayContinueUpload() {
  // After a stop, a pause or the end no further request of the upload is sent.
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::mayContinueUpload");
  // The answer holds only until the lock is released, so a request is still recorded through
  // claimFlightFor, which tests again.
  return !isStopped_ && !isPaused_ && !isFinished_;
}

// Tests and records in one hold of the lock, so a stop or pause either comes first and is seen
// here, or comes later and finds the request to stop. On false the caller must not begin the
// request.
bool PKFSessionUploadFetcher::claimFlightFor(const std::shared_ptr<PKFSessionFetcher>& request, bool isChunk) {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::claimFlightFor");
  if (isStopped_ || isPaused_ || isFinished_) return false;
  if (isChunk) chunkFetcher_ = request;
  fetcherInFlight_ = request;
  return true;
}

void PKFSessionUploadFetcher::destroyChunkFetcher() {
  std::shared_ptr<PKFSessionFetcher> chunk;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::destroyChunkFetcher");
    // Taking the pointer out makes a second call harmless: it finds null and returns.
    chunk = std::move(chunkFetcher_);
    if (!chunk) return;
    if (fetcherInFlight_ == chunk) fetcherInFlight_.reset();
    // Kept so that responseHeaders() can still answer with the last chunk's headers once the chunk
    // is gone.
    recentChunkReponseHeaders_ = chunk->responseHeaders();
  }
  // The chunk request is stopped outside this fetcher's lock: its stop posts
  // a notification, which may run observers at once.
  chunk->stopFetching();
  // The link to the parent upload survives, so code that still holds the chunk can find the upload
  // it belongs to. The other properties are let go.
  platform::Dictionary parentOnly;
  if (auto parent = chunk->propertyForKey(kPKFSessionUploadFetcherChunkParentKey); !parent.isAbsent()) {
    parentOnly[kPKFSessionUploadFetcherChunkParentKey] = parent;
  }
  chunk->setProperties(std::move(parentOnly));
  chunk->setRetryBlock(nullptr);
  chunk->setSendProgressBlock(nullptr);
}

void PKFSessionUploadFetcher::stopFetching() {
  bool wasStopped;
  bool finished;
  {
    // Marked first: from here on no chunk or query can be recorded in flight.
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::stopFetching");
    // The old value shows whether this is the first stop; only a first stop of an unfinished
    // upload cancels it or queues the cancellation handler.
    wasStopped = std::exchange(isStopped_, true);
    finished = isFinished_;
  }
  destroyChunkFetcher();
  std::shared_ptr<PKFSessionFetcher> runningQuery;
  std::optional<platform::URL> location;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::stopFetching");
    // A query under way would start the next chunk: it is stopped too.
    if (fetcherInFlight_ && fetcherInFlight_.get() != this && !isCancelInFlight_) {
      runningQuery = std::move(fetcherInFlight_);
    }
    location = uploadLocationURL_;
  }
  if (runningQuery) runningQuery->stopFetching();
  // An upload that already ended (also in failure, when the caller may still
  // resume it at its URL) or was stopped before sends nothing more.
  if (wasStopped || finished) {
    PKFSessionFetcher::stopFetching();
    return;
  }
  if (location) {
    // The location is cleared only after the cancel request has been made, and a later caller then
    // finds no URL to resume at.
    sendCancelUploadWithFetcherProperties(properties());
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::stopFetching");
    uploadLocationURL_.reset();
  } else {
    auto queue = callbackQueue();
    auto upload = self();
    // Without an upload URL there is no session on the server to cancel, so the handler is called
    // directly with three nulls. The argument true lets it run although the fetcher is stopped,
    // and the main queue serves when no callback queue is set.
    invokeOnCallbackQueue(queue ? queue : platform::DispatchQueue::main(), true, [upload] {
      bool cancelInFlight;
      {
        platform::RecursiveLock::Guard guard(upload->fetcherLock(), upload.get(),
                                             "PKFSessionUploadFetcher::stopFetching");
        // Read when the closure runs, not when it is queued, as a cancel request may have begun in
        // between.
        cancelInFlight = upload->isCancelInFlight_;
      }
      // A cancel request under way runs the handler with its answer.
      if (!cancelInFlight) upload->triggerCancellationHandlerForFetch(nullptr, nullptr, nullptr);
    });
  }
  PKFSessionFetcher::stopFetching();
}

void PKFSessionUploadFetcher::stopFetchReleasingCallbacks(bool shouldReleaseCallbacks) {
  PKFSessionCheckNotSynchronized(this, "stopFetchReleasingCallbacks:");
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::stopFetchReleasingCallbacks");
    // Breaks the reference the fetcher holds to itself during a start request. Another request in
    // flight is left alone.
    if (fetcherInFlight_.get() == this) fetcherInFlight_.reset();
  }
  PKFSessionFetcher::stopFetchReleasingCallbacks(shouldReleaseCallbacks);
  // The argument false keeps the cancellation handler, which still has to run after the stop.
  if (shouldReleaseCallbacks) releaseUploadAndBaseCallbacks(false);
}

void PKFSessionUploadFetcher::sendCancelUploadWithFetcherProperties(const std::optional<platform::Dictionary>& properties) {
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this,
                                         "PKFSessionUploadFetcher::sendCancelUploadWithFetcherProperties");
    // Set before the request is made and held until its answer has been handled. Meanwhile
    // stopFetching neither stops this request nor runs the handler in its place.
    isCancelInFlight_ = true;
  }
  auto cancel = uploadFetcherWithProperties(properties, true, currentOffset_);
  // The command travels in a header, so the body is empty bytes.
  cancel->setBodyData(std::make_shared<const platform::Bytes>());
  cancel->setComment(comment().value_or("upload") + " (cancel)");
  cancel->setRequestValue("cancel", kPKFSessionHeaderXQuanUploadCommand);
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this,
                                         "PKFSessionUploadFetcher::sendCancelUploadWithFetcherProperties");
    // Recorded directly, because claimFlightFor refuses any request once the upload is stopped.
    fetcherInFlight_ = cancel;
  }
  auto upload = self();
  // The cancel fetcher owns this completion handler, so a strong reference to it in the closure
  // would form a cycle.
  std::weak_ptr<PKFSessionFetcher> weakCancel = cancel;
  cancel->beginFetchWithCompletionHandler([upload, weakCancel](platform::BytesRef data, platform::ErrorRef error) {
    auto cancelFetcher = weakCancel.lock();
    {
      platform::RecursiveLock::Guard guard(upload->fetcherLock(), upload.get(),
                                           "PKFSessionUploadFetcher::cancelFetcherFinished");
      // Cleared only if it is still this request, so that another one recorded since is not lost.
      if (upload->fetcherInFlight_ == cancelFetcher) upload->fetcherInFlight_.reset();
    }
    const bool ran = upload->triggerCancellationHandlerForFetch(cancelFetcher, data, error);
    // A handler receives the error itself; it is logged only when there was no handler to tell.
    if (!ran && error) platform::log::warning("cancelFetcher " + error->description());
    platform::RecursiveLock::Guard guard(upload->fetcherLock(), upload.get(),
                                         "PKFSessionUploadFetcher::cancelFetcherFinished");
    // Cleared after the handler has run, so a stop made from inside the handler still sees the
    // cancel as under way.
    upload->isCancelInFlight_ = false;
  });
}

bool PKFSessionUploadFetcher::triggerCancellationHandlerForFetch(const std::shared_ptr<PKFSessionFetcher>& fetcher,
                                                                 platform::BytesRef data, platform::ErrorRef error) {
  PKFSessionUploadFetcherCancellationHandler handler;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this,
                                         "PKFSessionUploadFetcher::triggerCancellationHandlerForFetch");
    handler = std::move(cancellationHandler_);
    // A moved-from function object is not guaranteed to be empty. Setting it to null makes the
    // next trigger return false, so one assigned handler runs at most once.
    cancellationHandler_ = nullptr;
  }
  if (!handler) return false;
  // Called without the lock, so the client may call back into the fetcher. The fetcher argument is
  // null when no cancel request was sent.
  handler(fetcher, std::move(data), std::move(error));
  return true;
}

// ---- Waiting ----

bool PKFSessionUploadFetcher::waitForCompletionWithTimeout(double timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  // The steady clock keeps the deadline fixed when the system time is changed.
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  const bool onMain = platform::DispatchQueue::isMainThread();
  for (;;) {
    std::shared_ptr<PKFSessionFetcher> inFlight;
    bool over;
    {
      platform::RecursiveLock::Guard guard(fetcherLock(), this,
                                           "PKFSessionUploadFetcher::waitForCompletionWithTimeout");
      inFlight = fetcherInFlight_;
      // An upload that has not begun counts as over, so waiting for it returns true at once.
      over = isFinished_ || isStopped_ || !hasBegun_;
    }
    // An ended upload is still waited for while a request or a read is under way, such as the
    // cancel request after a stop. Being tested before the deadline, it gives true even with a
    // timeout of 0.
    if (over && !inFlight && !subdataGenerating_) return true;
    if (Clock::now() >= deadline) return false;
    // The fetcher itself is excluded, as waiting on itself would call this same method again
    // without end. For the start request the loop polls instead.
    if (inFlight && inFlight.get() != this && !subdataGenerating_) {
      // The inner wait gets only the time that is left, so several requests in a row share one
      // deadline.
      const double remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
      if (!inFlight->waitForCompletionWithTimeout(remaining)) return false;
      // The request's completion, which clears it as the one in flight, may
      // still be queued: the loop below lets it run.
    }
    // The chunk bytes and the answers come back through queues this thread
    // may have to service.
    if (onMain) {
      // A plain sleep on the main thread would hold up the very closures the upload needs to make
      // progress, so its run loop is run briefly.
      platform::RunLoop::main().runFor(0.001);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// ---- State ----

bool PKFSessionUploadFetcher::isFetching() {
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::isFetching");
    // A chunk, query or cancel request counts as fetching, although the base class's own start
    // request is already over.
    if (fetcherInFlight_) return true;
  }
  return PKFSessionFetcher::isFetching();
}

std::optional<platform::HTTPHeaderFields> PKFSessionUploadFetcher::responseHeaders() {
  PKFSessionCheckNotSynchronized(this, "responseHeaders");
  // The newest headers win: those of the current chunk, then those saved from the last destroyed
  // chunk, then those of the start request. The chunk is asked outside this fetcher's lock.
  if (auto chunk = chunkFetcher()) {
    if (auto headers = chunk->responseHeaders()) return headers;
  }
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::responseHeaders");
    if (recentChunkReponseHeaders_) return recentChunkReponseHeaders_;
  }
  return PKFSessionFetcher::responseHeaders();
}

std::int64_t PKFSessionUploadFetcher::statusCodeUnsynchronized() {
  PKFSessionCheckSynchronized(this, "statusCodeUnsynchronized");
  // Once a chunk status is recorded it hides the start request's status. The caller must hold the
  // lock.
  if (recentChunkStatusCode_ != -1) return recentChunkStatusCode_;
  return PKFSessionFetcher::statusCodeUnsynchronized();
}

void PKFSessionUploadFetcher::setStatusCode(std::int64_t status) {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setStatusCode");
  // Passing -1 takes the override away, and the base class's status shows again.
  recentChunkStatusCode_ = status;
}

std::shared_ptr<PKFSessionFetcher> PKFSessionUploadFetcher::activeFetcher() {
  // Read once into a local, so the test and the returned value are the same fetcher. The result is
  // not null: with nothing in flight it is this fetcher.
  auto inFlight = fetcherInFlight();
  return inFlight ? inFlight : shared_from_this();
}

void PKFSessionUploadFetcher::setCancellationHandler(PKFSessionUploadFetcherCancellationHandler handler) {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setCancellationHandler");
  // Has to be set before the stop that should run it, since triggering takes the handler out.
  cancellationHandler_ = std::move(handler);
}

PKFSessionUploadFetcherCancellationHandler PKFSessionUploadFetcher::cancellationHandler() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::cancellationHandler");
  return cancellationHandler_;
}

std::optional<platform::URL> PKFSessionUploadFetcher::uploadLocationURL() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::uploadLocationURL");
  return uploadLocationURL_;
}

void PKFSessionUploadFetcher::setUploadLocationURL(std::optional<platform::URL> url) {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setUploadLocationURL");
  // Does not change isRestartedUpload_, so an upload made from a request still begins with a start
  // request after this call.
  uploadLocationURL_ = std::move(url);
}

std::shared_ptr<PKFSessionFetcher> PKFSessionUploadFetcher::chunkFetcher() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::chunkFetcher");
  return chunkFetcher_;
}

std::shared_ptr<PKFSessionFetcher> PKFSessionUploadFetcher::fetcherInFlight() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::fetcherInFlight");
  return fetcherInFlight_;
}

std::shared_ptr<platform::DispatchQueue> PKFSessionUploadFetcher::delegateCallbackQueue() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::delegateCallbackQueue");
  return delegateCallbackQueue_;
}

PKFSessionFetcherCompletionHandler PKFSessionUploadFetcher::delegateCompletionHandler() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::delegateCompletionHandler");
  return delegateCompletionHandler_;
}

std::shared_ptr<const platform::URLRequest> PKFSessionUploadFetcher::lastChunkRequest() {
  // This field has a mutex of its own, apart from the fetcher's lock, so a writer must take the
  // same mutex.
  std::lock_guard<std::mutex> hold(lastChunkRequestMutex_);
  return lastChunkRequest_;
}

bool PKFSessionUploadFetcher::isRestartedUpload() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::isRestartedUpload");
  // Tells whether the location was known when setLocationURL ran. The URL the server returns
  // later, in beginChunkFetches, does not set it.
  return isRestartedUpload_;
}
