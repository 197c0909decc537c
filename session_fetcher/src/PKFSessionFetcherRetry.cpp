// The end of an attempt: success, HTTP errors, the retry decision, back-off
// and the retry timer.

#include <algorithm>

#include "PKFSessionFetcherRetryAfter.h"
#include "PKFURLOrigin.h"
#include "platform/foundation/files.h"
#include "platform/log.h"
#include "platform/url_session/URLSessionDownloadTask.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

namespace {

// Returns a new error with the same domain and code; the given one must not be null and stays
// unchanged. On a duplicate key the extra value wins.
platform::ErrorRef withUserInfo(const platform::ErrorRef& error, platform::Dictionary extra) {
  platform::Dictionary userInfo = error->userInfo();
  for (auto& [key, value] : extra) userInfo[key] = std::move(value);
  return platform::Error::make(error->domain(), error->code(), std::move(userInfo));
}

}  // namespace

// Covers failures that may pass by themselves. A 503 qualifies while 500 and 404 do not, and a
// null error never does. The client's retry block can still decide otherwise.
bool PKFSessionFetcher::isRetryError(const platform::ErrorRef& error) {
  if (!error) return false;
  const auto code = error->code();
  if (error->domain() == kPKFSessionFetcherStatusDomain) return code == 408 || code == 502 || code == 503 || code == 504;
  if (error->domain() == platform::url_error::kDomain) {
    return code == platform::url_error::kTimedOut || code == platform::url_error::kNetworkConnectionLost;
  }
  return false;
}

platform::ErrorRef PKFSessionFetcher::statusErrorUnsynchronized(std::int64_t status) {
  platform::BytesRef data = downloadTaskErrorData_;
  // Body bytes held in memory take precedence over those kept from a failed download task, but an
  // empty buffer does not displace them.
  if (downloadedData_ && !downloadedData_->empty()) data = std::make_shared<const platform::Bytes>(*downloadedData_);
  auto userInfo = PKFErrorUserInfoForData(data, responseHeadersUnsynchronized());
  return platform::Error::make(kPKFSessionFetcherStatusDomain, status, userInfo.value_or(platform::Dictionary{}));
}

void PKFSessionFetcher::didCompleteWithError(const std::shared_ptr<platform::URLSession>&,
                                             const std::shared_ptr<platform::URLSessionTask>& task,
                                             const platform::ErrorRef& taskError) {
  std::shared_ptr<platform::URLSession> sessionToInvalidate;
  bool ignore;
  std::int64_t status = 0;
  platform::ErrorRef error = taskError;
  bool succeeded = false;
  bool forceAssumeRetry = false;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::didCompleteWithError");
    sessionToInvalidate = std::move(sessionNeedingInvalidation_);
    // After a client stop the cancelled task has nothing to report; an
    // attempt answered by a test block never resumed its task.
    ignore = userStoppedFetching_ || usingTestBlock_;
    if (!ignore) {
      setSessionTaskUnsynchronized(task);
      status = statusCodeUnsynchronized();
      if (!error) error = downloadFinishedError_;
      succeeded = !error && isSuccessStatus(status);
      if (succeeded && task) {
        bodyLength_ = task->countOfBytesSent();
      } else if (status == 403 && usingBackgroundSession_ && request_) {
        auto responseURL = responseUnsynchronized() ? std::optional(responseUnsynchronized()->url()) : std::nullopt;
        if (responseURL && responseURL != request_->url() && request_->valueForHTTPHeaderField("Authorization")) {
          auto resend = request_->copy();
          resend->setURL(responseURL);
          // The credential goes only back to the origin it was made for.
          if (!PKFIsSameOrigin(request_->url(), responseURL)) resend->setValue(std::nullopt, "Authorization");
          request_ = std::move(resend);
          session_.reset();
          forceAssumeRetry = true;
        }
      }
    }
  }
  if (sessionToInvalidate) sessionToInvalidate->finishTasksAndInvalidate();
  if (ignore) return;
  if (succeeded) {
    finishWithError(nullptr, false);
    return;
  }
  auto self = shared_from_this();
  shouldRetryNowForStatus(status, error, forceAssumeRetry,
                          [self, error](bool shouldRetry) { self->finishWithError(error, shouldRetry); });
}

