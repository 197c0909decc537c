// Creation, class-wide values and the settings of a fetcher.

#include "session_fetcher/PKFSessionFetcher.h"

#include <cstdio>
#include <map>
#include <random>
#include <utility>

#include "PKFSessionFetcherClassLock.h"
#include "PKFSessionFetcherLogRedaction.h"
#include "platform/foundation/files.h"
#include "platform/foundation/host_info.h"
#include "platform/log.h"
#include "session_fetcher/PKFSessionCookieStorage.h"
#include "session_fetcher/PKFSessionFetcherExceptions.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

namespace {

// 1 + r / 65535 with r uniform in 0..65534.
double randomMinRetryInterval() {
  // Each thread has its own generator, seeded once, so concurrent calls share no state and need no
  // lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> distribution(0, 65534);
  // The result lies in [1.0, 2.0): r = 0 gives 1.0 and r = 65534 gives about 1.99998. The spread
  // keeps fetchers that failed together from all retrying at the same moment.
  return 1.0 + distribution(generator) / 65535.0;
}

// Background-session identifier -> fetcher, holding the fetchers weakly; its
// own lock guards it.
struct IdentifierMap {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<PKFSessionFetcher>, std::less<>> fetchers;
};
IdentifierMap& identifierMap() {
  // Allocated once and never freed, so fetchers destroyed while the process exits can still reach
  // the map.
  static auto* map = new IdentifierMap;
  return *map;
}

// Takes the entry out if it belongs to this fetcher or has gone stale. A different live fetcher
// registered later under the same identifier keeps its entry. When the destructor calls this, the
// weak pointer to the dying fetcher no longer locks, so that case is met by the !registered test
// and not by the pointer comparison.
void unregisterIdentifier(const std::string& identifier, const PKFSessionFetcher* fetcher) {
  auto& map = identifierMap();
  std::lock_guard<std::mutex> hold(map.mutex);
  auto entry = map.fetchers.find(identifier);
  if (entry == map.fetchers.end()) return;
  auto registered = entry->second.lock();
  if (!registered || registered.get() == fetcher) map.fetchers.erase(entry);
}

}  // namespace

// Returns one recursive lock for the whole process, so a thread that holds it may take it again.
// Like the identifier map it is never freed and stays usable during exit.
platform::RecursiveLock& PKFSessionFetcherClassLock() {
  static auto* lock = new platform::RecursiveLock;
  return *lock;
}

// The body decides whether there is a result: null or empty data gives nullopt, even if the
// headers name a content type. With data but no Content-Type header the dictionary holds the data
// alone.
std::optional<platform::Dictionary> PKFErrorUserInfoForData(
    const platform::BytesRef& data, const std::optional<platform::HTTPHeaderFields>& responseHeaders) {
  platform::Dictionary userInfo;
  if (data && !data->empty()) {
    userInfo[kPKFSessionFetcherStatusDataKey] = data;
    if (responseHeaders) {
      if (auto contentType = responseHeaders->value("Content-Type")) {
        userInfo[kPKFSessionFetcherStatusDataContentTypeKey] = *contentType;
      }
    }
  }
  if (userInfo.empty()) return std::nullopt;
  return userInfo;
}

// ---- Creation ----

PKFSessionFetcher::PKFSessionFetcher(const std::shared_ptr<const platform::URLRequest>& request,
                                     std::shared_ptr<platform::URLSessionConfiguration> configuration)
    : request_(request ? request->copy() : nullptr),
      callbackGroup_(platform::DispatchGroup::create()),
      configuration_(std::move(configuration)),
      minRetryInterval_(randomMinRetryInterval()),
      comment_("(No fetcher comment set)"),
      callbackQueue_(platform::DispatchQueue::main()),
      sessionDelegateQueue_(platform::OperationQueue::main()),
      timeSource_(PKFFetcherTimeSource::system()) {
  PKFSessionSyncMonitorInternal::install();
  // Once bodyLength_ is set here, bodyLength() returns it and does not look at bodyData_ or
  // bodyFileURL_.
  if (request_ && request_->httpBody()) bodyLength_ = static_cast<std::int64_t>(request_->httpBody()->size());
}

