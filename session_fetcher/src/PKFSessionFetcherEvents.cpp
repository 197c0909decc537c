// The events of a running task: redirects, challenges and server trust, the
// response, body bytes, streamed bodies, progress and downloads to a file.

#include "PKFSessionFetcherClassLock.h"
#include "PKFSessionFetcherLogRedaction.h"
#include "PKFURLOrigin.h"
#include "platform/foundation/files.h"
#include "platform/foundation/url_components.h"
#include "platform/log.h"
#include "platform/url_session/ServerTrust.h"
#include "platform/url_session/URLProtectionSpace.h"
#include "platform/url_session/URLSessionDownloadTask.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

// Handles what the URL session reports while a task runs, turning each event into fetcher state, a
// client callback or an answer to the session. A typical handler records the task, copies the
// client's block under atomicMutex_, then either answers by default or queues the block while
// holding lock_, as the queueing methods demand. Where both are held, atomicMutex_ is taken inside
// lock_, and that order must stay. Blocks that decide a redirect, challenge, response or caching
// are queued to run even after a stop, while data and progress reports are suppressed by one.
std::optional<platform::URL> PKFSessionFetcher::redirectURLWithOriginalRequestURL(
    const std::optional<platform::URL>& originalRequestURL, const std::optional<platform::URL>& redirectRequestURL) {
  if (!redirectRequestURL) return originalRequestURL;
  if (!originalRequestURL) return redirectRequestURL;
  const std::string originalScheme = originalRequestURL->scheme().empty() ? "https" : originalRequestURL->scheme();
  const std::string& redirectScheme = redirectRequestURL->scheme();
  const bool upgrade = platform::equalsIgnoringCase(originalScheme, "http") &&
                       platform::equalsIgnoringCase(redirectScheme, "https");
  // Only a move from http to https may change the scheme. An https request redirected to http
  // keeps the redirect's host and path but goes out as https, and http redirected to some third
  // scheme goes out as http. An original URL without a scheme counts as https.
  if (upgrade || platform::equalsIgnoringCase(originalScheme, redirectScheme)) return redirectRequestURL;
  auto components = platform::URLComponents::fromURL(*redirectRequestURL);
  if (!components) return redirectRequestURL;
  components->setScheme(originalScheme);
  auto rewritten = components->url();
  return rewritten ? rewritten : redirectRequestURL;
}

void PKFSessionFetcher::willPerformHTTPRedirection(const std::shared_ptr<platform::URLSession>&,
                                                   const std::shared_ptr<platform::URLSessionTask>& task,
                                                   const std::shared_ptr<platform::HTTPURLResponse>& response,
                                                   const std::shared_ptr<platform::URLRequest>& request,
                                                   RedirectHandler completionHandler) {
  setSessionTask(task);
  if (userStoppedFetching()) {
    completionHandler(nullptr);
    return;
  }
  if (!request || !response) {
    completionHandler(request);
    return;
  }
  std::shared_ptr<platform::URLRequest> redirectRequest;
  PKFSessionFetcherBodyStreamProvider droppedProvider;
  platform::BytesRef droppedBody;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::willPerformHTTPRedirection");
    // The redirect keeps method, body, time-out and headers of the current
    // request, except that a 303 asks for a GET (a HEAD stays one).
    redirectRequest = request_ ? request_->copy() : request->copy();
    if (response->statusCode() == 303 && redirectRequest->httpMethod() != "HEAD") {
      redirectRequest->setHTTPMethod("GET");
      redirectRequest->setHTTPBody(nullptr);
      redirectRequest->setHTTPBodyStream(nullptr);
      redirectRequest->setValue(std::nullopt, "Content-Type");
      redirectRequest->setValue(std::nullopt, "Content-Length");
      // A retry of the redirected request is a GET as well.
      droppedProvider = std::move(bodyStreamProvider_);
      bodyFileURL_.reset();
      droppedBody = bodyData_.exchange(nullptr);
    }
    auto originalURL = request_ ? request_->url() : std::nullopt;
    auto redirectURL = redirectURLWithOriginalRequestURL(originalURL, request->url());
    redirectRequest->setURL(redirectURL);
    auto headers = redirectRequest->allHTTPHeaderFields();
    headers.merge(request->allHTTPHeaderFields());
    redirectRequest->setAllHTTPHeaderFields(std::move(headers));
    // Credentials are never handed to another origin.
    if (!PKFIsSameOrigin(originalURL, redirectURL)) redirectRequest->setValue(std::nullopt, "Authorization");
    response_ = response;
  }
  logNowWithError(nullptr);
  PKFSessionFetcherWillRedirectBlock block = willRedirectBlock_.get();
  if (!block) {
    {
      platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::willPerformHTTPRedirection");
      request_ = redirectRequest->copy();
    }
    completionHandler(redirectRequest);
    return;
  }
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::willPerformHTTPRedirection");
  {
    auto self = shared_from_this();
    invokeOnCallbackQueueAfterUserStoppedChecked(
        true,
        [self, block, response, redirectRequest, completionHandler] {
          block(response, redirectRequest, [self, completionHandler](std::shared_ptr<platform::URLRequest> chosen) {
            {
              platform::RecursiveLock::Guard inner(self->lock_, self.get(),
                                                   "PKFSessionFetcher::willPerformHTTPRedirectionAnswer");
              self->request_ = chosen ? chosen->copy() : nullptr;
            }
            completionHandler(chosen);
          });
        },
        "PKFSessionFetcher::willPerformHTTPRedirection");
  }
}

