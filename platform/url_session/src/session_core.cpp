// The session engine: the I/O thread, its command queue, task bookkeeping,
// invalidation and the delivery of progress and data events.

#include "session_core.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace platform::url_session_detail {

namespace {

// The cores whose I/O thread may still need a join. Never destroyed: the
// exit handler below reads it.
struct StartedCores {
  std::mutex mutex;
  std::vector<std::weak_ptr<SessionCore>> cores;
  // I/O threads whose session ended on the thread itself, which cannot
  // join itself: joined at the end, before curl and OpenSSL clean up.
  std::vector<std::thread> selfEnded;
};
StartedCores& startedCores() {
  static auto* const started = new StartedCores;
  return *started;
}

// Reset easy handles kept for later hops: as many as a busy host has
// connections, and little memory when idle.
constexpr std::size_t kSpareEasyHandles = 16;

// The session whose I/O thread this is (none elsewhere).
thread_local const SessionCore* tIOThreadOf = nullptr;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Registered after curl and OpenSSL registered their own exit cleanup,
    // so it runs before them: no I/O thread still uses them then.
    std::atexit([] { SessionCore::shutdownAll(); });
  });
}

}  // namespace

SessionCore::SessionCore(std::shared_ptr<URLSessionConfiguration> configuration,
                         std::shared_ptr<URLSessionDelegate> delegate, std::shared_ptr<OperationQueue> delegateQueue)
    : configuration_(std::move(configuration)),
      pump_(std::make_shared<EventPump>(std::move(delegateQueue))),
      delegate_(std::move(delegate)) {}

SessionCore::~SessionCore() {
  if (thread_.joinable()) thread_.detach();  // cannot happen: the thread holds the core
}

void SessionCore::start(std::weak_ptr<URLSession> owner) {
  globalInit();
  owner_ = std::move(owner);
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, configuration_->HTTPMaximumConnectionsPerHost());
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  {
    std::lock_guard lock(mutex_);
    multiAlive_ = true;
    thread_ = std::thread([self = shared_from_this()] { self->loop(); });
  }
  auto& started = startedCores();
  std::lock_guard lock(started.mutex);
  std::erase_if(started.cores, [](const std::weak_ptr<SessionCore>& core) { return core.expired(); });
  started.cores.push_back(weak_from_this());
}

void SessionCore::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  if (multiAlive_) curl_multi_wakeup(multi_);
  if (thread_.joinable()) {
    std::thread thread = std::move(thread_);
    if (thread.get_id() == std::this_thread::get_id()) {
      // The I/O thread cannot join itself: it is joined at the end with the
      // others, listed before anyone can see that it was taken.
      threadEnd_ = ThreadEnd::JoinedAtExit;
      auto& started = startedCores();
      std::lock_guard startedLock(started.mutex);
      started.selfEnded.push_back(std::move(thread));
      return;
    }
    threadEnd_ = ThreadEnd::Joining;
    lock.unlock();
    thread.join();
    lock.lock();
    threadEnd_ = ThreadEnd::Joined;
    threadJoined_.notify_all();
    return;
  }
  // Another caller is joining the thread. Whoever returns from here (the
  // exit handler among them) must know the loop has ended, OpenSSL's
  // per-thread state released with it; the I/O thread itself waits for no
  // one.
  if (threadEnd_ != ThreadEnd::Joining || tIOThreadOf == this) return;
  threadJoined_.wait(lock, [&] { return threadEnd_ == ThreadEnd::Joined; });
}