PKFSessionFetcher::~PKFSessionFetcher() {
  if (stopNotificationNeeded_) {
    platform::log::warning("unbalanced fetcher notification for " +
                           PKFLogProcessURLText(request_ ? request_->url() : std::nullopt));
  }
  // Without the lock: nothing else can hold a reference any more.
  if (sessionIdentifier_) unregisterIdentifier(*sessionIdentifier_, this);
}

// A null request is allowed. The fetcher then has no request until setRequest() or
// updateMutableRequest() supplies one, or setSessionTaskUnsynchronized() copies it from the task.
std::shared_ptr<PKFSessionFetcher> PKFSessionFetcher::fetcherWithRequest(
    const std::shared_ptr<const platform::URLRequest>& request) {
  return std::make_shared<PKFSessionFetcher>(request, nullptr);
}

std::shared_ptr<PKFSessionFetcher> PKFSessionFetcher::fetcherWithURL(const platform::URL& url) {
  return fetcherWithRequest(platform::URLRequest::create(url));
}

std::shared_ptr<PKFSessionFetcher> PKFSessionFetcher::fetcherWithURLString(std::string_view urlString) {
  auto url = platform::URL::parse(urlString);
  return url ? fetcherWithURL(*url) : nullptr;
}

std::shared_ptr<PKFSessionFetcher> PKFSessionFetcher::fetcherWithDownloadResumeData(platform::Bytes resumeData) {
  auto fetcher = fetcherWithRequest(nullptr);
  fetcher->setComment("Resuming download");
  fetcher->setDownloadResumeData(std::make_shared<const platform::Bytes>(std::move(resumeData)));
  return fetcher;
}

std::shared_ptr<PKFSessionFetcher> PKFSessionFetcher::fetcherWithSessionIdentifier(
    const std::optional<std::string>& sessionIdentifier) {
  if (!sessionIdentifier) {
    platform::log::warning("Invalid session identifier");
    return nullptr;
  }
  if (auto registered = fetcherForSessionIdentifier(*sessionIdentifier)) return registered;
  if (!sessionIdentifier->starts_with(kPKFSessionIdentifierPrefix)) return nullptr;
  auto fetcher = fetcherWithRequest(nullptr);
  fetcher->setSessionIdentifier(sessionIdentifier);
  std::optional<std::string> uuid;
  {
    platform::RecursiveLock::Guard guard(fetcher->lock_, fetcher.get(),
                                         "PKFSessionFetcher::fetcherWithSessionIdentifier");
    fetcher->wasCreatedFromBackgroundSession_ = true;
    uuid = fetcher->sessionIdentifierUUID_;
  }
  registerFetcherForSessionIdentifier(*sessionIdentifier, fetcher);
  fetcher->setComment("Resuming " + uuid.value_or("?"));
  return fetcher;
}

std::shared_ptr<PKFSessionFetcher> PKFSessionFetcher::copy() const {
  throw PKFUnrecognizedSelectorException(className() + " cannot be copied");
}

// ---- Class-wide values ----

bool PKFSessionFetcher::appAllowsInsecureRequests() {
  static const bool allows = platform::HostInfo::current().allowsArbitraryLoads();
  return allows;
}

std::shared_ptr<PKFSessionCookieStorage> PKFSessionFetcher::staticCookieStorage() {
  // The static holds a pointer that is never deleted, so the jar lives until the process ends.
  // Callers share this one jar, whereas setCookieStorageMethod(3) makes a separate one.
  static const auto* jar = new std::shared_ptr<PKFSessionCookieStorage>(PKFSessionCookieStorage::create());
  return *jar;
}

// Gives null both for an unknown identifier and for a fetcher that has been destroyed. The caller
// gets a strong reference, so the fetcher cannot disappear between the lookup and its use.
std::shared_ptr<PKFSessionFetcher> PKFSessionFetcher::fetcherForSessionIdentifier(const std::string& identifier) {
  auto& map = identifierMap();
  std::lock_guard<std::mutex> hold(map.mutex);
  auto entry = map.fetchers.find(identifier);
  return entry == map.fetchers.end() ? nullptr : entry->second.lock();
}

