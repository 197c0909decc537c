#pragma once
// The factory and scheduler of fetchers. A client makes one service, sets
// shared settings on it once, and asks it for a fetcher per request: the
// service copies its settings onto each, runs at most
// maxRunningFetchersPerHost per host (the others wait in per-host queues,
// started by priority as places free up), lends all of them one shared URL
// session through its delegate dispatcher, closes that session after
// unusedSessionTimeout idle seconds, and hands its authorizer to each new
// fetcher and itself to the authorizer.
//
// Threads and locks: every operation may be called from any thread. One lock
// per service guards the queue tables, the dispatcher, the callback and
// delegate queues, the authorizer, the stop-all date, the cookie-storage
// method, the idle timeout and the wait list. Nesting: service, then fetcher
// (reading a fetcher's request, priority, background flag); service, then
// dispatcher. Fetchers are begun and stopped, the gate is waited on, and the
// authorizer is handed the service, only outside the lock. Delayed fetchers
// begin on the thread that reported the stop that freed their place.
//
// The session-creation gate (a semaphore of count 1) is held from a
// sessionForFetcherCreation() that answered none until the matching
// fetcherDidCreateSession(), which always opens it again, also when the
// fetcher failed to make a session.
//
// Ownership: the lists hold their fetchers; each fetcher holds its service;
// the dispatcher holds the service weakly. At release the service detaches
// its authorizer and abandons its dispatcher (running tasks finish first).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/guarded.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RecursiveLock.h"
#include "platform/dispatch/Semaphore.h"
#include "session_fetcher/PKFFetcherTimeSource.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionFetcherServiceProtocol.h"

class PKFSessionFetcherSessionDelegateDispatcher;

// Makes the fetcher for a request (the C++ form of a fetcher class): the
// plain fetcher, or a subclass such as the upload fetcher.
using PKFSessionFetcherFactory = std::function<std::shared_ptr<PKFSessionFetcher>(
    const std::shared_ptr<const platform::URLRequest>& request,
    std::shared_ptr<platform::URLSessionConfiguration> configuration)>;

