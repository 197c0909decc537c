#pragma once
// What a fetcher expects of the fetcher service that made it and schedules
// it (per-host admission, the shared session and its delegate, the stop-all
// date, the callback queue). A fetcher without a service uses a session of
// its own and asks nothing.
//
// Threads: a fetcher calls these from the thread that begins or stops it
// (the caller's, the session delegate queue, the retry path), never with the
// fetcher's lock held. A service may read the fetcher's request, priority and
// background flag under its own lock (order: service, then fetcher).

#include <memory>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/url_session/URLRequest.h"
#include "platform/url_session/URLSession.h"
#include "platform/url_session/URLSessionDelegate.h"
#include "platform/value.h"

class PKFSessionFetcher;

class PKFSessionFetcherServiceProtocol {
 public:
  virtual ~PKFSessionFetcherServiceProtocol() = default;

  // True: begin now. False: the service queued the fetcher and will start it
  // later with beginFetchMayDelay(false, true).
  [[nodiscard]] virtual bool fetcherShouldBeginFetching(const std::shared_ptr<PKFSessionFetcher>& fetcher) = 0;
  // Told right after the fetcher created a URL session itself.
  virtual void fetcherDidCreateSession(const std::shared_ptr<PKFSessionFetcher>& fetcher) = 0;
  // Told once the fetcher's task exists, before it is resumed or simulated.
  virtual void fetcherDidBeginFetching(const std::shared_ptr<PKFSessionFetcher>& fetcher) = 0;
  // Told once after every stop (also failed begins and the stop before a retry).
  virtual void fetcherDidStop(const std::shared_ptr<PKFSessionFetcher>& fetcher) = 0;
  [[nodiscard]] virtual std::shared_ptr<PKFSessionFetcher> fetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request) = 0;
  [[nodiscard]] virtual bool isDelayingFetcher(const std::shared_ptr<PKFSessionFetcher>& fetcher) = 0;
  // The current shared session, or none.
  [[nodiscard]] virtual std::shared_ptr<platform::URLSession> session() = 0;
  // The shared session for a fetcher that may share one. None: either reuse
  // is off, or this fetcher must create the shared session with
  // sessionDelegate() as delegate and report fetcherDidCreateSession (other
  // callers wait meanwhile). The fetcher tells the cases apart by sessionDelegate().
  [[nodiscard]] virtual std::shared_ptr<platform::URLSession> sessionForFetcherCreation() = 0;
  // The shared session's delegate, or none when reuse is off.
  [[nodiscard]] virtual std::shared_ptr<platform::URLSessionDelegate> sessionDelegate() = 0;
  // Fetchers first begun at or before this moment drop their pending callbacks.
  [[nodiscard]] virtual std::optional<platform::Date> stoppedAllFetchersDate() = 0;
  // Never none (none stores the main queue).
  [[nodiscard]] virtual std::shared_ptr<platform::DispatchQueue> callbackQueue() = 0;
  virtual void setCallbackQueue(std::shared_ptr<platform::DispatchQueue> queue) = 0;
  [[nodiscard]] virtual bool reuseSession() = 0;
  virtual void setReuseSession(bool reuse) = 0;
  // Always none; nothing reads it.
  [[nodiscard]] virtual std::shared_ptr<platform::OperationQueue> delegateQueue() = 0;
};