// A later registration under the same identifier replaces the earlier one without notice, which is
// why unregisterIdentifier() compares pointers before it erases.
void PKFSessionFetcher::registerFetcherForSessionIdentifier(const std::string& identifier,
                                                           const std::shared_ptr<PKFSessionFetcher>& fetcher) {
  auto& map = identifierMap();
  std::lock_guard<std::mutex> hold(map.mutex);
  map.fetchers[identifier] = fetcher;
}

// The caller must hold the fetcher's lock. The map's mutex is taken inside it, so code that holds
// the map's mutex must not wait for a fetcher's lock, or the two could deadlock. The map entry has
// to go before sessionIdentifier_ is reset, because the identifier is the key.
void PKFSessionFetcher::forgetSessionIdentifierForFetcher() {
  PKFSessionCheckSynchronized(this, "forgetSessionIdentifierForFetcher");
  if (!sessionIdentifier_) return;
  unregisterIdentifier(*sessionIdentifier_, this);
  sessionIdentifier_.reset();
  didCreateSessionIdentifier_ = false;
}

// ---- State ----

std::string PKFSessionFetcher::description() const {
  std::string url;
  bool fromBackground;
  bool hasResumeData;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::description");
    // Descriptions reach the process log: no query.
    if (request_ && request_->url()) url = PKFLogProcessURLText(request_->url());
    fromBackground = wasCreatedFromBackgroundSession_;
  }
  {
    auto resumeData = downloadResumeData_.get();
    hasResumeData = resumeData && !resumeData->empty();
  }
  if (url.empty()) url = hasResumeData ? "<download resume data>" : fromBackground ? "<from bg session>" : "<no request>";
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return className() + " " + address + " (" + url + ")";
}

bool PKFSessionFetcher::isFetching() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::isFetching");
  return isFetchingUnsynchronized();
}

bool PKFSessionFetcher::isFetchingUnsynchronized() {
  PKFSessionCheckSynchronized(this, "isFetchingUnsynchronized");
  return initialBeginFetchDate_.get().has_value() && !hasStoppedFetching_;
}

bool PKFSessionFetcher::userStoppedFetching() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::userStoppedFetching");
  return userStoppedFetching_;
}

std::shared_ptr<platform::URLResponse> PKFSessionFetcher::response() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::response");
  return responseUnsynchronized();
}

std::shared_ptr<platform::URLResponse> PKFSessionFetcher::responseUnsynchronized() {
  PKFSessionCheckSynchronized(this, "responseUnsynchronized");
  auto taskResponse = sessionTask_ ? sessionTask_->response() : nullptr;
  // The task's own response is preferred while there is one; response_ serves when the task is
  // gone or has no response yet.
  return taskResponse ? taskResponse : response_;
}

std::int64_t PKFSessionFetcher::statusCode() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::statusCode");
  return statusCodeUnsynchronized();
}

std::int64_t PKFSessionFetcher::statusCodeUnsynchronized() {
  PKFSessionCheckSynchronized(this, "statusCodeUnsynchronized");
  auto http = std::dynamic_pointer_cast<platform::HTTPURLResponse>(responseUnsynchronized());
  // 0 stands for "no HTTP status": either there is no response or it is not an HTTP one.
  return http ? http->statusCode() : 0;
}

std::optional<platform::HTTPHeaderFields> PKFSessionFetcher::responseHeaders() {
  // The caller must not hold the lock, because response() takes it; code inside the lock uses
  // responseHeadersUnsynchronized().
  PKFSessionCheckNotSynchronized(this, "responseHeaders");
  auto http = std::dynamic_pointer_cast<platform::HTTPURLResponse>(response());
  // nullopt tells a missing HTTP response apart from one with no headers.
  if (!http) return std::nullopt;
  return http->allHeaderFields();
}

std::optional<platform::HTTPHeaderFields> PKFSessionFetcher::responseHeadersUnsynchronized() {
  PKFSessionCheckSynchronized(this, "responseHeadersUnsynchronized");
  auto http = std::dynamic_pointer_cast<platform::HTTPURLResponse>(responseUnsynchronized());
  if (!http) return std::nullopt;
  return http->allHeaderFields();
}

std::shared_ptr<platform::URLSessionTask> PKFSessionFetcher::sessionTask() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::sessionTask");
  return sessionTask_;
}

void PKFSessionFetcher::setSessionTask(const std::shared_ptr<platform::URLSessionTask>& task) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setSessionTask");
  setSessionTaskUnsynchronized(task);
}

