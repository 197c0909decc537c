// The life of one fetch: begin (tests, session, service, authorization, task)
// and stop.

#include <algorithm>
#include <limits>

#include "PKFSessionFetcherLogRedaction.h"
#include "PKFURLOrigin.h"
#include "platform/foundation/files.h"
#include "platform/log.h"
#include "platform/url_session/URLSessionDownloadTask.h"
#include "session_fetcher/PKFSessionCookieStorage.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionFetcherAssertValidSelector.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

namespace {

std::string urlText(const std::optional<platform::URL>& url) {
  return url ? PKFLogProcessURLText(url) : std::string("(missing URL)");
}

// The schemes "http" and "ftp" give "(http, ftp)"; an unset or empty list gives " @[] ".
std::string listText(const std::optional<std::vector<std::string>>& list) {
  if (!list || list->empty()) return " @[] ";
  std::string text = "(";
  for (std::size_t i = 0; i < list->size(); ++i) text += (i ? ", " : "") + (*list)[i];
  return text + ")";
}

}  // namespace

platform::ErrorRef PKFSessionFetcher::errorWithFailingURL(std::int64_t code) const {
  std::optional<platform::URL> url;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::errorWithFailingURL");
    if (request_) url = request_->url();
  }
  return platform::Error::make(kPKFSessionFetcherErrorDomain, code,
                               {{platform::Error::kFailingURLStringKey, urlText(url)}});
}

// The handler is stored before the begin, because the begin can fail before it returns and reports
// that failure through the stored callbacks.
void PKFSessionFetcher::beginFetchWithCompletionHandler(PKFSessionFetcherCompletionHandler handler) {
  PKFSessionCheckNotSynchronized(this, "beginFetchWithCompletionHandler:");
  setCompletionHandler(std::move(handler));
  beginFetchMayDelay(true, true);
}

void PKFSessionFetcher::beginFetchWithDelegate(const std::shared_ptr<platform::Object>& delegate,
                                               const std::string& didFinishSelector) {
  PKFSessionCheckNotSynchronized(this, "beginFetchWithDelegate:didFinishSelector:");
  beginFetchWithCompletionHandler(completionHandlerWithTarget(delegate, didFinishSelector));
}

// Begins again with the callbacks already stored, and lets the service and the authorizer have
// their say once more.
void PKFSessionFetcher::beginFetchForRetry() {
  PKFSessionCheckNotSynchronized(this, "beginFetchForRetry");
  beginFetchMayDelay(true, true);
}

// Accepts https first, then a listed scheme, then a localhost URL if the fetcher allows it. A
// refusal is logged here, and the caller turns the false result into an error.
bool PKFSessionFetcher::passesInsecureSchemeCheck(const platform::URL& url) {
  // Linux's URL loading has no transport-security policy, so this check is
  // the only guard against insecure loads and always runs.
  const std::string& scheme = url.scheme();
  if (platform::equalsIgnoringCase(scheme, "https")) return true;
  auto allowed = allowedInsecureSchemes();
  if (allowed && std::any_of(allowed->begin(), allowed->end(),
                             [&](const std::string& s) { return platform::equalsIgnoringCase(s, scheme); })) {
    return true;
  }
  const std::string& host = url.host();
  const bool localhost = (host.empty() && url.isFileURL()) || PKFIsLocalhost(&host);
  if (localhost) {
    if (allowLocalhostRequest()) return true;
    platform::log::warning("Fetch request for localhost but fetcher allowLocalhostRequest is not set: " +
                           PKFLogProcessURLText(url));
  } else {
    platform::log::warning("Insecure fetch request has a scheme (" + scheme +
                           ") not found in fetcher allowedInsecureSchemes (" + listText(allowed) +
                           "): " + PKFLogProcessURLText(url));
  }
  return false;
}

bool PKFSessionFetcher::mayAuthorizeURLUnsynchronized(const std::optional<platform::URL>& url) {
  PKFSessionCheckSynchronized(this, "mayAuthorizeURLUnsynchronized");
  // A fetch without a URL of its own (resume bytes) has no origin to protect yet.
  return !originURL_ || PKFIsSameOrigin(originURL_, url);
}

// What one attempt's begin reads once, and what its steps decide.
struct PKFSessionFetcher::BeginState {
  std::shared_ptr<PKFSessionFetcher> self;
  bool mayDelay = true;
  bool mayAuthorize = true;

