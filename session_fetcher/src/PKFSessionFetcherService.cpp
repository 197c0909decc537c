// Fetcher service: factories, settings, the authorizer hand-over and the
// shared session's life. Scheduling is in PKFSessionFetcherServiceScheduling.cpp.

#include "session_fetcher/PKFSessionFetcherService.h"

#include "platform/log.h"
#include "session_fetcher/PKFFetcherUserAgent.h"
#include "session_fetcher/PKFSessionFetcherSessionDelegateDispatcher.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

std::shared_ptr<PKFSessionFetcherService> PKFSessionFetcherService::create(
    std::shared_ptr<PKFFetcherTimeSource> timeSource) {
  auto service = std::make_shared<PKFSessionFetcherService>(
      Token{}, timeSource ? std::move(timeSource) : PKFFetcherTimeSource::system());
  // The dispatcher holds the service weakly, so it is made once the service is shared.
  platform::RecursiveLock::Guard guard(service->lock_, service.get(), "PKFSessionFetcherService::create");
  service->delegateDispatcher_ = service->makeDispatcherLocked();
  return service;
}

PKFSessionFetcherService::PKFSessionFetcherService(Token, std::shared_ptr<PKFFetcherTimeSource> timeSource)
    : timeSource_(std::move(timeSource)),
      callbackQueue_(platform::DispatchQueue::main()),
      delegateQueue_(platform::OperationQueue::create("com.quandor.PKFSessionFetcher.NSURLSessionDelegateQueue")),
      userAgent_(PKFFetcherStandardUserAgentString(nullptr)) {
  PKFSessionSyncMonitorInternal::install();
  delegateQueue_.get()->setMaxConcurrentOperationCount(1);
}

PKFSessionFetcherService::~PKFSessionFetcherService() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::dealloc");
  detachAuthorizerLocked();
  abandonDispatcherLocked();
}

// Reads unusedSessionTimeout_, so callers hold lock_. Each dispatcher starts with the timeout in
// force when it is made; setUnusedSessionTimeout updates the current one.
std::shared_ptr<PKFSessionFetcherSessionDelegateDispatcher> PKFSessionFetcherService::makeDispatcherLocked() {
  return PKFSessionFetcherSessionDelegateDispatcher::initWithParentService(shared_from_this(), unusedSessionTimeout_,
                                                                           timeSource_);
}

// ---- Factories ----

std::shared_ptr<PKFSessionFetcher> PKFSessionFetcherService::fetcherWithRequest(
    const std::shared_ptr<const platform::URLRequest>& request, const PKFSessionFetcherFactory& fetcherClass) {
  // The getters take and release their locks one by one, so no lock is held while the factory or a
  // fetcher setter runs. It also means that the settings are not one snapshot: a setter on another
  // thread may take effect halfway through.
  auto fetcher = fetcherClass(request, configuration());
  // A factory may decline by returning null, and callers of every fetcherWith method must expect
  // that result.
  if (!fetcher) return nullptr;
  fetcher->setCallbackQueue(callbackQueue());
  fetcher->setSessionDelegateQueue(sessionDelegateQueue());
  fetcher->setChallengeBlock(challengeBlock());
  fetcher->setCredential(credential());
  fetcher->setProxyCredential(proxyCredential());
  fetcher->setAuthorizer(authorizer());
  fetcher->setCookieStorage(cookieStorage());
  fetcher->setAllowedInsecureSchemes(allowedInsecureSchemes());
  fetcher->setAllowLocalhostRequest(allowLocalhostRequest());
  fetcher->setAllowInvalidServerCertificates(allowInvalidServerCertificates());
  fetcher->setConfigurationBlock(configurationBlock());
  // The intervals come after the switch: switching retry on resets them.
  fetcher->setRetryEnabled(isRetryEnabled());
  fetcher->setRetryBlock(retryBlock());
  fetcher->setMaxRetryInterval(maxRetryInterval());
  fetcher->setMinRetryInterval(minRetryInterval());
  fetcher->setProperties(properties());
  fetcher->setService(shared_from_this());
  // A negative method means that none was chosen, and the fetcher keeps its own. With -1 the
  // setter is skipped, with 0 it is called.
  if (const long method = cookieStorageMethod(); method >= 0) fetcher->setCookieStorageMethod(method);
  const auto agent = userAgent();
  // A User-Agent header already in the request wins over the service's. A null request counts as
  // having no header, and an unset or empty agent adds nothing.
  if (agent && !agent->empty() && !(request && request->valueForHTTPHeaderField("User-Agent"))) {
    fetcher->setRequestValue(*agent, "User-Agent");
  }
  fetcher->setTestBlock(testBlock());
  return fetcher;
}