// Called with the lock held. Setting the same task again changes nothing, and a request that is
// already present is kept even if the task's differs.
void PKFSessionFetcher::setSessionTaskUnsynchronized(const std::shared_ptr<platform::URLSessionTask>& task) {
  if (sessionTask_ == task) return;
  sessionTask_ = task;
  if (task && !request_) {
    // A fetcher re-created for a background session learns its request from the task.
    if (auto original = task->originalRequest()) request_ = original->copy();
  }
}

std::shared_ptr<platform::URLSession> PKFSessionFetcher::session() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::session");
  return session_;
}

void PKFSessionFetcher::setSession(std::shared_ptr<platform::URLSession> session) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setSession");
  session_ = std::move(session);
}

bool PKFSessionFetcher::canShareSession() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::canShareSession");
  return canShareSession_;
}

bool PKFSessionFetcher::wasCreatedFromBackgroundSession() const {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::wasCreatedFromBackgroundSession");
  return wasCreatedFromBackgroundSession_;
}

bool PKFSessionFetcher::isUsingBackgroundSession() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::isUsingBackgroundSession");
  return usingBackgroundSession_;
}

std::optional<std::string> PKFSessionFetcher::sessionIdentifier() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::sessionIdentifier");
  return sessionIdentifier_;
}

std::optional<platform::Date> PKFSessionFetcher::initialBeginFetchDate() { return initialBeginFetchDate_.get(); }

bool PKFSessionFetcher::isUsingTestBlock() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::isUsingTestBlock");
  return usingTestBlock_;
}

// ---- Settings ----

std::shared_ptr<const platform::URLRequest> PKFSessionFetcher::request() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::request");
  return request_ ? request_->copy() : nullptr;
}

void PKFSessionFetcher::setRequest(const std::shared_ptr<const platform::URLRequest>& request) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setRequest");
  if (isFetchingUnsynchronized()) {
    platform::log::warning("request may not be set after beginFetch has been invoked");
    return;
  }
  request_ = request ? request->copy() : nullptr;
}

void PKFSessionFetcher::setRequestValue(std::optional<std::string> value, std::string_view field) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setRequestValue");
  if (isFetchingUnsynchronized()) {
    platform::log::warning("request may not be set after beginFetch has been invoked");
    return;
  }
  if (request_) request_->setValue(std::move(value), field);
}

void PKFSessionFetcher::updateMutableRequest(std::shared_ptr<platform::URLRequest> request) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::updateMutableRequest");
  request_ = std::move(request);
}

void PKFSessionFetcher::updateRequestValue(std::optional<std::string> value, std::string_view field) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::updateRequestValue");
  if (request_) request_->setValue(std::move(value), field);
}

std::shared_ptr<platform::URLSessionConfiguration> PKFSessionFetcher::configuration() {
  return configuration_.get();
}
void PKFSessionFetcher::setConfiguration(std::shared_ptr<platform::URLSessionConfiguration> configuration) {
  configuration_.set(std::move(configuration));
}
void PKFSessionFetcher::setConfigurationBlock(PKFSessionFetcherConfigurationBlock block) {
  configurationBlock_.set(std::move(block));
}
PKFSessionFetcherConfigurationBlock PKFSessionFetcher::configurationBlock() {
  return configurationBlock_.get();
}
std::string PKFSessionFetcher::taskDescription() { return taskDescription_.get(); }
void PKFSessionFetcher::setTaskDescription(std::string description) {
  taskDescription_.set(std::move(description));
}

bool PKFSessionFetcher::useBackgroundSession() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::useBackgroundSession");
  return useBackgroundSession_;
}

void PKFSessionFetcher::setUseBackgroundSession(bool use) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setUseBackgroundSession");
  if (isFetchingUnsynchronized()) {
    platform::log::warning("useBackgroundSession should not change after beginFetch has been invoked");
  }
  useBackgroundSession_ = use;
}

bool PKFSessionFetcher::useUploadTask() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::useUploadTask");
  return useUploadTask_;
}

void PKFSessionFetcher::setUseUploadTask(bool use) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setUseUploadTask");
  if (isFetchingUnsynchronized()) {
    platform::log::warning("useUploadTask should not change after beginFetch has been invoked");
  }
  useUploadTask_ = use;
}