  // Read in one hold of the fetcher's lock (the request is the fetcher's
  // own object, changed only under the lock).
  std::shared_ptr<platform::URLRequest> request;
  std::optional<platform::URL> url;
  std::optional<std::string> priorSessionIdentifier;
  std::shared_ptr<platform::OperationQueue> delegateQueue;
  bool hasTask = false;
  std::optional<platform::URL> bodyFileURL;
  PKFSessionFetcherBodyStreamProvider streamProvider;
  bool useUploadTask = false;
  std::int64_t servicePriority = 0;
  std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer;
  bool mayCarryCredential = true;
  std::optional<platform::URL> destination;
  std::shared_ptr<platform::URLSession> session;

  // Settings read whole.
  platform::BytesRef resumeData;
  platform::BytesRef body;
  std::shared_ptr<PKFSessionFetcherServiceProtocol> service;
  bool decidesResponses = false;

  // Decided by the steps.
  bool isDataRequest = false;
  bool usingBackground = false;
  bool shareable = false;
  bool reattach = false;
  std::string effectiveMethod;
  bool isGET = true;
  bool needsUploadTask = false;
  bool bodyInMemory = false;
  std::shared_ptr<platform::URLSessionTask> task;
};

void PKFSessionFetcher::beginFetchMayDelay(bool mayDelay, bool mayAuthorize) {
  PKFSessionCheckNotSynchronized(this, "beginFetchMayDelay:mayAuthorize:");
  BeginState state;
  state.self = shared_from_this();
  state.mayDelay = mayDelay;
  state.mayAuthorize = mayAuthorize;
  if (!readBeginState(state) || !failIfNotBeginnable(state)) return;
  chooseSession(state);
  if (state.reattach) {
    reattachBackgroundSession(state);
    return;
  }
  if (!gateByService(state)) return;
  prepareBody(state);
  if (!authorizeIfNeeded(state) || !makeTask(state)) return;
  startTask(state);
}

bool PKFSessionFetcher::readBeginState(BeginState& s) {
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::readBeginState");
    // A stopped fetch starts no further attempt; its stop already told the service.
    if (userStoppedFetching_) return false;
    s.request = request_;
    if (s.request) s.url = s.request->url();
    if (!originURL_) originURL_ = s.url;
    s.mayCarryCredential = mayAuthorizeURLUnsynchronized(s.url);
    s.priorSessionIdentifier = sessionIdentifier_;
    s.delegateQueue = sessionDelegateQueue_;
    s.hasTask = sessionTask_ != nullptr;
    s.bodyFileURL = bodyFileURL_;
    s.streamProvider = bodyStreamProvider_;
    s.useUploadTask = useUploadTask_;
    s.servicePriority = servicePriority_;
    s.authorizer = authorizer_;
    s.destination = destinationFileURL_;
    s.session = session_;
  }
  s.resumeData = downloadResumeData_.get();
  s.body = bodyData_.get();
  s.service = service_.get();
  s.decidesResponses = static_cast<bool>(didReceiveResponseBlock_.get());
  if (s.delegateQueue->maxConcurrentOperationCount() != 1) {
    platform::log::warning("delegate queue " + s.delegateQueue->name() + " should support one concurrent operation, not " +
                           std::to_string(s.delegateQueue->maxConcurrentOperationCount()));
  }
  const platform::Date beginning = now();
  initialBeginFetchDate_.update([&](std::optional<platform::Date>& date) {
    if (!date) date = beginning;
  });
  return true;
}

bool PKFSessionFetcher::failIfNotBeginnable(BeginState& s) {
  if (s.hasTask) {
    if (s.priorSessionIdentifier) return false;
    platform::log::warning("Fetch object " + description() + " being reused; this should never happen");
    failToBeginFetchWithError(errorWithFailingURL(PKFSessionFetcherErrorDownloadFailed));
    return false;
  }
  if (!s.url && !s.resumeData && !s.priorSessionIdentifier) {
    platform::log::warning("Beginning a fetch requires a request with a URL");
    failToBeginFetchWithError(errorWithFailingURL(PKFSessionFetcherErrorDownloadFailed));
    return false;
  }
  if (s.bodyFileURL) {
    auto size = platform::files::fileSize(s.bodyFileURL->filePath());
    if (!size.ok()) {
      platform::log::warning("Body file is unreachable: " + s.bodyFileURL->filePath() + "\n  " +
                             size.error()->description());
      failToBeginFetchWithError(size.error());
      return false;
    }
  }
  s.isDataRequest = s.url && s.url->scheme() == "data";
  if (s.url && !s.isDataRequest && !passesInsecureSchemeCheck(*s.url)) {
    failToBeginFetchWithError(errorWithFailingURL(PKFSessionFetcherErrorInsecureRequest));
    return false;
  }
  return true;
}