std::shared_ptr<PKFSessionFetcher> PKFSessionFetcherService::fetcherWithRequest(
    const std::shared_ptr<const platform::URLRequest>& request) {
  return fetcherWithRequest(request, [](const std::shared_ptr<const platform::URLRequest>& r,
                                        std::shared_ptr<platform::URLSessionConfiguration> configuration) {
    return std::make_shared<PKFSessionFetcher>(r, std::move(configuration));
  });
}

std::shared_ptr<PKFSessionFetcher> PKFSessionFetcherService::fetcherWithURL(const platform::URL& url) {
  return fetcherWithRequest(platform::URLRequest::create(url));
}

std::shared_ptr<PKFSessionFetcher> PKFSessionFetcherService::fetcherWithURLString(std::string_view urlString) {
  auto url = platform::URL::parse(urlString);
  // Text that does not parse as a URL gives null here, before any factory runs.
  return url ? fetcherWithURL(*url) : nullptr;
}

// ---- Settings under the lock ----

std::shared_ptr<platform::DispatchQueue> PKFSessionFetcherService::callbackQueue() { return callbackQueue_.get(); }

void PKFSessionFetcherService::setCallbackQueue(std::shared_ptr<platform::DispatchQueue> queue) {
  callbackQueue_.set(queue ? std::move(queue) : platform::DispatchQueue::main());
}

std::shared_ptr<platform::OperationQueue> PKFSessionFetcherService::sessionDelegateQueue() {
  return delegateQueue_.get();
}

void PKFSessionFetcherService::setSessionDelegateQueue(std::shared_ptr<platform::OperationQueue> queue) {
  delegateQueue_.set(queue ? std::move(queue) : platform::OperationQueue::main());
}

long PKFSessionFetcherService::cookieStorageMethod() { return cookieStorageMethod_.get(); }
void PKFSessionFetcherService::setCookieStorageMethod(long method) { cookieStorageMethod_.set(method); }

double PKFSessionFetcherService::unusedSessionTimeout() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::unusedSessionTimeout");
  return unusedSessionTimeout_;
}

void PKFSessionFetcherService::setUnusedSessionTimeout(double seconds) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::setUnusedSessionTimeout");
  unusedSessionTimeout_ = seconds;
  if (delegateDispatcher_) delegateDispatcher_->setDiscardInterval(seconds);
}

std::optional<platform::Date> PKFSessionFetcherService::stoppedAllFetchersDate() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::stoppedAllFetchersDate");
  return stoppedAllFetchersDate_;
}

// ---- Settings read and written whole ----

std::shared_ptr<platform::URLSessionConfiguration> PKFSessionFetcherService::configuration() {
  return configuration_.get();
}
void PKFSessionFetcherService::setConfiguration(std::shared_ptr<platform::URLSessionConfiguration> value) {
  configuration_.set(std::move(value));
}
PKFSessionFetcherConfigurationBlock PKFSessionFetcherService::configurationBlock() { return configurationBlock_.get(); }
void PKFSessionFetcherService::setConfigurationBlock(PKFSessionFetcherConfigurationBlock value) {
  configurationBlock_.set(std::move(value));
}
std::shared_ptr<platform::HTTPCookieStorage> PKFSessionFetcherService::cookieStorage() { return cookieStorage_.get(); }
void PKFSessionFetcherService::setCookieStorage(std::shared_ptr<platform::HTTPCookieStorage> value) {
  cookieStorage_.set(std::move(value));
}
PKFSessionFetcherChallengeBlock PKFSessionFetcherService::challengeBlock() { return challengeBlock_.get(); }
void PKFSessionFetcherService::setChallengeBlock(PKFSessionFetcherChallengeBlock value) {
  challengeBlock_.set(std::move(value));
}
std::shared_ptr<platform::URLCredential> PKFSessionFetcherService::credential() { return credential_.get(); }
void PKFSessionFetcherService::setCredential(std::shared_ptr<platform::URLCredential> value) {
  credential_.set(std::move(value));
}
std::shared_ptr<platform::URLCredential> PKFSessionFetcherService::proxyCredential() { return proxyCredential_.get(); }
void PKFSessionFetcherService::setProxyCredential(std::shared_ptr<platform::URLCredential> value) {
  proxyCredential_.set(std::move(value));
}
std::optional<std::vector<std::string>> PKFSessionFetcherService::allowedInsecureSchemes() {
  return allowedInsecureSchemes_.get();
}
void PKFSessionFetcherService::setAllowedInsecureSchemes(std::optional<std::vector<std::string>> value) {
  allowedInsecureSchemes_.set(std::move(value));
}
PKFSessionFetcherRetryBlock PKFSessionFetcherService::retryBlock() { return retryBlock_.get(); }
void PKFSessionFetcherService::setRetryBlock(PKFSessionFetcherRetryBlock value) { retryBlock_.set(std::move(value)); }
std::optional<platform::Dictionary> PKFSessionFetcherService::properties() { return properties_.get(); }
void PKFSessionFetcherService::setProperties(std::optional<platform::Dictionary> value) {
  properties_.set(std::move(value));
}
std::optional<std::string> PKFSessionFetcherService::userAgent() { return userAgent_.get(); }
void PKFSessionFetcherService::setUserAgent(std::optional<std::string> value) { userAgent_.set(std::move(value)); }
PKFSessionFetcherTestBlock PKFSessionFetcherService::testBlock() { return testBlock_.get(); }
void PKFSessionFetcherService::setTestBlock(PKFSessionFetcherTestBlock value) { testBlock_.set(std::move(value)); }