void SessionCore::shutdownAll() {
  std::vector<std::shared_ptr<SessionCore>> cores;
  {
    auto& started = startedCores();
    std::lock_guard lock(started.mutex);
    for (const auto& weak : started.cores) {
      if (auto core = weak.lock()) cores.push_back(std::move(core));
    }
    started.cores.clear();
  }
  for (const auto& core : cores) core->shutdown();
  std::vector<std::thread> selfEnded;
  {
    auto& started = startedCores();
    std::lock_guard lock(started.mutex);
    selfEnded.swap(started.selfEnded);
  }
  for (auto& thread : selfEnded) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

std::shared_ptr<URLSessionDelegate> SessionCore::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void SessionCore::dropDelegate() {
  std::shared_ptr<URLSessionDelegate> released;
  std::lock_guard lock(mutex_);
  released = std::move(delegate_);
}

std::string SessionCore::description() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void SessionCore::setDescription(std::string text) {
  std::lock_guard lock(mutex_);
  description_ = std::move(text);
}

void SessionCore::post(Work command) {
  std::lock_guard lock(mutex_);
  if (loopExited_) return;
  // Only a thread asleep in poll needs waking, and only once per batch; a
  // busy loop looks at the commands again before it sleeps.
  bool wake = commands_.empty() && polling_;
  commands_.push_back(std::move(command));
  if (wake && multiAlive_) curl_multi_wakeup(multi_);
}

Transfer* SessionCore::transferFor(std::uint64_t id) {
  auto it = transfers_.find(id);
  return it == transfers_.end() ? nullptr : it->second.get();
}

std::shared_ptr<URLSessionTask> SessionCore::makeTask(URLSessionTaskKind kind,
                                                      std::shared_ptr<const URLRequest> request,
                                                      const std::function<void(TaskCore&)>& setup) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    if (invalidating_) return nullptr;
    id = nextTaskId_++;
  }
  auto owner = owner_.lock();
  if (!owner) return nullptr;
  auto core = std::make_shared<TaskCore>(id, kind, shared_from_this(), std::move(owner));
  core->originalRequest = request;
  core->currentRequest = std::move(request);
  if (setup) setup(*core);
  std::shared_ptr<URLSessionTask> task;
  switch (kind) {
    case URLSessionTaskKind::Data: task = std::make_shared<URLSessionDataTask>(core); break;
    case URLSessionTaskKind::Upload: task = std::make_shared<URLSessionUploadTask>(core); break;
    case URLSessionTaskKind::Download: task = std::make_shared<URLSessionDownloadTask>(core); break;
  }
  core->owner = task;
  std::lock_guard lock(mutex_);
  tasks_[id] = task;
  return task;
}

void SessionCore::resume(TaskCore& task) {
  {
    std::lock_guard lock(task.mutex);
    if (task.state != URLSessionTaskState::Suspended) return;
    task.state = URLSessionTaskState::Running;
  }
  auto owner = task.owner.lock();
  if (!owner) return;
  bool closed;
  {
    std::lock_guard lock(mutex_);
    closed = invalidationSent_;
  }
  if (closed) {
    // The session is gone: no event may follow its invalidation.
    std::lock_guard lock(task.mutex);
    task.state = URLSessionTaskState::Completed;
    task.error = makeTransportError(TransportFailure::Cancelled, task.currentRequest ? task.currentRequest->url()
                                                                                     : std::nullopt,
                                    0, *configuration_->networkInterfaceProbe());
    return;
  }
  post([self = shared_from_this(), owner] {
    auto t = std::make_unique<Transfer>();
    t->task = owner;
    t->core = owner->core().get();
    t->session = self.get();
    t->hopRequest = t->core->currentRequest;
    Transfer& ref = *t;
    self->transfers_[t->core->id] = std::move(t);
    self->startHop(ref);
  });
}

Work SessionCore::cancelCommand(TaskCore& task) {
  {
    std::lock_guard lock(task.mutex);
    if (task.state == URLSessionTaskState::Completed) return nullptr;
    task.state = URLSessionTaskState::Canceling;
  }
  auto owner = task.owner.lock();
  if (!owner) return nullptr;
  return [self = shared_from_this(), owner] {
    std::uint64_t id = owner->core()->id;
    Transfer* t = self->transferFor(id);
    if (!t) {
      // Never resumed: it still completes, once, as cancelled.
      {
        std::lock_guard lock(owner->core()->mutex);
        if (owner->core()->state == URLSessionTaskState::Completed) return;
      }
      auto fresh = std::make_unique<Transfer>();
      fresh->task = owner;
      fresh->core = owner->core().get();
      fresh->session = self.get();
      fresh->hopRequest = fresh->core->currentRequest;
      t = fresh.get();
      self->transfers_[id] = std::move(fresh);
    }
    self->fail(*t, self->transportError(*t, TransportFailure::Cancelled));
  };
}

void SessionCore::cancel(TaskCore& task) {
  if (Work command = cancelCommand(task)) post(std::move(command));
}

