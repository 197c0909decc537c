#include "rest_client/BNXServiceTicket.h"

#include <algorithm>

#include "platform/dispatch/NotificationCenter.h"
#include "rest_client/BNXAssertionFailure.h"
#include "rest_client/BNXMergeDictionaries.h"
#include "rest_client/BNXService.h"
#include "rest_client/BNXUtilities.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"

// A value in the parameters wins over the service's; null parameters mean the service's values
// throughout. The fields are written without taking `lock_`, so this has to finish before another
// thread can see the ticket.
void BNXServiceTicket::configure(const std::shared_ptr<BNXService>& service,
                                 const std::shared_ptr<BNXServiceExecutionParameters>& parameters) {
  auto& t = *this;
  const auto* p = parameters.get();
  t.service_ = service;
  t.fetcherService_ = service->fetcherService();
  t.authorizer_ = service->authorizer();
  // Properties are merged from both sources, unlike the settings below, where one source is
  // chosen.
  t.ticketProperties_ = MergeDictionaries(service->serviceProperties(), p ? p->ticketProperties() : std::nullopt);
  auto resolver = p ? p->objectClassResolver() : nullptr;
  t.objectClassResolver_ = resolver ? resolver : service->objectClassResolver();
  // An optional keeps "not set" apart from an explicit false: false here turns retry off even when
  // the service has it on, as long as no retry block is found below.
  auto retry = p ? p->isRetryEnabled() : std::nullopt;
  t.retryEnabled_ = retry.value_or(service->isRetryEnabled());
  auto interval = p ? p->maxRetryInterval() : std::nullopt;
  t.maxRetryInterval_ = interval.value_or(service->maxRetryInterval());
  auto pages = p ? p->shouldFetchNextPages() : std::nullopt;
  t.shouldFetchNextPages_ = pages.value_or(service->shouldFetchNextPages());
  auto progress = p ? p->uploadProgressBlock() : nullptr;
  t.uploadProgressBlock_ = progress ? progress : service->uploadProgressBlock();
  auto retryBlock = p ? p->retryBlock() : nullptr;
  t.retryBlock_ = retryBlock ? retryBlock : service->retryBlock();
  // A retry callback would never be asked with retry off.
  if (t.retryBlock_) t.retryEnabled_ = true;
  auto testBlock = p ? p->testBlock() : nullptr;
  t.testBlock_ = testBlock ? testBlock : service->testBlock();
  auto queue = p ? p->callbackQueue() : nullptr;
  t.callbackQueue_ = queue ? queue : service->callbackQueue();
  // Each ticket gets its own group, so `waitForTicket` waits for this execution's callbacks and
  // not for those of others.
  t.callbackGroup_ = platform::DispatchGroup::create();
  // Copied, so later changes to the service's key do not reach a ticket already set up.
  t.APIKey_ = service->APIKey();
  t.APIKeyRestrictionBundleID_ = service->APIKeyRestrictionBundleID();
  t.allowInsecureQueries_ = service->allowInsecureQueries();
  t.creationDate_ = platform::Date::now();
}

BNXServiceTicket::~BNXServiceTicket() = default;

// Getters return copies, which stay usable after the lock is released. Each call locks by itself,
// so two calls in a row may see different states.
#define BNX_TICKET_FIELD(Type, getter, setter, field) \
  Type BNXServiceTicket::getter() const {             \
    std::lock_guard guard(lock_);                     \
    return field;                                     \
  }                                                   \
  void BNXServiceTicket::setter(Type value) {         \
    std::lock_guard guard(lock_);                     \
    field = std::move(value);                         \
  }
// For fields without a plain setter: they change through `configure`, through cancelling or
// through the methods below that do more than store a value.
#define BNX_TICKET_GETTER(Type, getter, field) \
  Type BNXServiceTicket::getter() const {      \
    std::lock_guard guard(lock_);              \
    return field;                              \
  }

