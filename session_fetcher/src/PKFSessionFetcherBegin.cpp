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
    auto guard = lock_.guard(this, "PKFSessionFetcher::errorWithFailingURL");
    if (request_) url = request_->url();
  }
  return platform::Error::make(kPKFSessionFetcherErrorDomain, code,
                               {{platform::Error::kFailingURLStringKey, urlText(url)}});
}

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

void PKFSessionFetcher::beginFetchForRetry() {
  PKFSessionCheckNotSynchronized(this, "beginFetchForRetry");
  beginFetchMayDelay(true, true);
}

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

bool PKFSessionFetcher::mayAuthorizeURL(const std::optional<platform::URL>& url) {
  auto guard = lock_.guard(this, "PKFSessionFetcher::mayAuthorizeURL");
  // A fetch without a URL of its own (resume bytes) has no origin to protect yet.
  return !originURL_ || PKFIsSameOrigin(originURL_, url);
}

void PKFSessionFetcher::beginFetchMayDelay(bool mayDelay, bool mayAuthorize) {
  PKFSessionCheckNotSynchronized(this, "beginFetchMayDelay:mayAuthorize:");
  auto self = shared_from_this();

  // 1. The request, its URL and the session identifier as they are now.
  std::shared_ptr<platform::URLRequest> fetchRequest;
  std::optional<platform::URL> fetchURL;
  std::optional<std::string> priorSessionIdentifier;
  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    // A stopped fetch starts no further attempt; its stop already told the service.
    if (userStoppedFetching_) return;
    fetchRequest = request_;
    if (fetchRequest) fetchURL = fetchRequest->url();
    if (!originURL_) originURL_ = fetchURL;
    priorSessionIdentifier = sessionIdentifier_;
  }
  auto delegateQueue = sessionDelegateQueue();
  if (delegateQueue->maxConcurrentOperationCount() != 1) {
    platform::log::warning("delegate queue " + delegateQueue->name() + " should support one concurrent operation, not " +
                           std::to_string(delegateQueue->maxConcurrentOperationCount()));
  }
  {
    const platform::Date beginning = now();
    initialBeginFetchDate_.update([&](std::optional<platform::Date>& date) {
      if (!date) date = beginning;
    });
  }
  if (sessionTask()) {
    if (priorSessionIdentifier) return;
    platform::log::warning("Fetch object " + description() + " being reused; this should never happen");
    failToBeginFetchWithError(errorWithFailingURL(PKFSessionFetcherErrorDownloadFailed));
    return;
  }
  auto resumeData = downloadResumeData();
  if (!fetchURL && !resumeData && !priorSessionIdentifier) {
    platform::log::warning("Beginning a fetch requires a request with a URL");
    failToBeginFetchWithError(errorWithFailingURL(PKFSessionFetcherErrorDownloadFailed));
    return;
  }
  const bool useBackground = useBackgroundSession() && canFetchWithBackgroundSession();
  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    usingBackgroundSession_ = useBackground;
  }
  if (auto bodyFile = bodyFileURL()) {
    auto size = platform::files::fileSize(bodyFile->filePath());
    if (!size.ok()) {
      platform::log::warning("Body file is unreachable: " + bodyFile->filePath() + "\n  " + size.error()->description());
      failToBeginFetchWithError(size.error());
      return;
    }
  }
  const bool isDataRequest = fetchURL && fetchURL->scheme() == "data";
  if (isDataRequest) {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    if (sessionIdentifier_) platform::log::warning("Converting background to foreground session for " + urlText(fetchURL));
    forgetSessionIdentifierForFetcher();
    useBackgroundSession_ = false;
    usingBackgroundSession_ = false;
  }
  if (fetchURL && !isDataRequest && !passesInsecureSchemeCheck(*fetchURL)) {
    failToBeginFetchWithError(errorWithFailingURL(PKFSessionFetcherErrorInsecureRequest));
    return;
  }
  if (!cookieStorage()) setCookieStorage(staticCookieStorage());

  std::optional<std::string> currentIdentifier = sessionIdentifier();
  const bool reattach = currentIdentifier && !fetchRequest;
  bool shareable;
  bool usingBackground;
  bool decidesResponses;
  decidesResponses = static_cast<bool>(didReceiveResponseBlock_.get());
  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    // A session allows every later response by itself once one of its
    // fetchers keeps the default answer, so a fetcher that decides on its
    // response keeps a session of its own, where its answer still holds.
    canShareSession_ = !reattach && !usingBackgroundSession_ && !decidesResponses;
    shareable = canShareSession_;
  }
  auto fetchService = service();
  if (!session() && shareable && fetchService) setSession(fetchService->sessionForFetcherCreation());

  if (!session()) {
    auto config = configuration();
    {
      auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
      usingBackground = usingBackgroundSession_;
    }
    if (!config) {
      if (priorSessionIdentifier || usingBackground) {
        std::string identifier =
            priorSessionIdentifier ? *priorSessionIdentifier : createSessionIdentifierWithMetadata(std::nullopt);
        registerFetcherForSessionIdentifier(identifier, self);
        {
          auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
          sessionIdentifier_ = identifier;
          usingBackgroundSession_ = true;
          canShareSession_ = false;
          shareable = false;
        }
        config = platform::URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(identifier);
      } else {
        config = platform::URLSessionConfiguration::ephemeralSessionConfiguration();
      }
      config->setTLSMinimumSupportedProtocolVersion(platform::TLSProtocolVersion::TLSv1_2);
      setConfiguration(config);
    }
    config->setHTTPCookieStorage(cookieStorage());
    if (auto configure = configurationBlock_.get()) configure(self, *config);

    std::shared_ptr<platform::URLSessionDelegate> sessionDelegate;
    if (shareable && fetchService) sessionDelegate = fetchService->sessionDelegate();
    if (!sessionDelegate) sessionDelegate = std::static_pointer_cast<platform::URLSessionDelegate>(self);
    auto newSession = platform::URLSession::sessionWithConfiguration(*config, sessionDelegate, delegateQueue);
    if (!newSession) platform::log::warning("Couldn't create session");
    setSession(newSession);
    if (fetchService) fetchService->fetcherDidCreateSession(self);
    if (newSession && newSession->delegate() != sessionDelegate) platform::log::warning("Couldn't assign delegate.");
    if (newSession && sessionDelegate.get() == static_cast<platform::URLSessionDelegate*>(this)) {
      auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
      shouldInvalidateSession_ = true;
    }
  }

  if (reattach) {
    {
      auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
      shouldInvalidateSession_ = true;
    }
    if (auto reattached = session()) {
      reattached->getTasksWithCompletionHandler([self](auto dataTasks, auto uploadTasks, auto downloadTasks) {
        if (!dataTasks.empty() || !uploadTasks.empty() || !downloadTasks.empty()) return;
        platform::DispatchQueue::main()->asyncAfter(1.0, [self] {
          if (self->sessionTask()) return;
          self->removePersistedBackgroundSessionFromDefaults();
          self->failToBeginFetchWithError(
              platform::Error::make(kPKFSessionFetcherErrorDomain, PKFSessionFetcherErrorBackgroundFetchFailed));
        });
      });
    }
    return;
  }

  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    downloadedData_.reset();
    downloadedLength_ = 0;
  }
  // A download from resume bytes has no request of its own yet: a local
  // placeholder stands in for the method and body rules.
  if (!fetchRequest) fetchRequest = platform::URLRequest::create();
  if (servicePriority() == std::numeric_limits<std::int64_t>::min()) mayDelay = false;
  if (mayDelay && fetchService) {
    bool stoppedBefore;
    {
      auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
      stoppedBefore = userStoppedFetching_;
      admitting_ = !stoppedBefore;
    }
    if (stoppedBefore) {
      abandonUnstartedSession();
      return;
    }
    const bool admitted = fetchService->fetcherShouldBeginFetching(self);
    bool stoppedMeanwhile;
    {
      auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
      admitting_ = false;
      stoppedMeanwhile = std::exchange(stoppedDuringAdmission_, false);
    }
    if (stoppedMeanwhile) {
      abandonUnstartedSession();
      fetchService->fetcherDidStop(self);
      return;
    }
    if (!admitted) {
      if (shareable) setSession(nullptr);
      return;
    }
  }

  // Method and body.
  auto override = fetchRequest->valueForHTTPHeaderField("X-HTTP-Method-Override");
  std::string effectiveMethod = override ? *override : fetchRequest->httpMethod();
  bool isGET = effectiveMethod.empty() || effectiveMethod == "GET";
  auto body = bodyData();
  PKFSessionFetcherBodyStreamProvider streamProvider;
  std::optional<platform::URL> bodyFile;
  bool uploadTaskRequested;
  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    streamProvider = bodyStreamProvider_;
    bodyFile = bodyFileURL_;
    uploadTaskRequested = useUploadTask_;
  }
  const bool hasBody = body || streamProvider || fetchRequest->httpBodyStream();
  const bool needsUploadTask = uploadTaskRequested || bodyFile || streamProvider;
  if (hasBody) {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    if (isGET) {
      fetchRequest->setHTTPMethod("POST");
      isGET = false;
    }
    if (body && !needsUploadTask) fetchRequest->setHTTPBody(body);
    if (!body && fetchRequest->httpBodyStream()) {
      fetchRequest->setHTTPBodyStream(loggedInputStreamForInputStream(fetchRequest->httpBodyStream()));
    }
  }

  // Authorization.
  auto auth = authorizer();
  if (mayAuthorize && auth && !isDataRequest && mayAuthorizeURL(fetchURL)) {
    bool authorized;
    {
      // The authorizer reads a snapshot: it must not be called under the lock.
      auto snapshot = request();
      authorized = snapshot && auth->isAuthorizedRequest(*snapshot);
    }
    if (!authorized) {
      if (shareable) setSession(nullptr);
      authorizeRequest();
      return;
    }
  }

  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    if (retryEnabled_ && maxRetryInterval_ <= 0) {
      maxRetryInterval_ = (isGET || effectiveMethod == "HEAD") ? 60.0 : 600.0;
    }
  }

  // Task creation.
  auto fetchSession = session();
  std::shared_ptr<platform::URLSessionTask> task;
  bool bodyInMemory = false;
  const std::string sessionText = fetchSession ? fetchSession->sessionDescription() : std::string("(no session)");
  const std::string requestText = PKFLogProcessRequestText(fetchRequest.get());
  auto destination = destinationFileURL();
  if (resumeData) {
    if (fetchSession) task = fetchSession->downloadTaskWithResumeData(*resumeData);
    if (!task) {
      platform::log::warning("Failed downloadTaskWithResumeData for " + sessionText + ", resume data " +
                             std::to_string(resumeData->size()) + " bytes");
    }
  } else if (destination && !isDataRequest) {
    if (fetchSession) task = fetchSession->downloadTaskWithRequest(*fetchRequest);
    if (!task) platform::log::warning("Failed downloadTaskWithRequest for " + sessionText + ", " + requestText);
  } else if (needsUploadTask) {
    bodyInMemory = true;
    if (bodyFile) {
      if (fetchSession) task = fetchSession->uploadTaskWithRequest(*fetchRequest, *bodyFile);
      if (!task) {
        platform::log::warning("Failed uploadTaskWithRequest for " + sessionText + ", " + requestText + ", file " +
                               bodyFile->filePath());
      }
    } else if (streamProvider) {
      if (fetchSession) task = fetchSession->uploadTaskWithStreamedRequest(*fetchRequest);
      if (!task) platform::log::warning("Failed uploadTaskWithStreamedRequest for " + sessionText + ", " + requestText);
    } else {
      if (!body) platform::log::warning("Upload task needs body data, " + requestText);
      auto uploadBody = body ? body : std::make_shared<const platform::Bytes>();
      if (fetchSession) task = fetchSession->uploadTaskWithRequest(*fetchRequest, uploadBody);
      if (!task) {
        platform::log::warning("Failed uploadTaskWithRequest for " + sessionText + ", " + requestText +
                               ", body data " + std::to_string(uploadBody->size()) + " bytes");
      }
    }
  } else {
    bodyInMemory = true;
    if (fetchSession) task = fetchSession->dataTaskWithRequest(*fetchRequest);
    if (!task) platform::log::warning("Failed dataTaskWithRequest for " + sessionText + ", " + requestText);
  }
  if (!task) {
    failToBeginFetchWithError(errorWithFailingURL(PKFSessionFetcherErrorTaskCreationFailed));
    return;
  }

  bool useTestBlock;
  bool stoppedWhileBeginning = false;
  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    // A stop that came while the fetch was being begun found no task to
    // cancel: this one must never run. A later stop finds it and cancels it
    // (a cancelled task does not resume).
    stoppedWhileBeginning = userStoppedFetching_;
    if (!stoppedWhileBeginning) sessionTask_ = task;
  }
  if (stoppedWhileBeginning) {
    task->cancel();
    abandonUnstartedSession();
    return;
  }
  if (!testBlock_.get()) testBlock_.set(globalTestBlock());
  useTestBlock = static_cast<bool>(testBlock_.get());
  const bool accumulates = static_cast<bool>(accumulateDataBlock_.get());
  const std::string description = taskDescription_.get();
  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    if (!description.empty()) task->setTaskDescription(description);
    if (bodyInMemory && !accumulates) downloadedData_ = std::make_shared<platform::Bytes>();
    if (taskPriority_ >= 0) task->setPriority(taskPriority_);
    usingTestBlock_ = useTestBlock;
    if (!initialRequestDate_) initialRequestDate_ = now();
  }

  // Start notification.
  bool owedStop;
  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    owedStop = stopNotificationNeeded_;
  }
  if (owedStop) {
    platform::log::warning("Start notification without a prior stop");
    sendStopNotificationIfNeeded();
  }
  addPersistedBackgroundSessionToDefaults();
  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::beginFetchMayDelay");
    stopNotificationNeeded_ = true;
  }
  postNotificationOnMainThreadWithName(kPKFSessionFetcherStartedNotification, {}, false);
  if (fetchService) fetchService->fetcherDidBeginFetching(self);

  if (useTestBlock) {
    simulateFetchForTestBlock();
  } else {
    task->resume();
  }
}