void SessionCore::getTasks(URLSession::TasksHandler handler) {
  if (!handler) return;
  std::vector<std::shared_ptr<URLSessionDataTask>> data;
  std::vector<std::shared_ptr<URLSessionUploadTask>> upload;
  std::vector<std::shared_ptr<URLSessionDownloadTask>> download;
  for (auto& t : liveTasks()) {
    if (t->state() == URLSessionTaskState::Completed) continue;
    switch (t->kind()) {
      case URLSessionTaskKind::Data: data.push_back(std::static_pointer_cast<URLSessionDataTask>(t)); break;
      case URLSessionTaskKind::Upload: upload.push_back(std::static_pointer_cast<URLSessionUploadTask>(t)); break;
      case URLSessionTaskKind::Download:
        download.push_back(std::static_pointer_cast<URLSessionDownloadTask>(t));
        break;
    }
  }
  emit([handler = std::move(handler), data = std::move(data), upload = std::move(upload),
        download = std::move(download)] { handler(data, upload, download); });
}

void SessionCore::finishTasksAndInvalidate() {
  std::lock_guard lock(mutex_);
  if (invalidating_) return;
  invalidating_ = true;
  retainedUntilInvalid_ = owner_.lock();
  if (multiAlive_) curl_multi_wakeup(multi_);
}

std::vector<std::shared_ptr<URLSessionTask>> SessionCore::liveTasks() const {
  std::vector<std::shared_ptr<URLSessionTask>> live;
  std::lock_guard lock(mutex_);
  for (const auto& [id, weak] : tasks_) {
    if (auto t = weak.lock()) live.push_back(std::move(t));
  }
  return live;
}

void SessionCore::invalidateAndCancel() {
  std::vector<Work> commands;
  for (auto& t : liveTasks()) {
    if (Work c = cancelCommand(*t->core())) commands.push_back(std::move(c));
  }
  // Queue the cancels together with the invalidation, so that the
  // invalidation event cannot overtake their completions.
  std::lock_guard lock(mutex_);
  for (auto& c : commands) {
    if (!loopExited_) commands_.push_back(std::move(c));
  }
  if (!invalidating_) {
    invalidating_ = true;
    retainedUntilInvalid_ = owner_.lock();
  }
  if (multiAlive_) curl_multi_wakeup(multi_);
}

void SessionCore::emit(Event event) {
  if (tIOThreadOf == this) {
    outbox_.push_back(std::move(event));
  } else {
    pump_->post(std::move(event));
  }
}

void SessionCore::emitRecord(Transfer& t, Event::Kind kind, Event event) {
  event.kind = kind;
  event.core = shared_from_this();
  event.task = t.task;
  emit(std::move(event));
}

void Event::deliver() {
  if (kind == Kind::Work) {
    work();
    return;
  }
  auto d = core->delegate();
  if (!d) return;
  const auto& session = task->core()->publicSession;
  switch (kind) {
    case Kind::Work: break;
    case Kind::SentBodyData: d->didSendBodyData(session, task, step, total, expected); break;
    case Kind::ReceivedData:
      d->didReceiveData(session, std::static_pointer_cast<URLSessionDataTask>(task), data);
      break;
    case Kind::WroteData:
      d->didWriteData(session, std::static_pointer_cast<URLSessionDownloadTask>(task), step, total, expected);
      break;
    case Kind::AllowedResponse:
      d->didReceiveResponse(session, std::static_pointer_cast<URLSessionDataTask>(task), response,
                            [](URLSessionResponseDisposition) {});
      break;
    case Kind::Completed: d->didCompleteWithError(session, task, error); break;
  }
}

void SessionCore::emitFor(Transfer& t, Work work) {
  flush(t);
  emit(std::move(work));
}