void PKFSessionFetcher::chooseSession(BeginState& s) {
  // Subclasses decide on background sessions: both are virtual, asked outside the lock.
  const bool background = !s.isDataRequest && useBackgroundSession() && canFetchWithBackgroundSession();
  if (!cookieStorage_.get()) cookieStorage_.set(staticCookieStorage());
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::chooseSession");
    if (s.isDataRequest) {
      if (sessionIdentifier_) platform::log::warning("Converting background to foreground session for " + urlText(s.url));
      forgetSessionIdentifierForFetcher();
      useBackgroundSession_ = false;
      s.priorSessionIdentifier.reset();
    }
    usingBackgroundSession_ = background;
    s.usingBackground = background;
    s.reattach = sessionIdentifier_ && !s.request;
    // A session allows every later response by itself once one of its
    // fetchers keeps the default answer, so a fetcher that decides on its
    // response keeps a session of its own, where its answer still holds.
    canShareSession_ = !s.reattach && !background && !s.decidesResponses;
    s.shareable = canShareSession_;
  }
  if (!s.session && s.shareable && s.service) {
    s.session = s.service->sessionForFetcherCreation();
    setSession(s.session);
  }
  if (!s.session) createSession(s);
}

void PKFSessionFetcher::createSession(BeginState& s) {
  auto config = configuration_.get();
  if (!config) {
    if (s.priorSessionIdentifier || s.usingBackground) {
      std::string identifier =
          s.priorSessionIdentifier ? *s.priorSessionIdentifier : createSessionIdentifierWithMetadata(std::nullopt);
      registerFetcherForSessionIdentifier(identifier, s.self);
      {
        platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::createSession");
        sessionIdentifier_ = identifier;
        usingBackgroundSession_ = true;
        canShareSession_ = false;
      }
      s.usingBackground = true;
      s.shareable = false;
      config = platform::URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(identifier);
    } else {
      config = platform::URLSessionConfiguration::ephemeralSessionConfiguration();
    }
    config->setTLSMinimumSupportedProtocolVersion(platform::TLSProtocolVersion::TLSv1_2);
    configuration_.set(config);
  }
  config->setHTTPCookieStorage(cookieStorage_.get());
  if (auto configure = configurationBlock_.get()) configure(s.self, *config);

  std::shared_ptr<platform::URLSessionDelegate> sessionDelegate;
  if (s.shareable && s.service) sessionDelegate = s.service->sessionDelegate();
  if (!sessionDelegate) sessionDelegate = std::static_pointer_cast<platform::URLSessionDelegate>(s.self);
  s.session = platform::URLSession::sessionWithConfiguration(*config, sessionDelegate, s.delegateQueue);
  if (!s.session) platform::log::warning("Couldn't create session");
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::createSession");
    session_ = s.session;
    if (s.session && sessionDelegate.get() == static_cast<platform::URLSessionDelegate*>(this)) {
      shouldInvalidateSession_ = true;
    }
  }
  if (s.service) s.service->fetcherDidCreateSession(s.self);
  if (s.session && s.session->delegate() != sessionDelegate) platform::log::warning("Couldn't assign delegate.");
}

void PKFSessionFetcher::reattachBackgroundSession(BeginState& s) {
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::reattachBackgroundSession");
    shouldInvalidateSession_ = true;
  }
  if (!s.session) return;
  s.session->getTasksWithCompletionHandler([self = s.self](auto dataTasks, auto uploadTasks, auto downloadTasks) {
    if (!dataTasks.empty() || !uploadTasks.empty() || !downloadTasks.empty()) return;
    platform::DispatchQueue::main()->asyncAfter(1.0, [self] {
      if (self->sessionTask()) return;
      self->removePersistedBackgroundSessionFromDefaults();
      self->failToBeginFetchWithError(
          platform::Error::make(kPKFSessionFetcherErrorDomain, PKFSessionFetcherErrorBackgroundFetchFailed));
    });
  });
}