// ---- Authorizer ----

std::shared_ptr<PKFFetcherAuthorizationProtocol> PKFSessionFetcherService::authorizer() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::authorizer");
  return authorizer_;
}

void PKFSessionFetcherService::setAuthorizer(std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer) {
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::setAuthorizer");
    if (authorizer != authorizer_) detachAuthorizerLocked();
    authorizer_ = authorizer;
  }
  if (authorizer && authorizer->implementsOperation("setFetcherService:")) {
    authorizer->setFetcherService(shared_from_this());
  }
}

void PKFSessionFetcherService::detachAuthorizerLocked() {
  PKFSessionCheckSynchronized(this, "detachAuthorizer");
  if (!authorizer_ || !authorizer_->implementsOperation("fetcherService")) return;
  // An authorizer attached to another service keeps that link.
  if (authorizer_->fetcherService().get() == static_cast<PKFSessionFetcherServiceProtocol*>(this)) {
    authorizer_->setFetcherService(nullptr);
  }
}

// ---- Shared session ----

std::shared_ptr<PKFSessionFetcherSessionDelegateDispatcher> PKFSessionFetcherService::delegateDispatcher() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::delegateDispatcher");
  return delegateDispatcher_;
}

std::shared_ptr<platform::URLSession> PKFSessionFetcherService::session() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::session");
  return delegateDispatcher_ ? delegateDispatcher_->session() : nullptr;
}

std::shared_ptr<platform::URLSessionDelegate> PKFSessionFetcherService::sessionDelegate() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::sessionDelegate");
  return delegateDispatcher_;
}

bool PKFSessionFetcherService::reuseSession() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::reuseSession");
  return delegateDispatcher_ != nullptr;
}

void PKFSessionFetcherService::setReuseSession(bool reuse) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::setReuseSession");
  if (reuse == (delegateDispatcher_ != nullptr)) return;
  abandonDispatcherLocked();
  if (reuse) delegateDispatcher_ = makeDispatcherLocked();
}

std::shared_ptr<platform::URLSession> PKFSessionFetcherService::sessionForFetcherCreation() {
  PKFSessionCheckNotSynchronized(this, "sessionForFetcherCreation");
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::sessionForFetcherCreation");
    if (!delegateDispatcher_) return nullptr;
  }
  sessionCreationSemaphore_.wait(-1);
  std::shared_ptr<platform::URLSession> session;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::sessionForFetcherCreation");
    if (delegateDispatcher_) {
      delegateDispatcher_->startSessionUsage();
      session = delegateDispatcher_->session();
    }
  }
  if (session) {
    sessionCreationSemaphore_.signal();
  } else {
    // This thread now creates the shared session; fetcherDidCreateSession opens the gate.
    std::lock_guard<std::mutex> hold(gateMutex_);
    gateHolder_ = std::this_thread::get_id();
  }
  return session;
}

// A fetcher may report a session without having passed the gate, for instance when sharing is off.
// Signalling then would let one caller too many through, so only the recorded thread may signal,
// and only once.
void PKFSessionFetcherService::openGateIfHeldByThisThread() {
  {
    std::lock_guard<std::mutex> hold(gateMutex_);
    if (gateHolder_ != std::this_thread::get_id()) return;
    // The holder is cleared before the signal. In the other order, the next thread could record
    // itself first and have its entry wiped, leaving the gate shut.
    gateHolder_.reset();
  }
  sessionCreationSemaphore_.signal();
}