std::optional<std::vector<std::string>> PKFSessionFetcher::allowedInsecureSchemes() {
  return allowedInsecureSchemes_.get();
}
void PKFSessionFetcher::setAllowedInsecureSchemes(std::optional<std::vector<std::string>> schemes) {
  allowedInsecureSchemes_.set(std::move(schemes));
}
std::shared_ptr<platform::HTTPCookieStorage> PKFSessionFetcher::cookieStorage() {
  return cookieStorage_.get();
}
void PKFSessionFetcher::setCookieStorage(std::shared_ptr<platform::HTTPCookieStorage> storage) {
  cookieStorage_.set(std::move(storage));
}

// Chooses a jar by number: 0 removes it, 2 takes the shared one and 3 makes a new jar on each
// call. 1 leaves the current storage in place. Any other number is logged and then treated as 0.
void PKFSessionFetcher::setCookieStorageMethod(long method) {
  switch (method) {
    case 0:
      setCookieStorage(nullptr);
      break;
    case 1:
      break;
    case 2:
      setCookieStorage(platform::HTTPCookieStorage::sharedHTTPCookieStorage());
      break;
    case 3:
      setCookieStorage(PKFSessionCookieStorage::create());
      break;
    default:
      platform::log::warning("Invalid cookie storage method: " + std::to_string(method));
      setCookieStorage(nullptr);
      break;
  }
}

std::shared_ptr<platform::URLCredential> PKFSessionFetcher::credential() {
  return credential_.get();
}
void PKFSessionFetcher::setCredential(std::shared_ptr<platform::URLCredential> credential) {
  credential_.set(std::move(credential));
}
std::shared_ptr<platform::URLCredential> PKFSessionFetcher::proxyCredential() {
  return proxyCredential_.get();
}
void PKFSessionFetcher::setProxyCredential(std::shared_ptr<platform::URLCredential> credential) {
  proxyCredential_.set(std::move(credential));
}
platform::BytesRef PKFSessionFetcher::bodyData() { return bodyData_.get(); }
void PKFSessionFetcher::setBodyData(platform::BytesRef body) { bodyData_.set(std::move(body)); }

std::optional<platform::URL> PKFSessionFetcher::bodyFileURL() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::bodyFileURL");
  return bodyFileURL_;
}

void PKFSessionFetcher::setBodyFileURL(std::optional<platform::URL> url) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setBodyFileURL");
  if (isFetchingUnsynchronized() && url != bodyFileURL_) {
    platform::log::warning("fileURL should not change after beginFetch has been invoked");
  }
  bodyFileURL_ = std::move(url);
}

std::int64_t PKFSessionFetcher::bodyLength() {
  auto body = bodyData();
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::bodyLength");
  if (bodyLength_ == -1) {
    if (body) {
      bodyLength_ = static_cast<std::int64_t>(body->size());
    } else if (bodyFileURL_) {
      auto size = platform::files::fileSize(bodyFileURL_->filePath());
      if (size.ok()) bodyLength_ = static_cast<std::int64_t>(*size);
    }
  }
  return bodyLength_;
}

void PKFSessionFetcher::setBodyStreamProvider(PKFSessionFetcherBodyStreamProvider provider) {
  PKFSessionFetcherBodyStreamProvider old;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setBodyStreamProvider");
    if (isFetchingUnsynchronized()) {
      platform::log::warning("stream provider should not change after beginFetch has been invoked");
    }
    old = std::exchange(bodyStreamProvider_, std::move(provider));
  }
}

std::shared_ptr<PKFFetcherAuthorizationProtocol> PKFSessionFetcher::authorizer() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::authorizer");
  return authorizer_;
}

void PKFSessionFetcher::setAuthorizer(std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setAuthorizer");
  if (authorizer == authorizer_) return;
  if (isFetchingUnsynchronized()) {
    platform::log::warning("authorizer should not change after beginFetch has been invoked");
    return;
  }
  authorizer_ = std::move(authorizer);
}