bool PKFSessionFetcher::gateByService(BeginState& s) {
  if (s.servicePriority == std::numeric_limits<std::int64_t>::min()) s.mayDelay = false;
  if (!s.mayDelay || !s.service) return true;
  bool stoppedBefore;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::gateByService");
    stoppedBefore = userStoppedFetching_;
    admitting_ = !stoppedBefore;
  }
  if (stoppedBefore) {
    abandonUnstartedSession();
    return false;
  }
  const bool admitted = s.service->fetcherShouldBeginFetching(s.self);
  bool stoppedMeanwhile;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::gateByService");
    admitting_ = false;
    stoppedMeanwhile = std::exchange(stoppedDuringAdmission_, false);
  }
  if (stoppedMeanwhile) {
    abandonUnstartedSession();
    s.service->fetcherDidStop(s.self);
    return false;
  }
  if (!admitted && s.shareable) setSession(nullptr);
  return admitted;
}

void PKFSessionFetcher::prepareBody(BeginState& s) {
  // A download from resume bytes has no request of its own yet: a local
  // placeholder stands in for the method and body rules.
  if (!s.request) s.request = platform::URLRequest::create();
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::prepareBody");
  downloadedData_.reset();
  downloadedLength_ = 0;
  auto& request = *s.request;
  auto override = request.valueForHTTPHeaderField("X-HTTP-Method-Override");
  s.effectiveMethod = override ? *override : request.httpMethod();
  s.isGET = s.effectiveMethod.empty() || s.effectiveMethod == "GET";
  const bool hasBody = s.body || s.streamProvider || request.httpBodyStream();
  s.needsUploadTask = s.useUploadTask || s.bodyFileURL || s.streamProvider;
  if (!hasBody) return;
  if (s.isGET) {
    request.setHTTPMethod("POST");
    s.isGET = false;
  }
  if (s.body && !s.needsUploadTask) request.setHTTPBody(s.body);
  if (!s.body && request.httpBodyStream()) {
    request.setHTTPBodyStream(loggedInputStreamForInputStream(request.httpBodyStream()));
  }
}

bool PKFSessionFetcher::authorizeIfNeeded(BeginState& s) {
  if (!s.mayAuthorize || !s.authorizer || s.isDataRequest || !s.mayCarryCredential) return true;
  // The authorizer reads a snapshot: it must not be called under the lock.
  auto snapshot = request();
  if (snapshot && s.authorizer->isAuthorizedRequest(*snapshot)) return true;
  if (s.shareable) setSession(nullptr);
  authorizeRequest();
  return false;
}

bool PKFSessionFetcher::makeTask(BeginState& s) {
  const auto& session = s.session;
  const auto& request = *s.request;
  const std::string sessionText = session ? session->sessionDescription() : std::string("(no session)");
  const std::string requestText = PKFLogProcessRequestText(s.request.get());
  std::shared_ptr<platform::URLSessionTask> task;
  if (s.resumeData) {
    if (session) task = session->downloadTaskWithResumeData(*s.resumeData);
    if (!task) {
      platform::log::warning("Failed downloadTaskWithResumeData for " + sessionText + ", resume data " +
                             std::to_string(s.resumeData->size()) + " bytes");
    }
  } else if (s.destination && !s.isDataRequest) {
    if (session) task = session->downloadTaskWithRequest(request);
    if (!task) platform::log::warning("Failed downloadTaskWithRequest for " + sessionText + ", " + requestText);
  } else if (s.needsUploadTask) {
    s.bodyInMemory = true;
    if (s.bodyFileURL) {
      if (session) task = session->uploadTaskWithRequest(request, *s.bodyFileURL);
      if (!task) {
        platform::log::warning("Failed uploadTaskWithRequest for " + sessionText + ", " + requestText + ", file " +
                               s.bodyFileURL->filePath());
      }
    } else if (s.streamProvider) {
      if (session) task = session->uploadTaskWithStreamedRequest(request);
      if (!task) platform::log::warning("Failed uploadTaskWithStreamedRequest for " + sessionText + ", " + requestText);
    } else {
      if (!s.body) platform::log::warning("Upload task needs body data, " + requestText);
      auto uploadBody = s.body ? s.body : std::make_shared<const platform::Bytes>();
      if (session) task = session->uploadTaskWithRequest(request, uploadBody);
      if (!task) {
        platform::log::warning("Failed uploadTaskWithRequest for " + sessionText + ", " + requestText +
                               ", body data " + std::to_string(uploadBody->size()) + " bytes");
      }
    }
  } else {
    s.bodyInMemory = true;
    if (session) task = session->dataTaskWithRequest(request);
    if (!task) platform::log::warning("Failed dataTaskWithRequest for " + sessionText + ", " + requestText);
  }
  if (!task) {
    failToBeginFetchWithError(errorWithFailingURL(PKFSessionFetcherErrorTaskCreationFailed));
    return false;
  }
  s.task = std::move(task);
  return true;
}