void PKFSessionFetcher::didReceiveChallenge(const std::shared_ptr<platform::URLSession>&,
                                            const std::shared_ptr<platform::URLSessionTask>& task,
                                            const std::shared_ptr<platform::URLAuthenticationChallenge>& challenge,
                                            ChallengeHandler completionHandler) {
  setSessionTask(task);
  PKFSessionFetcherChallengeBlock block = challengeBlock_.get();
  if (!block) {
    respondToChallenge(challenge, std::move(completionHandler));
    return;
  }
  auto self = shared_from_this();
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::didReceiveChallenge");
  invokeOnCallbackQueueAfterUserStoppedChecked(
      true, [self, block, challenge, completionHandler] { block(self, challenge, completionHandler); },
      "PKFSessionFetcher::didReceiveChallenge");
}

void PKFSessionFetcher::respondToChallenge(const std::shared_ptr<platform::URLAuthenticationChallenge>& challenge,
                                           ChallengeHandler completionHandler) {
  using Disposition = platform::URLSessionAuthChallengeDisposition;
  Disposition disposition = Disposition::PerformDefaultHandling;
  std::shared_ptr<platform::URLCredential> answer;
  std::shared_ptr<platform::ServerTrust> trustToEvaluate;
  std::shared_ptr<const platform::URLRequest> requestForTrust;
  std::string urlForLog;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::respondToChallenge");
    const auto& space = challenge->protectionSpace();
    if (request_ && request_->url()) urlForLog = PKFLogProcessURLText(request_->url());
    if (challenge->previousFailureCount() > 2) {
      disposition = Disposition::CancelAuthenticationChallenge;
    } else if (space && space->authenticationMethod() == platform::kURLAuthenticationMethodServerTrust) {
      if (space->serverTrust()) {
        if (allowInvalidServerCertificates_) {
          disposition = Disposition::UseCredential;
          answer = platform::URLCredential::credentialForTrust(space->serverTrust());
        } else {
          trustToEvaluate = space->serverTrust();
          requestForTrust = request_ ? request_->copy() : nullptr;
        }
      }
    } else {
      answer = credential_.get();
      if (space && space->isProxy()) {
        if (auto proxy = proxyCredential_.get()) answer = std::move(proxy);
      }
      if (answer) disposition = Disposition::UseCredential;
    }
  }
  if (!trustToEvaluate) {
    completionHandler(disposition, std::move(answer));
    return;
  }
  evaluateServerTrust(trustToEvaluate, requestForTrust,
                      [completionHandler, urlForLog](std::shared_ptr<platform::ServerTrust> trust, bool allow) {
                        if (allow) {
                          completionHandler(Disposition::UseCredential,
                                            platform::URLCredential::credentialForTrust(std::move(trust)));
                        } else {
                          platform::log::warning("Cancelling authentication challenge for " + urlForLog);
                          completionHandler(Disposition::CancelAuthenticationChallenge, nullptr);
                        }
                      });
}

void PKFSessionFetcher::evaluateServerTrust(
    const std::shared_ptr<platform::ServerTrust>& trust, const std::shared_ptr<const platform::URLRequest>& request,
    std::function<void(std::shared_ptr<platform::ServerTrust>, bool)> handler) {
  platform::DispatchQueue::global()->async([trust, request, handler] {
    platform::ServerTrustEvaluation evaluation;
    {
      // The class-wide lock serializes evaluations; its address stands for the class.
      auto& classLock = PKFSessionFetcherClassLock();
      platform::RecursiveLock::Guard guard(classLock, &classLock, "PKFSessionFetcher::evaluateServerTrust");
      evaluation = trust->evaluate();
    }
    const std::string requestText = PKFLogProcessRequestText(request.get());
    bool allow = false;
    if (evaluation.status != 0) {
      platform::log::warning("Error " + std::to_string(evaluation.status) + " evaluating trust for " + requestText);
    } else if (evaluation.result == platform::ServerTrustResult::Unspecified ||
               evaluation.result == platform::ServerTrustResult::Proceed) {
      allow = true;
    } else {
      const std::string host = request && request->url() ? request->url()->host() : std::string();
      platform::log::warning("Challenge SecTrustResultType " + std::to_string(static_cast<unsigned>(evaluation.result)) +
                             " for " + host + ", properties: " + trust->properties().debugDescription());
    }
    handler(trust, allow);
  });
}