std::shared_ptr<PKFSessionFetcherServiceProtocol> PKFSessionFetcher::service() {
  return service_.get();
}
void PKFSessionFetcher::setService(std::shared_ptr<PKFSessionFetcherServiceProtocol> service) {
  service_.set(std::move(service));
}
std::optional<std::string> PKFSessionFetcher::serviceHost() { return serviceHost_.get(); }
void PKFSessionFetcher::setServiceHost(std::optional<std::string> host) {
  serviceHost_.set(std::move(host));
}

std::int64_t PKFSessionFetcher::servicePriority() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::servicePriority");
  return servicePriority_;
}

void PKFSessionFetcher::setServicePriority(std::int64_t priority) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setServicePriority");
  if (priority != servicePriority_ && isFetchingUnsynchronized()) {
    platform::log::warning("servicePriority should not change after beginFetch has been invoked");
  }
  servicePriority_ = priority;
}

void PKFSessionFetcher::setDidReceiveResponseBlock(PKFSessionFetcherDidReceiveResponseBlock block) {
  didReceiveResponseBlock_.set(std::move(block));
}
void PKFSessionFetcher::setChallengeBlock(PKFSessionFetcherChallengeBlock block) {
  challengeBlock_.set(std::move(block));
}
void PKFSessionFetcher::setWillRedirectBlock(PKFSessionFetcherWillRedirectBlock block) {
  willRedirectBlock_.set(std::move(block));
}
void PKFSessionFetcher::setSendProgressBlock(PKFSessionFetcherSendProgressBlock block) {
  sendProgressBlock_.set(std::move(block));
}
PKFSessionFetcherSendProgressBlock PKFSessionFetcher::sendProgressBlock() {
  return sendProgressBlock_.get();
}
void PKFSessionFetcher::setAccumulateDataBlock(PKFSessionFetcherAccumulateDataBlock block) {
  accumulateDataBlock_.set(std::move(block));
}
void PKFSessionFetcher::setReceivedProgressBlock(PKFSessionFetcherReceivedProgressBlock block) {
  receivedProgressBlock_.set(std::move(block));
}
void PKFSessionFetcher::setDownloadProgressBlock(PKFSessionFetcherDownloadProgressBlock block) {
  downloadProgressBlock_.set(std::move(block));
}
void PKFSessionFetcher::setWillCacheURLResponseBlock(PKFSessionFetcherWillCacheURLResponseBlock block) {
  willCacheURLResponseBlock_.set(std::move(block));
}

bool PKFSessionFetcher::isRetryEnabled() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::isRetryEnabled");
  return retryEnabled_;
}

bool PKFSessionFetcher::isRetryEnabledUnsynchronized() {
  PKFSessionCheckSynchronized(this, "isRetryEnabledUnsynchronized");
  return retryEnabled_;
}

void PKFSessionFetcher::setRetryEnabled(bool enabled) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setRetryEnabled");
  if (enabled && !retryEnabled_) {
    minRetryInterval_ = randomMinRetryInterval();
    maxRetryInterval_ = -1.0;
    retryFactor_ = 2.0;
    lastRetryInterval_ = 0.0;
  }
  retryEnabled_ = enabled;
}

void PKFSessionFetcher::setRetryBlock(PKFSessionFetcherRetryBlock block) {
  retryBlock_.set(std::move(block));
}
PKFSessionFetcherRetryBlock PKFSessionFetcher::retryBlock() { return retryBlock_.get(); }

double PKFSessionFetcher::maxRetryInterval() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::maxRetryInterval");
  return maxRetryInterval_;
}

void PKFSessionFetcher::setMaxRetryInterval(double seconds) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setMaxRetryInterval");
  maxRetryInterval_ = seconds > 0 ? seconds : -1.0;
}

double PKFSessionFetcher::minRetryInterval() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::minRetryInterval");
  return minRetryInterval_;
}

void PKFSessionFetcher::setMinRetryInterval(double seconds) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setMinRetryInterval");
  minRetryInterval_ = seconds > 0 ? seconds : randomMinRetryInterval();
}

std::uint64_t PKFSessionFetcher::retryCount() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::retryCount");
  return retryCount_;
}

double PKFSessionFetcher::nextRetryInterval() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::nextRetryInterval");
  return nextRetryIntervalUnsynchronized();
}

std::shared_ptr<PKFFetcherTimer> PKFSessionFetcher::retryTimer() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::retryTimer");
  return retryTimer_;
}

