/*
 * Routes the events of one shared URL session to the fetcher that owns each task, and discards the
 * session after it has been idle for a while. A map from task to fetcher drives both jobs: events
 * look up their fetcher in it, and removeFetcher starts the discard timer once it is empty. When
 * that timer fires, the parent service, held weakly, is asked to reset the session. One recursive
 * lock guards the session, timer and map, and is released before fetchers or the service are
 * called with an event. Events for unmapped tasks are dropped or answered with a refusal.
 */
#include "session_fetcher/PKFSessionFetcherSessionDelegateDispatcher.h"

#include <cstdio>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/log.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionFetcherConstants.h"
#include "session_fetcher/PKFSessionFetcherExceptions.h"
#include "session_fetcher/PKFSessionFetcherService.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

using Dispatcher = PKFSessionFetcherSessionDelegateDispatcher;

// A null time source falls back to the system one; passing another lets the caller control when
// the discard timer fires.
std::shared_ptr<Dispatcher> Dispatcher::initWithParentService(const std::shared_ptr<PKFSessionFetcherService>& parent,
                                                              double sessionDiscardInterval,
                                                              std::shared_ptr<PKFFetcherTimeSource> timeSource) {
  return std::make_shared<Dispatcher>(Token{}, parent, sessionDiscardInterval,
                                      timeSource ? std::move(timeSource) : PKFFetcherTimeSource::system());
}

// Throws in every case, because a dispatcher needs a parent service and a discard interval.
std::shared_ptr<Dispatcher> Dispatcher::init() {
  throw PKFUnrecognizedSelectorException(
      "PKFSessionFetcherSessionDelegateDispatcher needs initWithParentService:sessionDiscardInterval:");
}

Dispatcher::PKFSessionFetcherSessionDelegateDispatcher(Token, std::weak_ptr<PKFSessionFetcherService> parentService,
                                                       double discardInterval,
                                                       std::shared_ptr<PKFFetcherTimeSource> timeSource)
    : parentService_(std::move(parentService)), timeSource_(std::move(timeSource)), discardInterval_(discardInterval) {
  PKFSessionSyncMonitorInternal::install();
}

Dispatcher::~PKFSessionFetcherSessionDelegateDispatcher() = default;

// Lists each task as its identifier, an equals sign and its fetcher's description, separated by
// commas, all under the lock so that the map cannot change midway.
std::string Dispatcher::description() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::description");
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  std::string text = std::string("PKFSessionFetcherSessionDelegateDispatcher ") + address + " " +
                     (session_ ? session_->sessionDescription() : std::string("<no session>")) + " ";
  if (!taskToFetcherMap_ || taskToFetcherMap_->empty()) return text + "<no tasks>";
  text += "{";
  bool first = true;
  for (const auto& [key, entry] : *taskToFetcherMap_) {
    text += (first ? "" : ", ") + std::to_string(entry.task->taskIdentifier()) + " = " + entry.fetcher->description();
    first = false;
  }
  return text + "}";
}

std::shared_ptr<platform::URLSession> Dispatcher::session() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::session");
  return session_;
}

// Only swaps the pointer: the session being replaced is not invalidated here, unlike in abandon.
void Dispatcher::setSession(std::shared_ptr<platform::URLSession> session) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::setSession");
  session_ = std::move(session);
}

double Dispatcher::discardInterval() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::discardInterval");
  return discardInterval_;
}

// Leaves a timer that is already running as it is; the new interval counts from the next
// startDiscardTimer.
void Dispatcher::setDiscardInterval(double seconds) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::setDiscardInterval");
  discardInterval_ = seconds;
}

// The caller must not hold the lock, which the check verifies before the guard takes it.
std::shared_ptr<PKFFetcherTimer> Dispatcher::discardTimer() {
  PKFSessionCheckNotSynchronized(this, "discardTimer");
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::discardTimer");
  return discardTimer_;
}

// Cancels a pending discard, so that the session is not reset just as it is about to be used
// again.
void Dispatcher::startSessionUsage() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::startSessionUsage");
  destroyDiscardTimer();
}

// Drops the timer and the session but leaves the task map alone, so events of tasks still
// finishing reach their fetchers.
void Dispatcher::abandon() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::abandon");
  destroySessionAndTimer();
}

