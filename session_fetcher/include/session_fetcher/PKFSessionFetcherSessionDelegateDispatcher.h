#pragma once
// The delegate of a fetcher service's shared URL session: maps each running
// task to the fetcher that owns it, hands every task event to that fetcher,
// and, once no task is left, asks its service to close the session after an
// idle interval.
//
// Threads and locks:
// - Session events arrive on the session's delegate queue, one at a time;
//   the discard timer fires on the main thread; the service calls in from
//   any thread.
// - One lock guards the session, the task map, the timer and the interval.
//   It is held only around those fields and the timer calls; fetchers and the
//   service are called after it is released. The service may take this lock
//   while holding its own (order: service, then dispatcher), never the reverse.
// - An event with an answer (redirect, challenge, response, caching, body
//   stream) for a task that is no longer mapped is answered here (refused,
//   cancelled, nothing cached, no stream), so no transfer is left waiting.
//
// Ownership: the session holds the dispatcher as its delegate until it is
// invalidated; the map holds each task and fetcher while the task runs; a
// pending timer holds the dispatcher; the service is held weakly.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/RecursiveLock.h"
#include "platform/url_session/URLSession.h"
#include "platform/url_session/URLSessionDelegate.h"
#include "session_fetcher/PKFFetcherTimeSource.h"

class PKFSessionFetcher;
class PKFSessionFetcherService;

class PKFSessionFetcherSessionDelegateDispatcher final
    : public platform::URLSessionDelegate,
      public std::enable_shared_from_this<PKFSessionFetcherSessionDelegateDispatcher> {
  struct Token {};

 public:
  // The designated initializer: no session, no map, no timer. The time
  // source schedules the discard timer (the main run loop unless given).
  [[nodiscard]] static std::shared_ptr<PKFSessionFetcherSessionDelegateDispatcher> initWithParentService(
      const std::shared_ptr<PKFSessionFetcherService>& parentService, double sessionDiscardInterval,
      std::shared_ptr<PKFFetcherTimeSource> timeSource = nullptr);
  // Refused: raises PKFUnrecognizedSelectorException.
  [[noreturn]] static std::shared_ptr<PKFSessionFetcherSessionDelegateDispatcher> init();

  PKFSessionFetcherSessionDelegateDispatcher(Token, std::weak_ptr<PKFSessionFetcherService> parentService,
                                             double discardInterval, std::shared_ptr<PKFFetcherTimeSource> timeSource);
  ~PKFSessionFetcherSessionDelegateDispatcher() override;

  [[nodiscard]] std::string description();

  [[nodiscard]] std::shared_ptr<platform::URLSession> session();
  void setSession(std::shared_ptr<platform::URLSession> session);
  // 0 or less: never discard. A pending timer keeps its interval.
  [[nodiscard]] double discardInterval();
  void setDiscardInterval(double seconds);
  // Call without holding this dispatcher's lock.
  [[nodiscard]] std::shared_ptr<PKFFetcherTimer> discardTimer();

  // Cancels a pending discard timer (a fetcher is about to use the session).
  void startSessionUsage();
  // Cancels the timer, lets the session finish its tasks and then invalidate,
  // and drops it.
  void abandon();

  void setFetcherForTask(const std::shared_ptr<PKFSessionFetcher>& fetcher,
                         const std::shared_ptr<platform::URLSessionTask>& task);
  // Forgets every task of the fetcher; starts the discard timer when no task is left.
  void removeFetcher(const std::shared_ptr<PKFSessionFetcher>& fetcher);
  [[nodiscard]] std::shared_ptr<PKFSessionFetcher> fetcherForTask(const std::shared_ptr<platform::URLSessionTask>& task);
  // Never starts the timer.
  void removeTaskFromMap(const std::shared_ptr<platform::URLSessionTask>& task);

  // ---- URL-session events, each forwarded to the task's fetcher ----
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

 private:
  struct Entry {
    std::shared_ptr<platform::URLSessionTask> task;
    std::shared_ptr<PKFSessionFetcher> fetcher;
  };
  void startDiscardTimer() PK_REQUIRES(lock_);
  void destroyDiscardTimer() PK_REQUIRES(lock_);
  void destroySessionAndTimer() PK_REQUIRES(lock_);
  void discardTimerFired(const std::shared_ptr<PKFFetcherTimer>& timer);

  mutable platform::RecursiveLock lock_;
  const std::weak_ptr<PKFSessionFetcherService> parentService_;
  const std::shared_ptr<PKFFetcherTimeSource> timeSource_;
  std::shared_ptr<platform::URLSession> session_ PK_GUARDED_BY(lock_);
  // Keyed by task identity; absent until the first mapping.
  std::unique_ptr<std::map<const platform::URLSessionTask*, Entry>> taskToFetcherMap_ PK_GUARDED_BY(lock_);
  std::shared_ptr<PKFFetcherTimer> discardTimer_ PK_GUARDED_BY(lock_);
  double discardInterval_ PK_GUARDED_BY(lock_);
};