void PKFSessionFetcher::didReceiveResponse(const std::shared_ptr<platform::URLSession>& session,
                                           const std::shared_ptr<platform::URLSessionDataTask>& dataTask,
                                           const std::shared_ptr<platform::URLResponse>& response,
                                           ResponseHandler completionHandler) {
  setSessionTask(dataTask);
  PKFSessionFetcherDidReceiveResponseBlock block = didReceiveResponseBlock_.get();
  if (!block) {
    resetDownloadedDataForResponse(platform::URLSessionResponseDisposition::Allow);
    // The session's own default answer (allow): it also lets the session
    // allow later responses at once instead of waiting for this queue. A
    // fetcher with a response block never shares a session (see begin).
    platform::URLSessionDelegate::didReceiveResponse(session, dataTask, response, std::move(completionHandler));
    return;
  }
  auto self = shared_from_this();
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::didReceiveResponse");
  invokeOnCallbackQueueAfterUserStoppedChecked(
      true,
      [self, block, response, completionHandler] {
        block(response, [self, completionHandler](platform::URLSessionResponseDisposition disposition) {
          self->resetDownloadedDataForResponse(disposition);
          completionHandler(disposition);
        });
      },
      "PKFSessionFetcher::didReceiveResponse");
}

void PKFSessionFetcher::resetDownloadedDataForResponse(platform::URLSessionResponseDisposition disposition) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::resetDownloadedDataForResponse");
  const bool hadData = downloadedLength_ > 0;
  if (downloadedData_) downloadedData_->clear();
  downloadedLength_ = 0;
  auto accumulate = accumulateDataBlock_.get();
  if (hadData && disposition != platform::URLSessionResponseDisposition::Cancel && accumulate) {
    invokeOnCallbackQueueUnlessStopped([accumulate] { accumulate(nullptr); });
  }
}

void PKFSessionFetcher::didBecomeDownloadTask(const std::shared_ptr<platform::URLSession>&,
                                              const std::shared_ptr<platform::URLSessionDataTask>&,
                                              const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask) {
  setSessionTask(downloadTask);
}

void PKFSessionFetcher::didReceiveData(const std::shared_ptr<platform::URLSession>&,
                                       const std::shared_ptr<platform::URLSessionDataTask>& dataTask,
                                       const platform::BytesRef& data) {
  setSessionTask(dataTask);
  if (!data || data->empty()) return;
  auto self = shared_from_this();
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::didReceiveData");
  auto accumulate = accumulateDataBlock_.get();
  auto progress = receivedProgressBlock_.get();
  if (accumulate) {
    downloadedLength_ += static_cast<std::int64_t>(data->size());
    invokeOnCallbackQueueUnlessStopped([accumulate, data] { accumulate(data); });
    return;
  }
  if (userStoppedFetching_) return;
  if (!downloadedData_) {
    if (dataTask && dataTask->kind() == platform::URLSessionTaskKind::Download) {
      platform::log::warning("Resumed download tasks should not receive data bytes");
    }
    downloadedData_ = std::make_shared<platform::Bytes>();
  }
  downloadedData_->insert(downloadedData_->end(), data->begin(), data->end());
  downloadedLength_ = static_cast<std::int64_t>(downloadedData_->size());
  if (progress) {
    const auto length = static_cast<std::int64_t>(data->size());
    // The block is the one taken above (see queueProgressReport).
    invokeOnCallbackQueueUnlessStopped([self, progress, length] {
      std::int64_t total;
      {
        platform::RecursiveLock::Guard inner(self->lock_, self.get(), "PKFSessionFetcher::receivedProgress");
        total = self->downloadedLength_;
      }
      progress(length, total);
    });
  }
}

void PKFSessionFetcher::willCacheResponse(const std::shared_ptr<platform::URLSession>&,
                                          const std::shared_ptr<platform::URLSessionDataTask>&,
                                          const std::shared_ptr<platform::CachedURLResponse>& proposedResponse,
                                          CacheHandler completionHandler) {
  PKFSessionFetcherWillCacheURLResponseBlock block = willCacheURLResponseBlock_.get();
  if (!block) {
    completionHandler(proposedResponse);
    return;
  }
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::willCacheResponse");
  invokeOnCallbackQueueAfterUserStoppedChecked(
      true, [block, proposedResponse, completionHandler] { block(proposedResponse, completionHandler); },
      "PKFSessionFetcher::willCacheResponse");
}