void PKFSessionFetcher::finishWithError(platform::ErrorRef error, bool shouldRetry) {
  removePersistedBackgroundSessionFromDefaults();
  std::int64_t status;
  std::optional<platform::URL> destination;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::finishWithError");
    status = statusCodeUnsynchronized();
    destination = destinationFileURL_;
  }
  const bool succeeded = !error && isSuccessStatus(status);
  if (!succeeded && !hasLoggedError_) {
    logNowWithError(error);
    hasLoggedError_ = true;
  }

  platform::BytesRef data;
  bool deferLogging;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::finishWithError");
    deferLogging = deferResponseBodyLogging_;
    if (succeeded) {
      if (downloadedData_ && !downloadedData_->empty() && destination) {
        // Writing by atomic rename keeps any previous file until the new one is complete.
        const std::string path = destination->filePath();
        platform::Status written = platform::files::createDirectories(platform::files::deletingLastPathComponent(path));
        if (written.ok()) written = platform::files::writeAtomically(path, *downloadedData_);
        if (written.ok()) {
          downloadedData_.reset();
        } else {
          downloadFinishedError_ = written.error();
          error = written.error();
        }
      }
      if (downloadedData_) data = std::make_shared<const platform::Bytes>(*downloadedData_);
    } else if (!shouldRetry) {
      if (!error) {
        error = statusErrorUnsynchronized(status);
      } else {
        PKFSessionFetcherResumeDataBlock resumeBlock = resumeDataBlock_.exchange(nullptr);
        auto resumeBytes = error->userInfoValue(platform::kURLSessionDownloadTaskResumeData).bytes();
        if (resumeBlock && resumeBytes) {
          invokeOnCallbackQueueAfterUserStoppedChecked(
              true, [resumeBlock, resumeBytes] { resumeBlock(resumeBytes); }, "PKFSessionFetcher::finishWithError");
        }
      }
      if (downloadedData_ && !downloadedData_->empty()) data = std::make_shared<const platform::Bytes>(*downloadedData_);
      if (retryCount_ > 0) {
        const double elapsed = initialRequestDate_ ? now().secondsSince1970 - initialRequestDate_->secondsSince1970 : 0;
        error = withUserInfo(error, {{kPKFSessionFetcherElapsedIntervalWithRetriesKey, elapsed},
                                     {kPKFSessionFetcherNumberOfRetriesDoneKey, retryCount_}});
      }
    }
  }
  if (shouldRetry && !succeeded) beginRetryTimer();
  sendStopNotificationIfNeeded();
  if (!shouldRetry || succeeded) {
    invokeFetchCallbacksOnCallbackQueueWithData(data, error);
    stopFetchReleasingCallbacks(shouldReleaseCallbacksUponCompletion());
  }
  if (!deferLogging && !hasLoggedError_) logNowWithError(error);
}

void PKFSessionFetcher::shouldRetryNowForStatus(std::int64_t status, platform::ErrorRef error, bool forceAssumeRetry,
                                                PKFSessionFetcherRetryResponse response) {
  bool primed = false;
  auto auth = authorizer();
  bool sameOrigin;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::shouldRetryNowForStatus");
    sameOrigin = mayAuthorizeURLUnsynchronized(request_ ? request_->url() : std::nullopt);
  }
  // A 401 from a host a redirect led to is not the authorizer's to answer:
  // its token never goes there.
  if (auth && !hasAttemptedAuthRefresh_ && status == 401 && auth->implementsOperation("primeForRefresh") &&
      sameOrigin) {
    primed = auth->primeForRefresh();
  }
  if (primed) {
    hasAttemptedAuthRefresh_ = true;
    updateRequestValue(std::nullopt, "Authorization");
  }
  bool willRetry = false;
  bool mayRetry;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::shouldRetryNowForStatus");
    bool backOffAllowed = retryEnabled_;
    if (backOffAllowed) {
      // Without "Retry-After" the back-off must stay below the maximum; the
      // elapsed-time limit holds in every case, so no server can keep a
      // fetch retrying for ever.
      if (!hasRetryAfterInterval()) backOffAllowed = nextRetryIntervalUnsynchronized() < maxRetryInterval_;
      if (backOffAllowed && maxRetryInterval_ > 0 && initialRequestDate_) {
        const double elapsed = now().secondsSince1970 - initialRequestDate_->secondsSince1970;
        if (elapsed > 3 * maxRetryInterval_) backOffAllowed = false;
      }
    }
    mayRetry = primed || forceAssumeRetry || backOffAllowed;
    if (mayRetry) {
      auto statusError = statusErrorUnsynchronized(status);
      auto considered = error ? error : statusError;
      willRetry = primed || forceAssumeRetry || isRetryError(considered) ||
                  (considered != statusError && isRetryError(statusError));
      PKFSessionFetcherRetryBlock retryBlock = retryBlock_.get();
      if (retryBlock) {
        invokeOnCallbackQueueUnlessStopped(
            [retryBlock, willRetry, considered, response] { retryBlock(willRetry, considered, response); });
        return;
      }
    }
  }
  response(mayRetry && willRetry);
}