void PKFSessionFetcher::setCompletionHandler(PKFSessionFetcherCompletionHandler handler) {
  completionHandler_.set(std::move(handler));
}
PKFSessionFetcherCompletionHandler PKFSessionFetcher::completionHandler() {
  return completionHandler_.get();
}
void PKFSessionFetcher::setResumeDataBlock(PKFSessionFetcherResumeDataBlock block) {
  resumeDataBlock_.set(std::move(block));
}
platform::BytesRef PKFSessionFetcher::downloadResumeData() { return downloadResumeData_.get(); }
void PKFSessionFetcher::setDownloadResumeData(platform::BytesRef data) {
  downloadResumeData_.set(std::move(data));
}

platform::BytesRef PKFSessionFetcher::downloadedData() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::downloadedData");
  if (!downloadedData_) return nullptr;
  return std::make_shared<const platform::Bytes>(*downloadedData_);
}

void PKFSessionFetcher::setDownloadedData(platform::BytesRef data) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setDownloadedData");
  downloadedData_ = data ? std::make_shared<platform::Bytes>(*data) : nullptr;
}

std::int64_t PKFSessionFetcher::downloadedLength() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::downloadedLength");
  return downloadedLength_;
}

std::optional<platform::URL> PKFSessionFetcher::destinationFileURL() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::destinationFileURL");
  return destinationFileURL_;
}

void PKFSessionFetcher::setDestinationFileURL(std::optional<platform::URL> url) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setDestinationFileURL");
  if (url == destinationFileURL_) return;
  if (sessionIdentifier_) {
    auto text = [](const std::optional<platform::URL>& u) { return u ? u->absoluteString() : std::string("(null)"); };
    platform::log::warning(className() + ": Destination File URL changed from (" + text(destinationFileURL_) +
                           ") to (" + text(url) + ") after session identifier has been created.");
    auto last = [](const std::optional<platform::URL>& u) { return u ? u->lastPathComponent() : std::string(); };
    if (last(destinationFileURL_) != last(url)) {
      platform::log::warning("Destination File URL cannot be changed after session identifier has been created");
    }
  }
  destinationFileURL_ = std::move(url);
}

platform::Value PKFSessionFetcher::userData() { return userData_.get(); }
void PKFSessionFetcher::setUserData(platform::Value data) { userData_.set(std::move(data)); }

std::optional<platform::Dictionary> PKFSessionFetcher::properties() {
  auto properties = properties_.get();
  if (!properties) return std::nullopt;
  return *platform::Value(*properties).deepCopy().dictionaryRef();
}

void PKFSessionFetcher::setProperties(std::optional<platform::Dictionary> properties) {
  properties_.set(std::move(properties));
}

void PKFSessionFetcher::setProperty(std::string_view key, platform::Value value) {
  // A replaced or removed value (perhaps a client object) dies outside the lock.
  platform::Value replaced;
  properties_.update([&](std::optional<platform::Dictionary>& properties) {
    if (value.isAbsent()) {
      if (!properties) return;
      auto entry = properties->find(key);
      if (entry == properties->end()) return;
      replaced = std::move(entry->second);
      properties->erase(entry);
      return;
    }
    if (!properties) properties.emplace();
    std::swap((*properties)[std::string(key)], value);
  });
}

platform::Value PKFSessionFetcher::propertyForKey(std::string_view key) {
  auto properties = properties_.get();
  if (!properties) return {};
  auto entry = properties->find(key);
  return entry == properties->end() ? platform::Value() : entry->second;
}

void PKFSessionFetcher::addPropertiesFromDictionary(const platform::Dictionary& dictionary) {
  // Replaced values die outside the lock.
  std::vector<platform::Value> replaced;
  properties_.update([&](std::optional<platform::Dictionary>& properties) {
    if (!properties) {
      properties = dictionary;
      return;
    }
    for (const auto& [key, value] : dictionary) {
      platform::Value previous = value;
      std::swap((*properties)[key], previous);
      replaced.push_back(std::move(previous));
    }
  });
}