// Restarts the idle countdown from zero; the caller must hold the lock. An interval of zero or
// less means the session is never discarded by timer, though an earlier timer is still cancelled.
void Dispatcher::startDiscardTimer() {
  PKFSessionCheckSynchronized(this, "startDiscardTimer");
  destroyDiscardTimer();
  if (discardInterval_ <= 0) return;
  // The timer's action needs the timer itself, which exists only once made.
  auto slot = std::make_shared<std::weak_ptr<PKFFetcherTimer>>();
  // The action holds the dispatcher strongly, so a pending timer keeps it alive until the timer
  // fires or is invalidated. The slot holds the timer weakly, as a strong pointer would make the
  // timer own itself through its action.
  auto self = shared_from_this();
  // The second argument is a tenth of the interval: 60 gives 6.
  discardTimer_ = timeSource_->scheduleTimer(discardInterval_, discardInterval_ / 10,
                                             [self, slot] { self->discardTimerFired(slot->lock()); });
  *slot = discardTimer_;
}

void Dispatcher::destroyDiscardTimer() {
  PKFSessionCheckSynchronized(this, "destroyDiscardTimer");
  // The move empties the member before invalidate runs, so a second call finds no timer and does
  // nothing.
  if (auto timer = std::move(discardTimer_)) timer->invalidate();
}

void Dispatcher::destroySessionAndTimer() {
  PKFSessionCheckSynchronized(this, "destroySessionAndTimer");
  destroyDiscardTimer();
  // Lets tasks already under way finish instead of cancelling them. The member is emptied first,
  // so session() returns null from here on.
  if (auto session = std::move(session_)) session->finishTasksAndInvalidate();
}

// Runs when the idle time is over. The timer is passed along so that the service can tell which
// dispatcher it belongs to; it is null if it has already been released, and then nothing happens.
void Dispatcher::discardTimerFired(const std::shared_ptr<PKFFetcherTimer>& timer) {
  std::shared_ptr<PKFSessionFetcherService> service;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::discardTimerFired");
    // Tasks may have been mapped since the timer was set, so the service is looked up only if the
    // map is still empty. It stays null as well when the parent is gone.
    if (!taskToFetcherMap_ || taskToFetcherMap_->empty()) service = parentService_.lock();
  }
  // Called between the two guarded sections, so this method does not hold the dispatcher's lock
  // while the service does its work.
  if (service && timer) service->resetSessionForDispatcherDiscardTimer(timer);
  // A fired timer that is still ours lets go of this dispatcher.
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::discardTimerFired");
  // The reset may have dropped or replaced the timer in the meantime; comparing the two leaves a
  // newer one running.
  if (timer && discardTimer_ == timer) destroyDiscardTimer();
}

// A null fetcher is logged and a null task is ignored silently; neither adds an entry. Mapping a
// task that is already present replaces its fetcher.
void Dispatcher::setFetcherForTask(const std::shared_ptr<PKFSessionFetcher>& fetcher,
                                   const std::shared_ptr<platform::URLSessionTask>& task) {
  if (!fetcher) platform::log::warning("missing fetcher");
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::setFetcherForTask");
  // The key is a bare pointer, but the entry also holds the task strongly, so the address cannot
  // be reused by another task while it is mapped.
  if (!taskToFetcherMap_) taskToFetcherMap_ = std::make_unique<std::map<const platform::URLSessionTask*, Entry>>();
  if (fetcher && task) {
    (*taskToFetcherMap_)[task.get()] = Entry{task, fetcher};
    // The session is in use again, so the idle countdown must stop.
    destroyDiscardTimer();
  }
}

// Removes every task of the fetcher, searching by value because the map is keyed by task.
// fetcherDidStop calls this when a fetcher ends.
void Dispatcher::removeFetcher(const std::shared_ptr<PKFSessionFetcher>& fetcher) {
  std::vector<Entry> removed;  // released after the lock: a fetcher may go away with it
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::removeFetcher");
  if (taskToFetcherMap_) {
    for (auto it = taskToFetcherMap_->begin(); it != taskToFetcherMap_->end();) {
      if (it->second.fetcher == fetcher) {
        removed.push_back(std::move(it->second));
        it = taskToFetcherMap_->erase(it);
      } else {
        ++it;
      }
    }
  }
  // One leftover task is normal for a fetcher stopped early; two or more mean that an earlier task
  // was not unmapped when it ended.
  if (removed.size() > 1) {
    std::string tasks;
    for (const auto& entry : removed) tasks += " " + std::to_string(entry.task->taskIdentifier());
    platform::log::warning("fetcher task not unmapped:" + tasks);
  }
  // Also reached when the fetcher had no entry, for instance after didCompleteWithError unmapped
  // its task, so the countdown still begins.
  if (!taskToFetcherMap_ || taskToFetcherMap_->empty()) startDiscardTimer();
}