void PKFSessionFetcher::needNewBodyStream(const std::shared_ptr<platform::URLSession>&,
                                          const std::shared_ptr<platform::URLSessionTask>& task,
                                          BodyStreamHandler completionHandler) {
  setSessionTask(task);
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::needNewBodyStream");
  auto provider = loggedStreamProviderForStreamProvider(bodyStreamProvider_);
  if (!provider) {
    platform::log::warning("NSURLSession expects a stream provider");
    completionHandler(nullptr);
    return;
  }
  invokeOnCallbackQueueUnlessStopped([provider, completionHandler] { provider(completionHandler); });
}

template <typename Block>
void PKFSessionFetcher::queueProgressReport(platform::Guarded<Block> PKFSessionFetcher::*member, std::int64_t step,
                                            std::int64_t total, std::int64_t expected) {
  Block block = (this->*member).get();
  if (!block) return;
  // The block is taken now: the fetcher lets go of its callbacks as it
  // finishes, which may come before this report's turn on the callback queue.
  invokeOnCallbackQueueUnlessStopped([block, step, total, expected] { block(step, total, expected); });
}

void PKFSessionFetcher::didSendBodyData(const std::shared_ptr<platform::URLSession>&,
                                        const std::shared_ptr<platform::URLSessionTask>& task, std::int64_t bytesSent,
                                        std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) {
  setSessionTask(task);
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::didSendBodyData");
  queueProgressReport(&PKFSessionFetcher::sendProgressBlock_, bytesSent, totalBytesSent, totalBytesExpectedToSend);
}

void PKFSessionFetcher::didWriteData(const std::shared_ptr<platform::URLSession>&,
                                     const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask,
                                     std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                     std::int64_t totalBytesExpectedToWrite) {
  setSessionTask(downloadTask);
  if (totalBytesExpectedToWrite != platform::kURLSessionTransferSizeUnknown &&
      totalBytesExpectedToWrite < totalBytesWritten) {
    totalBytesExpectedToWrite = platform::kURLSessionTransferSizeUnknown;
  }
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::didWriteData");
  queueProgressReport(&PKFSessionFetcher::downloadProgressBlock_, bytesWritten, totalBytesWritten,
                      totalBytesExpectedToWrite);
}

void PKFSessionFetcher::didResumeAtOffset(const std::shared_ptr<platform::URLSession>&,
                                          const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask,
                                          std::int64_t, std::int64_t) {
  setSessionTask(downloadTask);
}

void PKFSessionFetcher::didFinishDownloadingToURL(const std::shared_ptr<platform::URLSession>&,
                                                  const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask,
                                                  const platform::URL& location) {
  setSessionTask(downloadTask);
  const std::string temporaryPath = location.filePath();
  auto size = platform::files::fileSize(temporaryPath);
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::didFinishDownloadingToURL");
  downloadedLength_ = size.ok() ? static_cast<std::int64_t>(*size) : 0;
  const std::int64_t status = statusCodeUnsynchronized();
  if (!isSuccessStatus(status)) {
    // Only an answer reported as success replaces the destination: a failed
    // status (a 304 or a refused redirect too) keeps whatever file it holds.
    platform::log::warning("Abandoning download due to status " + std::to_string(status) + ", file " + temporaryPath);
    if (downloadedLength_ > 0 && downloadedLength_ <= 20000) {
      auto bytes = platform::files::readFile(temporaryPath);
      if (bytes.ok()) downloadTaskErrorData_ = std::make_shared<const platform::Bytes>(std::move(*bytes));
    } else if (downloadedLength_ > 20000) {
      platform::log::warning("Download error data for file " + temporaryPath +
                             " not passed to userInfo due to size " + std::to_string(downloadedLength_));
    }
    return;
  }
  if (!destinationFileURL_) return;
  const std::string destination = destinationFileURL_->filePath();
  platform::Status created = platform::files::createDirectories(platform::files::deletingLastPathComponent(destination));
  if (!created.ok()) {
    downloadFinishedError_ = created.error();
    return;
  }
  // Replacing by rename keeps the previous file until the new one is in place.
  platform::Status moved = platform::files::moveItem(temporaryPath, destination, true);
  if (!moved.ok()) downloadFinishedError_ = moved.error();
}

void PKFSessionFetcher::didBecomeInvalidWithError(const std::shared_ptr<platform::URLSession>& session,
                                                  const platform::ErrorRef&) {
  std::shared_ptr<platform::URLSession> released;
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::didBecomeInvalidWithError");
  if (session_ == session) released = std::move(session_);
}