void PKFSessionFetcher::startTask(BeginState& s) {
  if (!testBlock_.get()) testBlock_.set(globalTestBlock());
  const bool useTestBlock = static_cast<bool>(testBlock_.get());
  const bool accumulates = static_cast<bool>(accumulateDataBlock_.get());
  const std::string description = taskDescription_.get();
  bool stoppedWhileBeginning;
  bool owedStop = false;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::startTask");
    // A stop that came while the fetch was being begun found no task to
    // cancel: this one must never run. A later stop finds it and cancels it
    // (a cancelled task does not resume).
    stoppedWhileBeginning = userStoppedFetching_;
    if (!stoppedWhileBeginning) {
      sessionTask_ = s.task;
      if (retryEnabled_ && maxRetryInterval_ <= 0) {
        maxRetryInterval_ = (s.isGET || s.effectiveMethod == "HEAD") ? 60.0 : 600.0;
      }
      if (!description.empty()) s.task->setTaskDescription(description);
      if (s.bodyInMemory && !accumulates) downloadedData_ = std::make_shared<platform::Bytes>();
      if (taskPriority_ >= 0) s.task->setPriority(taskPriority_);
      usingTestBlock_ = useTestBlock;
      if (!initialRequestDate_) initialRequestDate_ = now();
      owedStop = std::exchange(stopNotificationNeeded_, true);
    }
  }
  if (stoppedWhileBeginning) {
    s.task->cancel();
    abandonUnstartedSession();
    return;
  }
  if (owedStop) {
    platform::log::warning("Start notification without a prior stop");
    postNotificationOnMainThreadWithName(kPKFSessionFetcherStoppedNotification, {}, false);
  }
  addPersistedBackgroundSessionToDefaults();
  postNotificationOnMainThreadWithName(kPKFSessionFetcherStartedNotification, {}, false);
  if (s.service) s.service->fetcherDidBeginFetching(s.self);

  if (useTestBlock) {
    simulateFetchForTestBlock();
  } else {
    s.task->resume();
  }
}

void PKFSessionFetcher::abandonUnstartedSession() {
  std::shared_ptr<platform::URLSession> unusedSession;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::abandonUnstartedSession");
    // A session made for this attempt after the stop looked would otherwise
    // keep its thread and this fetcher alive.
    if (shouldInvalidateSession_) unusedSession = std::move(session_);
  }
  if (unusedSession) unusedSession->finishTasksAndInvalidate();
}

void PKFSessionFetcher::authorizeRequest() {
  PKFSessionCheckNotSynchronized(this, "authorizeRequest");
  auto auth = authorizer();
  if (!auth || !auth->implementsOperation("authorizeRequest:delegate:didFinishSelector:")) {
    platform::log::warning("invalid authorizer for fetch");
    beginFetchMayDelay(false, false);
    return;
  }
  std::shared_ptr<platform::URLRequest> copy;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::authorizeRequest");
    copy = request_ ? request_->copy() : platform::URLRequest::create();
    authorizationRequest_ = copy;
    selfDuringAuthorization_ = shared_from_this();
  }
  auth->authorizeRequest(copy, shared_from_this(), PKFFetcherAuthorizationProtocol::kFetcherFinishedSelector);
}

void PKFSessionFetcher::authorizerRequestFinishedWithError(const std::shared_ptr<PKFFetcherAuthorizationProtocol>&,
                                                           const std::shared_ptr<platform::URLRequest>& request,
                                                           platform::ErrorRef error) {
  PKFSessionCheckNotSynchronized(this, "authorizer:request:finishedWithError:");
  std::shared_ptr<PKFSessionFetcher> keepAlive;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::authorizerRequestFinishedWithError");
    keepAlive = std::move(selfDuringAuthorization_);
    if (!keepAlive) return;  // withdrawn by a stop: no answer is expected any more
    if (!error && request) request_ = request;
  }
  if (error) {
    failToBeginFetchWithError(std::move(error));
  } else {
    beginFetchMayDelay(false, false);
  }
}