std::optional<std::string> PKFSessionFetcher::comment() { return comment_.get(); }
void PKFSessionFetcher::setComment(std::optional<std::string> comment) {
  comment_.set(std::move(comment));
}
std::optional<std::string> PKFSessionFetcher::log() { return log_.get(); }
void PKFSessionFetcher::setLog(std::optional<std::string> log) { log_.set(std::move(log)); }

std::shared_ptr<platform::DispatchQueue> PKFSessionFetcher::callbackQueue() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::callbackQueue");
  return callbackQueue_;
}

void PKFSessionFetcher::setCallbackQueue(std::shared_ptr<platform::DispatchQueue> queue) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setCallbackQueue");
  callbackQueue_ = queue ? std::move(queue) : platform::DispatchQueue::main();
}

std::shared_ptr<platform::OperationQueue> PKFSessionFetcher::sessionDelegateQueue() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::sessionDelegateQueue");
  return sessionDelegateQueue_;
}

void PKFSessionFetcher::setSessionDelegateQueue(std::shared_ptr<platform::OperationQueue> queue) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setSessionDelegateQueue");
  if (!queue) queue = platform::OperationQueue::main();
  if (queue == sessionDelegateQueue_) return;
  if (isFetchingUnsynchronized()) {
    platform::log::warning("sessionDelegateQueue should not change after fetch begins");
    return;
  }
  sessionDelegateQueue_ = std::move(queue);
}

void PKFSessionFetcher::setTestBlock(PKFSessionFetcherTestBlock block) {
  testBlock_.set(std::move(block));
}
PKFSessionFetcherTestBlock PKFSessionFetcher::testBlock() { return testBlock_.get(); }
std::optional<platform::URL> PKFSessionFetcher::redirectedFromURL() {
  return redirectedFromURL_.get();
}
void PKFSessionFetcher::setTimeSource(std::shared_ptr<PKFFetcherTimeSource> source) {
  timeSource_.set(source ? std::move(source) : PKFFetcherTimeSource::system());
}
std::shared_ptr<PKFFetcherTimeSource> PKFSessionFetcher::timeSource() { return timeSource_.get(); }
platform::Date PKFSessionFetcher::now() { return timeSource()->now(); }

// ---- PKFSelectorTarget ----

std::optional<std::vector<std::string>> PKFSessionFetcher::argumentTypesForSelector(std::string_view selector) const {
  // The three entries match the count that performSelector() demands for this selector; change
  // both together.
  if (selector == PKFFetcherAuthorizationProtocol::kFetcherFinishedSelector) return std::vector<std::string>{"@", "@", "@"};
  return std::nullopt;
}

void PKFSessionFetcher::performSelector(std::string_view selector, const std::vector<platform::Value>& arguments) {
  // An unknown selector or a wrong number of arguments is logged and otherwise ignored. This test
  // must come before the accesses to arguments[0] to arguments[2], which have no bounds check.
  if (selector != PKFFetcherAuthorizationProtocol::kFetcherFinishedSelector || arguments.size() != 3) {
    platform::log::error(className() + " does not respond to " + std::string(selector));
    return;
  }
  auto error = arguments[2].objectAs<platform::Error>();
  authorizerRequestFinishedWithError(arguments[0].objectAs<PKFFetcherAuthorizationProtocol>(),
                                     arguments[1].objectAs<platform::URLRequest>(), std::move(error));
}

void PKFSessionFetcher::logNowWithError(const platform::ErrorRef& error) {
  // The caller must not hold the fetcher's lock; setDeferResponseBodyLogging() calls this from a
  // queued operation, after its own guard has ended.
  PKFSessionCheckNotSynchronized(this, "logNowWithError:");
  logFetchWithError(error);
}

bool PKFSessionFetcher::deferResponseBodyLogging() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::deferResponseBodyLogging");
  return deferResponseBodyLogging_;
}

void PKFSessionFetcher::setDeferResponseBodyLogging(bool defer) {
  std::shared_ptr<platform::OperationQueue> logQueue;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setDeferResponseBodyLogging");
    if (deferResponseBodyLogging_ && !defer && !hasLoggedError_) logQueue = sessionDelegateQueue_;
    deferResponseBodyLogging_ = defer;
  }
  // The held-back record is written where completions are logged.
  auto self = weak_from_this().lock();
  if (logQueue && self) logQueue->addOperation([self] { self->logNowWithError(nullptr); });
}
