#pragma once
// BNXServiceTicket: the handle and the state of one execution of a query by
// a BNXService. Made by the service when the execution starts; all pages of
// a paged execution share it. It copies the service's settings, each
// overridden by the query's execution parameters, so later changes to the
// service never reach an execution in flight.
//
// Notifications (default centre, object the ticket, no user info), always
// posted on the main queue through the callback group, in the order asked
// for: kBNXServiceTicketStartedNotification once per execution,
// ...ParsingStarted / ...ParsingStopped around each parse, and
// ...StoppedNotification exactly once (by the completion step or by a
// cancel, whichever comes first).
//
// Threads: cancelTicket() may come from any thread. Every field that a
// cancel clears or another queue reads is guarded by the ticket's lock;
// the fetcher is stopped and callbacks run outside it. Each call into the
// caller's code (completions, progress, retry and replay checks) goes
// through callOutUnlessCancelled(), so once a cancel has returned none of
// them starts any more. Every task the
// execution schedules (completions, progress and retry callbacks,
// notifications) joins callbackGroup(), so waiting for that group waits for
// everything the execution still has to deliver.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/url_session/URLRequest.h"
#include "platform/value.h"
#include "rest_client/BNXObjectClassResolver.h"
#include "rest_client/BNXQueryProtocol.h"
#include "rest_client/BNXServiceCallbacks.h"
#include "rest_client/BNXServiceExecutionParameters.h"

class BNXFetcherServiceAdapter;
class BNXObject;
class BNXQuery;
class BNXService;
class PKFFetcherAuthorizationProtocol;
class PKFSessionFetcher;

inline constexpr const char* kBNXServiceTicketStartedNotification = "kBNXServiceTicketStartedNotification";
inline constexpr const char* kBNXServiceTicketStoppedNotification = "kBNXServiceTicketStoppedNotification";
inline constexpr const char* kBNXServiceTicketParsingStartedNotification = "kBNXServiceTicketParsingStartedNotification";
inline constexpr const char* kBNXServiceTicketParsingStoppedNotification = "kBNXServiceTicketParsingStoppedNotification";
// Posted synchronously on the parse queue right before each parse.
inline constexpr const char* kBNXServiceTicketParsingStartedForTestNotification =
    "kBNXServiceTicketParsingStartedForTestNotification";

class BNXServiceTicket : public platform::Object, public std::enable_shared_from_this<BNXServiceTicket> {
 public:
  // The designated initializer: a ticket of class T (BNXServiceTicket or a
  // subclass with an accessible default constructor) holding the service's
  // settings merged with the parameters (nullptr: none).
  template <class T = BNXServiceTicket>
  [[nodiscard]] static std::shared_ptr<T> initWithService(
      const std::shared_ptr<BNXService>& service, const std::shared_ptr<BNXServiceExecutionParameters>& parameters) {
    std::shared_ptr<T> ticket(new T());
    ticket->configure(service, parameters);
    return ticket;
  }
  ~BNXServiceTicket() override;
  BNXServiceTicket(const BNXServiceTicket&) = delete;
  BNXServiceTicket& operator=(const BNXServiceTicket&) = delete;

  // --- For callers
  // Stops the fetch, suppresses every later callback of the execution, posts
  // Stopped when owed and invalidates the queries. Any thread; idempotent.
  // From a thread that is not inside one of the ticket's call-outs it
  // returns only once the call-outs already running elsewhere have
  // returned, so none of the execution's code runs after it; a call-out must
  // therefore not wait for the thread that cancels.
  void cancelTicket();
  [[nodiscard]] bool isCancelled() const;
  // Chunked resumable uploads only (the current fetcher is a
  // PKFSessionUploadFetcher); on any other fetcher, or none, these raise
  // BNXAssertionFailure ("tickets can be paused only for chunked resumable
  // uploads" / "... resumed ...") and change nothing.
  void pauseUpload();
  void resumeUpload();
  [[nodiscard]] bool isUploadPaused();
  // The current fetcher's HTTP status; 0 before a response or without fetcher.
  [[nodiscard]] std::int64_t statusCode() const;
  // The executing batch's query with this request ID. Raises
  // "just use ticket.executingQuery" outside a batch.
  [[nodiscard]] std::shared_ptr<BNXQuery> queryForRequestID(const std::string& requestID) const;
  // "<Class> 0x..: {service:<service>[ devKey:<redacted>][ restriction:<id>][ authorizer:<a>] fetcher:<f> }"
  [[nodiscard]] std::string description() const;

  // --- Settings copied at creation (nullptr / empty after a cancel where noted)
  [[nodiscard]] std::shared_ptr<BNXService> service() const;                          // cleared by cancel
  [[nodiscard]] std::shared_ptr<BNXFetcherServiceAdapter> fetcherService() const;     // cleared by cancel
  [[nodiscard]] std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer() const;  // cleared by cancel
  [[nodiscard]] std::optional<platform::Dictionary> ticketProperties() const;         // cleared by cancel
  [[nodiscard]] std::shared_ptr<const BNXObjectClassResolver> objectClassResolver() const;
  [[nodiscard]] bool isRetryEnabled() const;
  [[nodiscard]] double maxRetryInterval() const;
  [[nodiscard]] bool shouldFetchNextPages() const;
  [[nodiscard]] BNXServiceUploadProgressBlock uploadProgressBlock() const;
  // Stores the callback and rewires the current fetcher's send progress.
  void setUploadProgressBlock(BNXServiceUploadProgressBlock block);
  [[nodiscard]] BNXServiceRetryBlock retryBlock() const;
  [[nodiscard]] BNXServiceTestBlock testBlock() const;  // cleared by cancel
  [[nodiscard]] const std::shared_ptr<platform::DispatchQueue>& callbackQueue() const { return callbackQueue_; }
  [[nodiscard]] const std::shared_ptr<platform::DispatchGroup>& callbackGroup() const { return callbackGroup_; }
  [[nodiscard]] const std::optional<std::string>& APIKey() const { return APIKey_; }
  [[nodiscard]] const std::optional<std::string>& APIKeyRestrictionBundleID() const { return APIKeyRestrictionBundleID_; }
  [[nodiscard]] bool allowInsecureQueries() const { return allowInsecureQueries_; }
  [[nodiscard]] platform::Date creationDate() const { return creationDate_; }