class PKFSessionFetcherService final : public platform::Object,
                                       public PKFSessionFetcherServiceProtocol,
                                       public std::enable_shared_from_this<PKFSessionFetcherService> {
  struct Token {};

 public:
  using FetchersByHost = std::map<std::string, std::vector<std::shared_ptr<PKFSessionFetcher>>>;

  // A service with the defaults: 10 fetchers per host, the main queue for
  // callbacks, a one-operation session-delegate queue of its own, a shared
  // session closed after 60 idle seconds, the standard User-Agent. The time
  // source runs the discard timer (the main run loop unless given).
  [[nodiscard]] static std::shared_ptr<PKFSessionFetcherService> create(
      std::shared_ptr<PKFFetcherTimeSource> timeSource = nullptr);
  explicit PKFSessionFetcherService(Token, std::shared_ptr<PKFFetcherTimeSource> timeSource);
  ~PKFSessionFetcherService() override;
  PKFSessionFetcherService(const PKFSessionFetcherService&) = delete;
  PKFSessionFetcherService& operator=(const PKFSessionFetcherService&) = delete;

  // ---- Factories (the fetcher is not begun; none when the factory makes none) ----
  [[nodiscard]] std::shared_ptr<PKFSessionFetcher> fetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request, const PKFSessionFetcherFactory& fetcherClass);
  [[nodiscard]] std::shared_ptr<PKFSessionFetcher> fetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request) override;
  [[nodiscard]] std::shared_ptr<PKFSessionFetcher> fetcherWithURL(const platform::URL& url);
  // None when the text is no URL.
  [[nodiscard]] std::shared_ptr<PKFSessionFetcher> fetcherWithURLString(std::string_view urlString);

  // ---- PKFSessionFetcherServiceProtocol ----
  [[nodiscard]] bool fetcherShouldBeginFetching(const std::shared_ptr<PKFSessionFetcher>& fetcher) override;
  void fetcherDidCreateSession(const std::shared_ptr<PKFSessionFetcher>& fetcher) override;
  void fetcherDidBeginFetching(const std::shared_ptr<PKFSessionFetcher>& fetcher) override;
  void fetcherDidStop(const std::shared_ptr<PKFSessionFetcher>& fetcher) override;
  [[nodiscard]] bool isDelayingFetcher(const std::shared_ptr<PKFSessionFetcher>& fetcher) override;
  [[nodiscard]] std::shared_ptr<platform::URLSession> session() override;
  [[nodiscard]] std::shared_ptr<platform::URLSession> sessionForFetcherCreation() override;
  [[nodiscard]] std::shared_ptr<platform::URLSessionDelegate> sessionDelegate() override;
  [[nodiscard]] std::optional<platform::Date> stoppedAllFetchersDate() override;
  [[nodiscard]] std::shared_ptr<platform::DispatchQueue> callbackQueue() override;
  void setCallbackQueue(std::shared_ptr<platform::DispatchQueue> queue) override;
  [[nodiscard]] bool reuseSession() override;
  void setReuseSession(bool reuse) override;
  [[nodiscard]] std::shared_ptr<platform::OperationQueue> delegateQueue() override { return nullptr; }

  // ---- Scheduling ----
  // Stops every fetcher (the waiting ones first) and records the moment;
  // fetchers begun by then drop their pending callbacks.
  void stopAllFetchers();
  // Closes the shared session; the next fetcher makes a new one.
  void resetSession();
  // The dispatcher's call when its discard timer fired: resets only when
  // that timer is still the current dispatcher's.
  void resetSessionForDispatcherDiscardTimer(const std::shared_ptr<PKFFetcherTimer>& timer);
  [[nodiscard]] std::size_t numberOfRunningFetchers();
  [[nodiscard]] std::size_t numberOfDelayedFetchers();
  [[nodiscard]] std::size_t numberOfFetchers();
  // Running, then delayed; none (not an empty list) when there are none.
  [[nodiscard]] std::optional<std::vector<std::shared_ptr<PKFSessionFetcher>>> issuedFetchers();
  [[nodiscard]] std::optional<std::vector<std::shared_ptr<PKFSessionFetcher>>> issuedFetchersWithRequestURL(
      const platform::URL& url);
  [[nodiscard]] FetchersByHost runningFetchersByHost();
  [[nodiscard]] FetchersByHost delayedFetchersByHost();
  [[nodiscard]] static std::size_t numberOfNonBackgroundSessionFetchers(
      const std::vector<std::shared_ptr<PKFSessionFetcher>>* fetchers);
  // The shared session's dispatcher (none while reuse is off).
  [[nodiscard]] std::shared_ptr<PKFSessionFetcherSessionDelegateDispatcher> delegateDispatcher();

  // ---- Testing support ----
  // A service whose fetchers are all answered at once with the faked values
  // (a 500 response for an error, else 200, on a never-resolving http URL).
  [[nodiscard]] static std::shared_ptr<PKFSessionFetcherService> mockFetcherServiceWithFakedData(
      platform::BytesRef fakedData, platform::ErrorRef fakedError);
  [[nodiscard]] static std::shared_ptr<PKFSessionFetcherService> mockFetcherServiceWithFakedData(
      platform::BytesRef fakedData, std::shared_ptr<platform::URLResponse> fakedResponse,
      platform::ErrorRef fakedError);
  // Waits until no fetcher runs or waits and every fetcher that stopped
  // meanwhile has completed; spins the main run loop on the main thread,
  // sleeps elsewhere. False on time-out.
  bool waitForCompletionOfAllFetchersWithTimeout(double timeoutSeconds);

  // ---- Settings copied onto new fetchers ----
  [[nodiscard]] std::uint64_t maxRunningFetchersPerHost() const { return maxRunningFetchersPerHost_; }
  // 0: no limit; lowering it to 0 also starts the fetchers waiting then.
  void setMaxRunningFetchersPerHost(std::uint64_t limit);
  [[nodiscard]] long cookieStorageMethod();
  void setCookieStorageMethod(long method);  // -1: fetchers keep their own
  [[nodiscard]] std::shared_ptr<platform::URLSessionConfiguration> configuration();
  void setConfiguration(std::shared_ptr<platform::URLSessionConfiguration> configuration);
  [[nodiscard]] PKFSessionFetcherConfigurationBlock configurationBlock();
  void setConfigurationBlock(PKFSessionFetcherConfigurationBlock block);
  [[nodiscard]] std::shared_ptr<platform::HTTPCookieStorage> cookieStorage();
  void setCookieStorage(std::shared_ptr<platform::HTTPCookieStorage> storage);
  [[nodiscard]] PKFSessionFetcherChallengeBlock challengeBlock();
  void setChallengeBlock(PKFSessionFetcherChallengeBlock block);
  [[nodiscard]] std::shared_ptr<platform::URLCredential> credential();
  void setCredential(std::shared_ptr<platform::URLCredential> credential);
  [[nodiscard]] std::shared_ptr<platform::URLCredential> proxyCredential();
  void setProxyCredential(std::shared_ptr<platform::URLCredential> credential);
  [[nodiscard]] std::optional<std::vector<std::string>> allowedInsecureSchemes();
  void setAllowedInsecureSchemes(std::optional<std::vector<std::string>> schemes);
  [[nodiscard]] bool allowLocalhostRequest() const { return allowLocalhostRequest_; }
  void setAllowLocalhostRequest(bool allow) { allowLocalhostRequest_ = allow; }
  [[nodiscard]] bool allowInvalidServerCertificates() const { return allowInvalidServerCertificates_; }
  void setAllowInvalidServerCertificates(bool allow) { allowInvalidServerCertificates_ = allow; }
  [[nodiscard]] bool isRetryEnabled() const { return retryEnabled_; }
  void setRetryEnabled(bool enabled) { retryEnabled_ = enabled; }
  [[nodiscard]] PKFSessionFetcherRetryBlock retryBlock();
  void setRetryBlock(PKFSessionFetcherRetryBlock block);
  [[nodiscard]] double maxRetryInterval() const { return maxRetryInterval_; }
  void setMaxRetryInterval(double seconds) { maxRetryInterval_ = seconds; }
  [[nodiscard]] double minRetryInterval() const { return minRetryInterval_; }
  void setMinRetryInterval(double seconds) { minRetryInterval_ = seconds; }
  [[nodiscard]] std::optional<platform::Dictionary> properties();
  void setProperties(std::optional<platform::Dictionary> properties);
  // None or empty: no User-Agent is added.
  [[nodiscard]] std::optional<std::string> userAgent();
  void setUserAgent(std::optional<std::string> userAgent);
  [[nodiscard]] std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer();
  // Detaches the previous authorizer (its link back is cleared when it names
  // this service), stores this one, then hands it the service.
  void setAuthorizer(std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer);
  [[nodiscard]] std::shared_ptr<platform::OperationQueue> sessionDelegateQueue();
  void setSessionDelegateQueue(std::shared_ptr<platform::OperationQueue> queue);  // none: the main operation queue
  [[nodiscard]] double unusedSessionTimeout();
  void setUnusedSessionTimeout(double seconds);  // 0 or less: never
  [[nodiscard]] PKFSessionFetcherTestBlock testBlock();
  void setTestBlock(PKFSessionFetcherTestBlock block);

 private:
  [[nodiscard]] static std::optional<std::string> hostKeyForFetcher(const std::shared_ptr<PKFSessionFetcher>& fetcher,
                                                                    std::optional<platform::URL>* url);
  [[nodiscard]] std::shared_ptr<PKFSessionFetcherSessionDelegateDispatcher> makeDispatcherLocked() PK_REQUIRES(lock_);
  [[nodiscard]] static std::shared_ptr<PKFSessionFetcherSessionDelegateDispatcher> delegateDispatcherForFetcher(
      const std::shared_ptr<PKFSessionFetcher>& fetcher);
  // Lock held. Moves waiting fetchers of the host to running as places free
  // up, by priority; answers them to be started outside the lock.
  [[nodiscard]] std::vector<std::shared_ptr<PKFSessionFetcher>> promoteDelayedFetchersLocked(const std::string& host)
      PK_REQUIRES(lock_);
  void detachAuthorizerLocked() PK_REQUIRES(lock_);
  void abandonDispatcherLocked() PK_REQUIRES(lock_);
  void resetSessionInternalLocked() PK_REQUIRES(lock_);
  void openGateIfHeldByThisThread();
  [[nodiscard]] std::optional<std::vector<std::shared_ptr<PKFSessionFetcher>>> takeStoppedFetcherToWaitFor(
      std::shared_ptr<PKFSessionFetcher>* next);

  mutable platform::RecursiveLock lock_;
  const std::shared_ptr<PKFFetcherTimeSource> timeSource_;

  // ---- Guarded by lock_ ----
  FetchersByHost delayedFetchersByHost_ PK_GUARDED_BY(lock_);
  FetchersByHost runningFetchersByHost_ PK_GUARDED_BY(lock_);
  std::shared_ptr<PKFSessionFetcherSessionDelegateDispatcher> delegateDispatcher_ PK_GUARDED_BY(lock_);
  std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer_ PK_GUARDED_BY(lock_);
  std::optional<std::vector<std::shared_ptr<PKFSessionFetcher>>> stoppedFetchersToWaitFor_ PK_GUARDED_BY(lock_);
  std::optional<platform::Date> stoppedAllFetchersDate_ PK_GUARDED_BY(lock_);
  double unusedSessionTimeout_ PK_GUARDED_BY(lock_) = 60;

  // The session-creation gate and the thread that holds it for a creation.
  platform::Semaphore sessionCreationSemaphore_{1};
  std::mutex gateMutex_;
  std::optional<std::thread::id> gateHolder_;

  // ---- Plain ----
  std::atomic<std::uint64_t> maxRunningFetchersPerHost_{10};
  std::atomic<bool> allowLocalhostRequest_{false};
  std::atomic<bool> allowInvalidServerCertificates_{false};
  std::atomic<bool> retryEnabled_{false};
  std::atomic<double> maxRetryInterval_{0};
  std::atomic<double> minRetryInterval_{0};

  // ---- Read and written whole, each on its own ----
  platform::Guarded<std::shared_ptr<platform::DispatchQueue>> callbackQueue_;
  platform::Guarded<std::shared_ptr<platform::OperationQueue>> delegateQueue_;
  platform::Guarded<long> cookieStorageMethod_{-1};
  platform::Guarded<std::shared_ptr<platform::URLSessionConfiguration>> configuration_;
  platform::Guarded<PKFSessionFetcherConfigurationBlock> configurationBlock_;
  platform::Guarded<std::shared_ptr<platform::HTTPCookieStorage>> cookieStorage_;
  platform::Guarded<PKFSessionFetcherChallengeBlock> challengeBlock_;
  platform::Guarded<std::shared_ptr<platform::URLCredential>> credential_;
  platform::Guarded<std::shared_ptr<platform::URLCredential>> proxyCredential_;
  platform::Guarded<std::optional<std::vector<std::string>>> allowedInsecureSchemes_;
  platform::Guarded<PKFSessionFetcherRetryBlock> retryBlock_;
  platform::Guarded<std::optional<platform::Dictionary>> properties_;
  platform::Guarded<std::optional<std::string>> userAgent_;
  platform::Guarded<PKFSessionFetcherTestBlock> testBlock_;
};