BNX_TICKET_GETTER(std::shared_ptr<BNXService>, service, service_)
BNX_TICKET_GETTER(std::shared_ptr<BNXFetcherServiceAdapter>, fetcherService, fetcherService_)
BNX_TICKET_GETTER(std::shared_ptr<PKFFetcherAuthorizationProtocol>, authorizer, authorizer_)
BNX_TICKET_GETTER(std::optional<platform::Dictionary>, ticketProperties, ticketProperties_)
BNX_TICKET_GETTER(std::shared_ptr<const BNXObjectClassResolver>, objectClassResolver, objectClassResolver_)
BNX_TICKET_GETTER(bool, isRetryEnabled, retryEnabled_)
BNX_TICKET_GETTER(double, maxRetryInterval, maxRetryInterval_)
BNX_TICKET_GETTER(bool, shouldFetchNextPages, shouldFetchNextPages_)
BNX_TICKET_GETTER(BNXServiceUploadProgressBlock, uploadProgressBlock, uploadProgressBlock_)
BNX_TICKET_GETTER(BNXServiceRetryBlock, retryBlock, retryBlock_)
BNX_TICKET_GETTER(BNXServiceTestBlock, testBlock, testBlock_)
BNX_TICKET_GETTER(bool, isCancelled, cancelled_)
BNX_TICKET_GETTER(std::shared_ptr<PKFSessionFetcher>, objectFetcher, objectFetcher_)
BNX_TICKET_FIELD(std::shared_ptr<BNXQueryProtocol>, executingQuery, setExecutingQuery, executingQuery_)
BNX_TICKET_FIELD(std::shared_ptr<BNXQueryProtocol>, originalQuery, setOriginalQuery, originalQuery_)
BNX_TICKET_FIELD(std::shared_ptr<BNXObject>, fetchedObject, setFetchedObject, fetchedObject_)
BNX_TICKET_FIELD(platform::ErrorRef, fetchError, setFetchError, fetchError_)
BNX_TICKET_FIELD(std::shared_ptr<platform::URLRequest>, fetchRequest, setFetchRequest, fetchRequest_)
BNX_TICKET_FIELD(bool, hasCalledCallback, setHasCalledCallback, hasCalledCallback_)
BNX_TICKET_FIELD(std::uint64_t, pagesFetchedCounter, setPagesFetchedCounter, pagesFetchedCounter_)
BNX_TICKET_FIELD(std::shared_ptr<BNXObject>, postedObject, setPostedObject, postedObject_)

#undef BNX_TICKET_FIELD
#undef BNX_TICKET_GETTER

void BNXServiceTicket::setObjectFetcher(std::shared_ptr<PKFSessionFetcher> fetcher) {
  {
    // The inner scope ends the lock before the wiring, which takes it again.
    std::lock_guard guard(lock_);
    objectFetcher_ = std::move(fetcher);
  }
  wireUploadProgress();
}

void BNXServiceTicket::setUploadProgressBlock(BNXServiceUploadProgressBlock block) {
  {
    std::lock_guard guard(lock_);
    // std::function has no identity to compare: clearing an already clear
    // callback is the one case known to change nothing.
    if (!block && !uploadProgressBlock_) return;
    uploadProgressBlock_ = std::move(block);
  }
  wireUploadProgress();
}

// Runs after a change of either the fetcher or the block, so it does not matter which arrives
// first. Both are read under one lock to get a matching pair.
void BNXServiceTicket::wireUploadProgress() {
  std::shared_ptr<PKFSessionFetcher> fetcher;
  bool hasProgress = false;
  {
    std::lock_guard guard(lock_);
    fetcher = objectFetcher_;
    hasProgress = static_cast<bool>(uploadProgressBlock_);
  }
  if (!fetcher) return;
  if (!hasProgress) {
    // Removes a forwarder installed earlier, so the fetcher stops reporting to a ticket that no
    // longer listens.
    fetcher->setSendProgressBlock(nullptr);
    return;
  }
  // Weak: the fetcher must not keep its ticket alive; the forwarder reads the
  // service each time, so after a cancel it reaches nothing.
  std::weak_ptr<BNXServiceTicket> weakTicket = weak_from_this();
  // The first argument, the bytes of this one step, is not needed. Counts are signed and may be
  // negative when a size is unknown; they are raised to 0, as -1 cast to unsigned would become a
  // huge number.
  fetcher->setSendProgressBlock([weakTicket](std::int64_t, std::int64_t totalSent, std::int64_t totalExpected) {
    auto ticket = weakTicket.lock();
    if (!ticket) return;
    if (auto service = ticket->service()) {
      service->invokeProgressCallbackForTicket(ticket, static_cast<std::uint64_t>(std::max<std::int64_t>(totalSent, 0)),
                                               static_cast<std::uint64_t>(std::max<std::int64_t>(totalExpected, 0)));
    }
  });
}

void BNXServiceTicket::releaseTicketCallbacks() {
  // Comes before the guard because it takes the lock itself, and it also unhooks the fetcher.
  setUploadProgressBlock(nullptr);
  std::lock_guard guard(lock_);
  retryBlock_ = nullptr;
}

// The captured pointer keeps the ticket alive until the notification is posted. Entering the
// callback group makes a wait on the ticket include it. The ticket must be owned by a
// `shared_ptr`, otherwise `shared_from_this` throws.
void BNXServiceTicket::postNotificationOnMainThreadWithName(const std::string& name) {
  auto self = shared_from_this();
  platform::DispatchQueue::main()->async(callbackGroup_, [self, name] {
    platform::NotificationCenter::defaultCenter().post(name, self);
  });
}

// `needsStopNotification_` is true between a start and its stop. A second start throws, while a
// stop without a start, or a repeated one, is ignored; so cancelling and completing may both ask
// for the stop and just one is posted.
void BNXServiceTicket::notifyStarting(bool isStarting) {
  {
    std::lock_guard guard(lock_);
    if (isStarting == needsStopNotification_) {
      if (isStarting) throw BNXAssertionFailure("Notification mismatch (isStarting=1)");
      return;
    }
    needsStopNotification_ = isStarting;
  }
  postNotificationOnMainThreadWithName(isStarting ? kBNXServiceTicketStartedNotification
                                                  : kBNXServiceTicketStoppedNotification);
}