  // --- Execution state
  [[nodiscard]] std::shared_ptr<PKFSessionFetcher> objectFetcher() const;
  // Stores the fetcher, then (outside the lock) rewires its send progress.
  void setObjectFetcher(std::shared_ptr<PKFSessionFetcher> fetcher);
  [[nodiscard]] std::shared_ptr<BNXQueryProtocol> executingQuery() const;
  void setExecutingQuery(std::shared_ptr<BNXQueryProtocol> query);
  [[nodiscard]] std::shared_ptr<BNXQueryProtocol> originalQuery() const;
  void setOriginalQuery(std::shared_ptr<BNXQueryProtocol> query);
  [[nodiscard]] std::shared_ptr<BNXObject> fetchedObject() const;
  void setFetchedObject(std::shared_ptr<BNXObject> object);
  [[nodiscard]] platform::ErrorRef fetchError() const;
  void setFetchError(platform::ErrorRef error);
  [[nodiscard]] std::shared_ptr<platform::URLRequest> fetchRequest() const;
  void setFetchRequest(std::shared_ptr<platform::URLRequest> request);
  [[nodiscard]] bool hasCalledCallback() const;
  void setHasCalledCallback(bool called);
  [[nodiscard]] std::uint64_t pagesFetchedCounter() const;
  void setPagesFetchedCounter(std::uint64_t count);
  [[nodiscard]] std::shared_ptr<BNXObject> postedObject() const;
  void setPostedObject(std::shared_ptr<BNXObject> object);

  // --- Used by the execution
  // Calls `call` (the caller's code) unless the ticket is cancelled, and
  // answers whether it did. The cancel flag is read under the lock right
  // before the call; the call itself runs outside the lock.
  template <class Call>
  bool callOutUnlessCancelled(Call&& call) {
    if (!beginCallOut()) return false;
    struct End {
      BNXServiceTicket& ticket;
      ~End() { ticket.endCallOut(); }
    } end{*this};
    std::forward<Call>(call)();
    return true;
  }
  // Posts Started (true) or Stopped (false) when the state changes; a second
  // Started raises "Notification mismatch (isStarting=1)".
  void notifyStarting(bool isStarting);
  // Posts on the main queue within the callback group.
  void postNotificationOnMainThreadWithName(const std::string& name);
  // Drops the upload progress (also the fetcher's) and retry callbacks.
  void releaseTicketCallbacks();
  // Hooks for platforms that keep work alive in the background; none here.
  void startBackgroundTask() {}
  void endBackgroundTask() {}

 protected:
  BNXServiceTicket() = default;

 private:
  void configure(const std::shared_ptr<BNXService>& service,
                 const std::shared_ptr<BNXServiceExecutionParameters>& parameters);
  void wireUploadProgress();
  // False when cancelled; else records this thread as calling out.
  bool beginCallOut();
  void endCallOut();

  mutable std::mutex lock_;
  // The threads inside a call-out now (one entry per call-out), and the
  // signal a waiting cancel gets when one ends.
  std::vector<std::thread::id> callOutThreads_;
  std::condition_variable callOutEnded_;
  std::shared_ptr<BNXService> service_;
  std::shared_ptr<BNXFetcherServiceAdapter> fetcherService_;
  std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer_;
  std::optional<platform::Dictionary> ticketProperties_;
  std::shared_ptr<const BNXObjectClassResolver> objectClassResolver_;
  bool retryEnabled_ = false;
  double maxRetryInterval_ = 0;
  bool shouldFetchNextPages_ = false;
  BNXServiceUploadProgressBlock uploadProgressBlock_;
  BNXServiceRetryBlock retryBlock_;
  BNXServiceTestBlock testBlock_;
  std::shared_ptr<platform::DispatchQueue> callbackQueue_;
  std::shared_ptr<platform::DispatchGroup> callbackGroup_;
  std::optional<std::string> APIKey_;
  std::optional<std::string> APIKeyRestrictionBundleID_;
  bool allowInsecureQueries_ = false;
  platform::Date creationDate_;

  std::shared_ptr<PKFSessionFetcher> objectFetcher_;
  bool cancelled_ = false;
  bool needsStopNotification_ = false;
  std::shared_ptr<BNXQueryProtocol> executingQuery_;
  std::shared_ptr<BNXQueryProtocol> originalQuery_;
  std::shared_ptr<BNXObject> fetchedObject_;
  platform::ErrorRef fetchError_;
  std::shared_ptr<platform::URLRequest> fetchRequest_;
  bool hasCalledCallback_ = false;
  std::uint64_t pagesFetchedCounter_ = 0;
  std::shared_ptr<BNXObject> postedObject_;
};