void PKFSessionFetcher::failToBeginFetchWithError(platform::ErrorRef error) {
  std::shared_ptr<platform::URLSession> unusedSession;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::failToBeginFetchWithError");
    hasStoppedFetching_ = true;
    // A session this fetcher made for an attempt that never got a task would
    // otherwise keep its thread and this fetcher alive.
    if (shouldInvalidateSession_ && session_ && !sessionTask_) unusedSession = std::move(session_);
  }
  if (unusedSession) unusedSession->finishTasksAndInvalidate();
  if (!error) error = platform::Error::make(kPKFSessionFetcherErrorDomain, PKFSessionFetcherErrorDownloadFailed);
  invokeFetchCallbacksOnCallbackQueueWithData(nullptr, error);
  releaseCallbacks();
  if (auto fetchService = service()) fetchService->fetcherDidStop(shared_from_this());
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::failToBeginFetchWithError");
  authorizer_.reset();
}

void PKFSessionFetcher::stopFetching() {
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::stopFetching");
    userStoppedFetching_ = true;
  }
  stopFetchReleasingCallbacks(true);
}

void PKFSessionFetcher::stopFetchReleasingCallbacks(bool shouldReleaseCallbacks) {
  PKFSessionCheckNotSynchronized(this, "stopFetchReleasingCallbacks:");
  auto self = shared_from_this();
  removePersistedBackgroundSessionFromDefaults();
  destroyRetryTimer();

  std::shared_ptr<PKFSessionFetcherServiceProtocol> stoppedService = service();
  std::shared_ptr<platform::URLRequest> requestUnderAuthorization;
  std::shared_ptr<PKFSessionFetcher> authorizationKeepAlive;
  std::shared_ptr<platform::URLSession> sessionToInvalidate;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::stopFetchReleasingCallbacks");
    hasStoppedFetching_ = true;
    if (admitting_) {
      stoppedDuringAdmission_ = true;
      stoppedService.reset();
    }
    requestUnderAuthorization = authorizationRequest_ ? std::move(authorizationRequest_) : request_;
    authorizationKeepAlive = std::move(selfDuringAuthorization_);
    bool cancelledTask = false;
    if (sessionTask_) {
      auto task = std::move(sessionTask_);
      if (!usingTestBlock_) response_ = task->response();
      if (task->state() != platform::URLSessionTaskState::Completed) {
        auto download = std::dynamic_pointer_cast<platform::URLSessionDownloadTask>(task);
        PKFSessionFetcherResumeDataBlock resumeBlock = download ? resumeDataBlock_.exchange(nullptr) : nullptr;
        if (resumeBlock) {
          auto queue = callbackQueue_;
          auto group = callbackGroup_;
          group->enter();
          download->cancelByProducingResumeData([self, queue, group, resumeBlock](platform::BytesRef resumeData) {
            self->invokeOnCallbackQueue(queue, true, [resumeBlock, resumeData] { resumeBlock(resumeData); });
            group->leave();
          });
        } else {
          task->cancel();
        }
        cancelledTask = true;
      }
    }
    if (session_ && shouldInvalidateSession_) {
      auto ownSession = std::move(session_);
      if (cancelledTask) {
        sessionNeedingInvalidation_ = std::move(ownSession);
      } else {
        sessionToInvalidate = std::move(ownSession);
      }
    }
  }
  if (sessionToInvalidate) sessionToInvalidate->finishTasksAndInvalidate();
  sendStopNotificationIfNeeded();
  if (auto auth = authorizer(); auth && requestUnderAuthorization) {
    auth->stopAuthorizationForRequest(requestUnderAuthorization);
  }
  if (shouldReleaseCallbacks) {
    releaseCallbacks();
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::stopFetchReleasingCallbacks");
    authorizer_.reset();
  }
  if (stoppedService) stoppedService->fetcherDidStop(self);
}

void PKFSessionFetcher::sendStopNotificationIfNeeded() {
  bool send = false;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::sendStopNotificationIfNeeded");
    send = std::exchange(stopNotificationNeeded_, false);
  }
  if (send) postNotificationOnMainThreadWithName(kPKFSessionFetcherStoppedNotification, {}, false);
}