void BNXServiceTicket::cancelTicket() {
  std::shared_ptr<PKFSessionFetcher> fetcher;
  {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    fetcher = objectFetcher_;
  }
  if (fetcher) fetcher->stopFetching();
  setObjectFetcher(nullptr);
  {
    std::lock_guard guard(lock_);
    fetchRequest_ = nullptr;
    ticketProperties_.reset();
  }
  releaseTicketCallbacks();
  endBackgroundTask();
  notifyStarting(false);

  std::shared_ptr<BNXQueryProtocol> executing = executingQuery();
  if (executing) executing->invalidateQuery();
  std::shared_ptr<BNXQueryProtocol> original = originalQuery();
  setExecutingQuery(original);
  if (original) original->invalidateQuery();

  std::shared_ptr<BNXService> service;
  std::shared_ptr<BNXFetcherServiceAdapter> fetcherService;
  std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer;
  BNXServiceTestBlock testBlock;
  {
    // Released outside the lock: their destructors may run arbitrary code.
    std::unique_lock guard(lock_);
    service.swap(service_);
    fetcherService.swap(fetcherService_);
    authorizer.swap(authorizer_);
    testBlock.swap(testBlock_);
    // A call-out that passed its cancel check before the flag was set ends
    // before the cancel returns. Inside a call-out (a completion cancelling
    // its own ticket) there is nothing to wait for: that is the caller.
    const auto self = std::this_thread::get_id();
    if (std::find(callOutThreads_.begin(), callOutThreads_.end(), self) == callOutThreads_.end()) {
      callOutEnded_.wait(guard, [this] { return callOutThreads_.empty(); });
    }
  }
}

bool BNXServiceTicket::beginCallOut() {
  std::lock_guard guard(lock_);
  if (cancelled_) return false;
  callOutThreads_.push_back(std::this_thread::get_id());
  return true;
}

void BNXServiceTicket::endCallOut() {
  {
    std::lock_guard guard(lock_);
    callOutThreads_.erase(std::find(callOutThreads_.begin(), callOutThreads_.end(), std::this_thread::get_id()));
  }
  callOutEnded_.notify_all();
}

namespace {

// Only the chunked upload fetcher can pause.
std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherOrRaise(const std::shared_ptr<PKFSessionFetcher>& fetcher,
                                                             const char* message) {
  // The cast gives null for a missing fetcher as well as for one of another kind, so both cases
  // throw.
  auto upload = std::dynamic_pointer_cast<PKFSessionUploadFetcher>(fetcher);
  if (!upload) throw BNXAssertionFailure(message);
  return upload;
}

constexpr const char* kCannotPause = "tickets can be paused only for chunked resumable uploads";
constexpr const char* kCannotResume = "tickets can be resumed only for chunked resumable uploads";

}  // namespace

void BNXServiceTicket::pauseUpload() { uploadFetcherOrRaise(objectFetcher(), kCannotPause)->pauseFetching(); }

void BNXServiceTicket::resumeUpload() { uploadFetcherOrRaise(objectFetcher(), kCannotResume)->resumeFetching(); }

// Throws for a fetch that cannot pause, rather than answering false.
bool BNXServiceTicket::isUploadPaused() { return uploadFetcherOrRaise(objectFetcher(), kCannotPause)->isPaused(); }

// 0 means there is no fetcher, as before a fetch has begun or after cancelling.
std::int64_t BNXServiceTicket::statusCode() const {
  auto fetcher = objectFetcher();
  return fetcher ? fetcher->statusCode() : 0;
}

// Request IDs belong to batches, so a single query, or none at all, throws.
std::shared_ptr<BNXQuery> BNXServiceTicket::queryForRequestID(const std::string& requestID) const {
  auto query = executingQuery();
  if (!query || !query->isBatchQuery()) throw BNXAssertionFailure("just use ticket.executingQuery");
  return query->queryForRequestID(requestID);
}

std::string BNXServiceTicket::description() const {
  // `this->` is required: the new variable hides the method of the same name. Both pointers are
  // copied out first, so the text is put together without holding the lock.
  auto service = this->service();
  auto fetcher = objectFetcher();
  std::string text = "BNXServiceTicket " + BNX_AddressText(this) + ": {service:" + BNX_AddressText(service.get());
  // The key itself never goes into logs.
  if (APIKey_ && !APIKey_->empty()) text += " devKey:<redacted>";
  if (APIKeyRestrictionBundleID_) text += " restriction:" + *APIKeyRestrictionBundleID_;
  if (fetcher) {
    if (auto auth = fetcher->authorizer()) text += " authorizer:" + BNX_AddressText(auth.get());
  }
  text += " fetcher:" + (fetcher ? fetcher->description() : std::string("(null)")) + " }";
  return text;
}