void SessionCore::flush(Transfer& t) {
  if (t.pendingSent == 0 && (t.pendingData.empty() || t.responsePending) && t.pendingWritten == 0) return;
  {
    std::lock_guard lock(t.core->mutex);
    t.core->sent = t.totalSent;
    t.core->received = t.core->kind == URLSessionTaskKind::Download ? t.totalWritten : t.totalReceived;
  }
  if (t.pendingSent > 0) {
    Event sent;
    sent.step = t.pendingSent;
    sent.total = t.totalSent;
    sent.expected = t.bodyLength;
    t.pendingSent = 0;
    emitRecord(t, Event::Kind::SentBodyData, std::move(sent));
  }
  if (!t.pendingData.empty() && !t.responsePending) {
    if (t.core->completionHandler) {
      if (t.completionBody.empty()) {
        t.completionBody.swap(t.pendingData);  // the first piece needs no copy
      } else {
        t.completionBody.insert(t.completionBody.end(), t.pendingData.begin(), t.pendingData.end());
      }
      t.pendingData.clear();
    } else {
      Event data;
      data.data = std::make_shared<const Bytes>(std::move(t.pendingData));
      t.pendingData = Bytes();
      emitRecord(t, Event::Kind::ReceivedData, std::move(data));
    }
  }
  if (t.pendingWritten > 0) {
    Event written;
    written.step = t.pendingWritten;
    written.total = t.totalWritten;
    written.expected = (t.expectedWrite >= 0 && t.expectedWrite >= t.totalWritten) ? t.expectedWrite : -1;
    t.pendingWritten = 0;
    emitRecord(t, Event::Kind::WroteData, std::move(written));
  }
}

ErrorRef SessionCore::transportError(Transfer& t, TransportFailure failure, int osErrno, const std::string& text,
                                     ErrorRef underlying) {
  std::optional<URL> url = t.hopRequest ? t.hopRequest->url() : std::nullopt;
  return makeTransportError(failure, url, osErrno, *configuration_->networkInterfaceProbe(), text,
                            std::move(underlying));
}

void SessionCore::fail(Transfer& t, ErrorRef error) { complete(t, std::move(error)); }

void SessionCore::dropTransfer(std::uint64_t id) { transfers_.erase(id); }

CURL* SessionCore::takeEasyHandle(bool plainHTTP, EasySetup& setup) {
  // A kept handle serves only another plain HTTP hop: one used for plain
  // HTTP and then for TLS leaks part of curl's TLS setup (libcurl 7.88).
  if (!plainHTTP || spareEasy_.empty()) {
    setup = EasySetup();
    return curl_easy_init();
  }
  auto [easy, kept] = std::move(spareEasy_.back());
  spareEasy_.pop_back();
  setup = std::move(kept);
  return easy;
}

void SessionCore::recycleEasyHandle(CURL* easy, const EasySetup& setup, bool reusable) {
  if (reusable && spareEasy_.size() < kSpareEasyHandles) {
    spareEasy_.emplace_back(easy, setup);
  } else {
    curl_easy_cleanup(easy);
  }
}

bool SessionCore::takeConnectionSlot(Transfer& t) {
  const long limit = configuration_->HTTPMaximumConnectionsPerHost();
  if (limit <= 0) return true;  // curl's own limit is off too
  const URL& url = *t.hopRequest->url();
  const std::string& scheme = url.scheme();
  t.hostKey = scheme + "://" + url.host() + ":" + std::to_string(url.port().value_or(scheme == "https" ? 443 : 80));
  HostSlots& host = hosts_[t.hostKey];
  if (host.underWay >= limit) {
    t.phase = Phase::WaitingForConnection;
    host.waiting.push_back(t.core->id);
    return false;
  }
  ++host.underWay;
  t.holdsSlot = true;
  return true;
}

void SessionCore::returnConnectionSlot(Transfer& t) {
  if (!t.holdsSlot) return;
  t.holdsSlot = false;
  --hosts_[t.hostKey].underWay;
  freedHosts_.push_back(t.hostKey);
}

void SessionCore::admitWaiting() {
  while (!freedHosts_.empty()) {
    std::string key = std::move(freedHosts_.back());
    freedHosts_.pop_back();
    auto it = hosts_.find(key);
    if (it == hosts_.end()) continue;
    HostSlots& host = it->second;
    const long limit = configuration_->HTTPMaximumConnectionsPerHost();
    while (!host.waiting.empty() && host.underWay < limit) {
      Transfer* t = transferFor(host.waiting.front());
      host.waiting.pop_front();
      // A transfer that ended meanwhile (cancelled) left its place empty.
      if (t && t->phase == Phase::WaitingForConnection) addWaitingHop(*t);
    }
    if (host.underWay == 0 && host.waiting.empty()) hosts_.erase(it);
  }
}