// Returns a strong pointer, so the caller can use the fetcher after the lock is released even if
// it is unmapped meanwhile. Null for a null or unknown task.
std::shared_ptr<PKFSessionFetcher> Dispatcher::fetcherForTask(const std::shared_ptr<platform::URLSessionTask>& task) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::fetcherForTask");
  if (!taskToFetcherMap_ || !task) return nullptr;
  auto found = taskToFetcherMap_->find(task.get());
  return found == taskToFetcherMap_->end() ? nullptr : found->second.fetcher;
}

// Does not start the discard timer even if the map becomes empty; that is left to removeFetcher.
// didBecomeDownloadTask relies on this, since it empties the entry and fills it again at once.
void Dispatcher::removeTaskFromMap(const std::shared_ptr<platform::URLSessionTask>& task) {
  // Declared before the guard so that it is destroyed after the unlock: the entry may hold the
  // last reference to its fetcher.
  Entry removed;
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherSessionDelegateDispatcher::removeTaskFromMap");
  if (!taskToFetcherMap_ || !task) return;
  auto found = taskToFetcherMap_->find(task.get());
  if (found == taskToFetcherMap_->end()) return;
  removed = std::move(found->second);
  taskToFetcherMap_->erase(found);
}

// ---- Events ----

void Dispatcher::didBecomeInvalidWithError(const std::shared_ptr<platform::URLSession>& session,
                                           const platform::ErrorRef&) {
  // A copy is needed because didCompleteWithError below erases from the map, and so that fetchers
  // are called without the lock.
  std::vector<Entry> entries;
  {
    platform::RecursiveLock::Guard guard(lock_, this,
                                         "PKFSessionFetcherSessionDelegateDispatcher::didBecomeInvalidWithError");
    session_.reset();
    if (taskToFetcherMap_) {
      for (const auto& [key, entry] : *taskToFetcherMap_) entries.push_back(entry);
    }
  }
  for (const Entry& entry : entries) {
    auto fetcherSession = entry.fetcher->session();
    if (fetcherSession == session) {
      // Tasks still mapped will get no further events from this session, so their fetchers are
      // told that they were cancelled. This also unmaps each task.
      didCompleteWithError(session, entry.task,
                           platform::Error::make(platform::url_error::kDomain, platform::url_error::kCancelled));
    } else {
      platform::log::warning("Unexpected session in fetcher: " + entry.fetcher->description() + " has " +
                             (fetcherSession ? fetcherSession->sessionDescription() : std::string("(null)")) +
                             " (expected " + (session ? session->sessionDescription() : std::string("(null)")) + ")");
    }
  }
  // Null if the service is gone; the notification is posted all the same.
  std::shared_ptr<platform::Object> service = parentService_.lock();
  platform::NotificationCenter::defaultCenter().post(
      kPKFSessionFetcherServiceSessionBecameInvalidNotification, service,
      platform::Value(platform::Dictionary{{kPKFSessionFetcherServiceSessionKey, platform::Value(session)}}));
}

// The handler is passed to the fetcher or answered here, never both. The other events with a
// handler keep the same rule, so the session is not left waiting for a task that has no fetcher.
void Dispatcher::willPerformHTTPRedirection(const std::shared_ptr<platform::URLSession>& session,
                                            const std::shared_ptr<platform::URLSessionTask>& task,
                                            const std::shared_ptr<platform::HTTPURLResponse>& response,
                                            const std::shared_ptr<platform::URLRequest>& request,
                                            RedirectHandler completionHandler) {
  if (auto fetcher = fetcherForTask(task)) {
    fetcher->willPerformHTTPRedirection(session, task, response, request, std::move(completionHandler));
  } else {
    completionHandler(nullptr);  // the fetcher stopped: follow nothing
  }
}

void Dispatcher::didReceiveChallenge(const std::shared_ptr<platform::URLSession>& session,
                                     const std::shared_ptr<platform::URLSessionTask>& task,
                                     const std::shared_ptr<platform::URLAuthenticationChallenge>& challenge,
                                     ChallengeHandler completionHandler) {
  if (auto fetcher = fetcherForTask(task)) {
    fetcher->didReceiveChallenge(session, task, challenge, std::move(completionHandler));
  } else {
    // Without a fetcher to supply a credential, the challenge is cancelled and the request with
    // it.
    completionHandler(platform::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, nullptr);
  }
}