bool PKFSessionFetcher::hasRetryAfterInterval() {
  PKFSessionCheckSynchronized(this, "hasRetryAfterInterval");
  auto headers = responseHeadersUnsynchronized();
  return headers && headers->contains("Retry-After");
}

double PKFSessionFetcher::retryAfterInterval() {
  PKFSessionCheckSynchronized(this, "retryAfterInterval");
  auto headers = responseHeadersUnsynchronized();
  auto value = headers ? headers->value("Retry-After") : std::nullopt;
  return value ? PKFRetryAfterSeconds(*value, now()) : 0;
}

// With minimum 1 and maximum 60, a 503 asking for 5 seconds gets 5, for 300 gets 60 and for 0 gets
// 1. Without such a wish the last delay is multiplied by the factor, and a last delay of 0 yields
// the minimum.
double PKFSessionFetcher::nextRetryIntervalUnsynchronized() {
  PKFSessionCheckSynchronized(this, "nextRetryIntervalUnsynchronized");
  double interval;
  if (statusCodeUnsynchronized() == 503 && hasRetryAfterInterval()) {
    // The server's wish, within the fetcher's own limits.
    interval = std::max(retryAfterInterval(), minRetryInterval_);
    if (maxRetryInterval_ > 0) interval = std::min(interval, maxRetryInterval_);
    return interval;
  }
  interval = lastRetryInterval_ * retryFactor_;
  if (maxRetryInterval_ > 0) interval = std::min(interval, maxRetryInterval_);
  return std::max(interval, minRetryInterval_);
}

void PKFSessionFetcher::beginRetryTimer() {
  auto self = shared_from_this();
  if (!platform::DispatchQueue::isMainThread()) {
    platform::DispatchQueue::main()->async(callbackGroup_, [self] { self->beginRetryTimer(); });
    return;
  }
  destroyRetryTimer();
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::beginRetryTimer");
    // A stop destroys the timer after it marks itself, so either it finds
    // this timer or this finds the mark.
    if (userStoppedFetching_) return;
    double interval = nextRetryIntervalUnsynchronized();
    if (maxRetryInterval_ > 0) interval = std::min(interval, maxRetryInterval_);
    lastRetryInterval_ = interval;
    const double tolerance = std::max(interval / 10, 1.0);
    retryTimer_ = timeSource()->scheduleTimer(interval, tolerance, [self] { self->retryTimerFired(); });
  }
  postNotificationOnMainThreadWithName(kPKFSessionFetcherRetryDelayStartedNotification, {}, false);
}

void PKFSessionFetcher::retryTimerFired() {
  destroyRetryTimer();
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::retryTimerFired");
    ++retryCount_;
  }
  auto self = shared_from_this();
  sessionDelegateQueue()->addOperation([self] { self->retryFetch(); });
}

void PKFSessionFetcher::destroyRetryTimer() {
  std::shared_ptr<PKFFetcherTimer> timer;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::destroyRetryTimer");
    timer = std::move(retryTimer_);
  }
  if (!timer) return;
  timer->invalidate();
  postNotificationOnMainThreadWithName(kPKFSessionFetcherRetryDelayStoppedNotification, {}, false);
}

void PKFSessionFetcher::retryFetch() {
  if (userStoppedFetching()) return;
  stopFetchReleasingCallbacks(false);
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::retryFetch");
    if (didCreateSessionIdentifier_) {
      // The next attempt gets an identifier of its own.
      forgetSessionIdentifierForFetcher();
      configuration_.set(nullptr);
    }
    if (canShareSession_) session_.reset();
  }
  beginFetchForRetry();
}