void PKFSessionFetcher::abandonUnstartedSession() {
  std::shared_ptr<platform::URLSession> unusedSession;
  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::abandonUnstartedSession");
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
    auto guard = lock_.guard(this, "PKFSessionFetcher::authorizeRequest");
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
    auto guard = lock_.guard(this, "PKFSessionFetcher::authorizerRequestFinishedWithError");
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
    auto guard = lock_.guard(this, "PKFSessionFetcher::failToBeginFetchWithError");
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
  auto guard = lock_.guard(this, "PKFSessionFetcher::failToBeginFetchWithError");
  authorizer_.reset();
}

void PKFSessionFetcher::stopFetching() {
  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::stopFetching");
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
    auto guard = lock_.guard(this, "PKFSessionFetcher::stopFetchReleasingCallbacks");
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
    auto guard = lock_.guard(this, "PKFSessionFetcher::stopFetchReleasingCallbacks");
    authorizer_.reset();
  }
  if (stoppedService) stoppedService->fetcherDidStop(self);
}

void PKFSessionFetcher::sendStopNotificationIfNeeded() {
  bool send = false;
  {
    auto guard = lock_.guard(this, "PKFSessionFetcher::sendStopNotificationIfNeeded");
    send = std::exchange(stopNotificationNeeded_, false);
  }
  if (send) postNotificationOnMainThreadWithName(kPKFSessionFetcherStoppedNotification, {}, false);
}