void SessionCore::loop() {
  tIOThreadOf = this;
  pthread_setname_np(pthread_self(), "urlsession-io");
  while (true) {
    runCommands();
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || loopExited_) break;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE) onDone(msg->easy_handle, msg->data.result);
    }
    admitWaiting();
    std::vector<std::uint64_t> dirty;
    dirty.swap(dirty_);
    for (auto id : dirty) {
      if (Transfer* t = transferFor(id)) {
        t->dirty = false;
        flush(*t);
      }
    }
    checkIdleTimeouts();
    maybeFinishInvalidation();
    {
      std::lock_guard lock(mutex_);
      if (loopExited_) break;
    }
    sendEvents();
    long timeout = pollTimeoutMs();
    {
      std::lock_guard lock(mutex_);
      polling_ = commands_.empty() && !stopping_;
      if (!polling_) continue;
    }
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(timeout), nullptr);
    std::lock_guard lock(mutex_);
    polling_ = false;
  }
  // Transfers are left only when the session was stopped at the end of the
  // process (a running task keeps its session, and invalidation waits for
  // every transfer).
  for (auto& [id, t] : transfers_) abandon(*t);
  transfers_.clear();
  for (auto& [easy, setup] : spareEasy_) curl_easy_cleanup(easy);
  spareEasy_.clear();
  {
    std::lock_guard lock(mutex_);
    multiAlive_ = false;
    loopExited_ = true;
    commands_.clear();
  }
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  tls_.release();
  sendEvents();  // the last turn's, the invalidation event among them
  // The handshakes' job pool and the thread's other OpenSSL state go now,
  // while OpenSSL surely still runs, not in a thread-exit hook that may
  // come after OpenSSL's exit cleanup.
  OPENSSL_thread_stop();
}

void SessionCore::runCommands() {
  std::deque<Work> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(commands_);
  }
  for (auto& command : batch) command();
}

// Scans for idle transfers and those past their total deadline at most
// every 20 ms (and when the nearest deadline is due), so a session with many
// transfers does not scan them all on every turn of the loop.
void SessionCore::checkIdleTimeouts() {
  auto now = std::chrono::steady_clock::now();
  if (now < nextIdleScan_ && now < nextIdleDeadline_) return;
  nextIdleScan_ = now + std::chrono::milliseconds(20);
  nextIdleDeadline_ = std::chrono::steady_clock::time_point::max();
  std::vector<std::uint64_t> expired;
  for (auto& [id, t] : transfers_) {
    if (t->deadline) {
      if (*t->deadline <= now) {
        expired.push_back(id);
        continue;
      }
      nextIdleDeadline_ = std::min(nextIdleDeadline_, *t->deadline);
    }
    if (t->phase != Phase::Transferring || !t->connected || t->responsePending || t->transferDone ||
        t->trustOutcome == TrustOutcome::Pending || t->timeout <= 0) {
      continue;
    }
    auto deadline = t->lastActivity + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(t->timeout));
    if (deadline < now) {
      expired.push_back(id);
    } else {
      nextIdleDeadline_ = std::min(nextIdleDeadline_, deadline);
    }
  }
  for (auto id : expired) {
    if (Transfer* t = transferFor(id)) fail(*t, transportError(*t, TransportFailure::TimedOut));
  }
}

long SessionCore::pollTimeoutMs() {
  long timeout = -1;
  curl_multi_timeout(multi_, &timeout);
  if (timeout < 0 || timeout > 1000) timeout = 1000;
  if (transfers_.empty()) return timeout;
  auto now = std::chrono::steady_clock::now();
  auto wake = std::min(nextIdleScan_, nextIdleDeadline_);
  long ms = wake <= now ? 0 : static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()) + 1;
  return std::min(timeout, ms);
}

void SessionCore::maybeFinishInvalidation() {
  std::shared_ptr<URLSession> session;
  {
    std::lock_guard lock(mutex_);
    if (!invalidating_ || invalidationSent_ || !transfers_.empty() || !commands_.empty()) return;
    invalidationSent_ = true;
    loopExited_ = true;  // nothing may follow the invalidation event
    session = std::move(retainedUntilInvalid_);
  }
  auto self = shared_from_this();
  emit([self, session] {
    if (auto d = self->delegate()) d->didBecomeInvalidWithError(session, nullptr);
    self->dropDelegate();
  });
}

}  // namespace platform::url_session_detail