// Null means that the fetcher does not use a shared session: it has no session, its session has no
// delegate, or a fetcher is itself the delegate. Only a delegate of some other class is logged.
std::shared_ptr<PKFSessionFetcherSessionDelegateDispatcher> PKFSessionFetcherService::delegateDispatcherForFetcher(
    const std::shared_ptr<PKFSessionFetcher>& fetcher) {
  auto session = fetcher->session();
  if (!session) return nullptr;
  auto delegate = session->delegate();
  if (!delegate || std::dynamic_pointer_cast<PKFSessionFetcher>(delegate)) return nullptr;
  auto dispatcher = std::dynamic_pointer_cast<PKFSessionFetcherSessionDelegateDispatcher>(delegate);
  if (!dispatcher) platform::log::warning("Fetcher delegate class: not a PKFSessionFetcherSessionDelegateDispatcher");
  return dispatcher;
}

// The new session goes to the dispatcher that is its delegate, which need not be the service's
// current one if that was replaced meanwhile. Fetchers that cannot share skip this part but still
// reach the gate call.
void PKFSessionFetcherService::fetcherDidCreateSession(const std::shared_ptr<PKFSessionFetcher>& fetcher) {
  if (fetcher->canShareSession()) {
    auto session = fetcher->session();
    if (!session) platform::log::warning("Fetcher missing its session: " + fetcher->description());
    if (auto dispatcher = delegateDispatcherForFetcher(fetcher)) {
      if (dispatcher->session()) platform::log::warning("Fetcher made an extra session: " + fetcher->description());
      dispatcher->setSession(session);
    }
  }
  // Also when no session came of it, so no later fetcher waits for ever.
  openGateIfHeldByThisThread();
}

void PKFSessionFetcherService::fetcherDidBeginFetching(const std::shared_ptr<PKFSessionFetcher>& fetcher) {
  auto dispatcher = delegateDispatcherForFetcher(fetcher);
  if (!dispatcher) return;
  if (!fetcher->canShareSession()) platform::log::warning("Inappropriate shared session: " + fetcher->description());
  auto shared = dispatcher->session();
  auto own = fetcher->session();
  if (!shared) platform::log::warning("Missing delegate session: " + fetcher->description());
  if (shared != own) {
    platform::log::warning("Inconsistent session: " + fetcher->description() + " " +
                           (own ? own->sessionDescription() : "(null)") + " (shared: " +
                           (shared ? shared->sessionDescription() : "(null)") + ")");
  }
  // A task is registered only with the dispatcher whose session it runs in. The mismatches above
  // are logged and the fetcher is left unregistered.
  if (!shared || shared != own) return;
  if (auto task = fetcher->sessionTask()) {
    dispatcher->setFetcherForTask(fetcher, task);
  } else {
    platform::log::warning("Missing session task: " + fetcher->description());
  }
}

void PKFSessionFetcherService::abandonDispatcherLocked() {
  PKFSessionCheckSynchronized(this, "abandonDispatcher");
  // The move empties the field before abandon runs, so sharing already reads as off during that
  // call.
  if (auto dispatcher = std::move(delegateDispatcher_)) dispatcher->abandon();
}

void PKFSessionFetcherService::resetSessionInternalLocked() {
  PKFSessionCheckSynchronized(this, "resetSessionInternal");
  // With sharing off a reset does nothing; making a dispatcher here would switch sharing on.
  if (!delegateDispatcher_) return;
  abandonDispatcherLocked();
  delegateDispatcher_ = makeDispatcherLocked();
}

void PKFSessionFetcherService::resetSession() {
  PKFSessionCheckNotSynchronized(this, "resetSession");
  sessionCreationSemaphore_.wait(-1);
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::resetSession");
    resetSessionInternalLocked();
  }
  sessionCreationSemaphore_.signal();
}

void PKFSessionFetcherService::resetSessionForDispatcherDiscardTimer(const std::shared_ptr<PKFFetcherTimer>& timer) {
  PKFSessionCheckNotSynchronized(this, "resetSessionForDispatcherDiscardTimer:");
  sessionCreationSemaphore_.wait(-1);
  {
    platform::RecursiveLock::Guard guard(lock_, this,
                                         "PKFSessionFetcherService::resetSessionForDispatcherDiscardTimer");
    if (delegateDispatcher_ && delegateDispatcher_->discardTimer() == timer) resetSessionInternalLocked();
  }
  sessionCreationSemaphore_.signal();
}