void Dispatcher::needNewBodyStream(const std::shared_ptr<platform::URLSession>& session,
                                   const std::shared_ptr<platform::URLSessionTask>& task,
                                   BodyStreamHandler completionHandler) {
  if (auto fetcher = fetcherForTask(task)) {
    fetcher->needNewBodyStream(session, task, std::move(completionHandler));
  } else {
    // No stream can be supplied without the fetcher that owns the body.
    completionHandler(nullptr);
  }
}

void Dispatcher::didSendBodyData(const std::shared_ptr<platform::URLSession>& session,
                                 const std::shared_ptr<platform::URLSessionTask>& task, std::int64_t bytesSent,
                                 std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) {
  if (auto fetcher = fetcherForTask(task)) {
    fetcher->didSendBodyData(session, task, bytesSent, totalBytesSent, totalBytesExpectedToSend);
  }
}

void Dispatcher::didCompleteWithError(const std::shared_ptr<platform::URLSession>& session,
                                      const std::shared_ptr<platform::URLSessionTask>& task,
                                      const platform::ErrorRef& error) {
  // Looked up before the task is unmapped, or there would be nobody left to notify. Unmapping
  // comes before the call, so a fetcher that stops itself in response no longer has this task in
  // the map.
  auto fetcher = fetcherForTask(task);
  removeTaskFromMap(task);
  if (fetcher) fetcher->didCompleteWithError(session, task, error);
}

void Dispatcher::didReceiveResponse(const std::shared_ptr<platform::URLSession>& session,
                                    const std::shared_ptr<platform::URLSessionDataTask>& dataTask,
                                    const std::shared_ptr<platform::URLResponse>& response,
                                    ResponseHandler completionHandler) {
  if (auto fetcher = fetcherForTask(dataTask)) {
    fetcher->didReceiveResponse(session, dataTask, response, std::move(completionHandler));
  } else {
    // Nobody would receive the body, so the task is cancelled instead of loading it.
    completionHandler(platform::URLSessionResponseDisposition::Cancel);
  }
}

// The session replaces a data task by a download task, so the mapping must move to the new one for
// later download events to find the fetcher.
void Dispatcher::didBecomeDownloadTask(const std::shared_ptr<platform::URLSession>& session,
                                       const std::shared_ptr<platform::URLSessionDataTask>& dataTask,
                                       const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask) {
  auto fetcher = fetcherForTask(dataTask);
  if (!fetcher) platform::log::warning("Missing fetcher for task " + std::to_string(dataTask->taskIdentifier()));
  removeTaskFromMap(dataTask);
  if (!fetcher) return;
  // Mapped before the fetcher is told, so that the new task can already be looked up during that
  // call.
  setFetcherForTask(fetcher, downloadTask);
  fetcher->didBecomeDownloadTask(session, dataTask, downloadTask);
}

void Dispatcher::didReceiveData(const std::shared_ptr<platform::URLSession>& session,
                                const std::shared_ptr<platform::URLSessionDataTask>& dataTask,
                                const platform::BytesRef& data) {
  if (auto fetcher = fetcherForTask(dataTask)) fetcher->didReceiveData(session, dataTask, data);
}

void Dispatcher::willCacheResponse(const std::shared_ptr<platform::URLSession>& session,
                                   const std::shared_ptr<platform::URLSessionDataTask>& dataTask,
                                   const std::shared_ptr<platform::CachedURLResponse>& proposedResponse,
                                   CacheHandler completionHandler) {
  if (auto fetcher = fetcherForTask(dataTask)) {
    fetcher->willCacheResponse(session, dataTask, proposedResponse, std::move(completionHandler));
  } else {
    // Null means that the response is not cached.
    completionHandler(nullptr);
  }
}

void Dispatcher::didFinishDownloadingToURL(const std::shared_ptr<platform::URLSession>& session,
                                           const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask,
                                           const platform::URL& location) {
  if (auto fetcher = fetcherForTask(downloadTask)) fetcher->didFinishDownloadingToURL(session, downloadTask, location);
}

void Dispatcher::didWriteData(const std::shared_ptr<platform::URLSession>& session,
                              const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask,
                              std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                              std::int64_t totalBytesExpectedToWrite) {
  if (auto fetcher = fetcherForTask(downloadTask)) {
    fetcher->didWriteData(session, downloadTask, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
  }
}

void Dispatcher::didResumeAtOffset(const std::shared_ptr<platform::URLSession>& session,
                                   const std::shared_ptr<platform::URLSessionDownloadTask>& downloadTask,
                                   std::int64_t fileOffset, std::int64_t expectedTotalBytes) {
  if (auto fetcher = fetcherForTask(downloadTask)) {
    fetcher->didResumeAtOffset(session, downloadTask, fileOffset, expectedTotalBytes);
  }
}
