#pragma once
// The engine behind URLSession: one I/O thread that owns a curl multi handle
// and every transfer; other threads reach it through a command queue and
// curl_multi_wakeup. Events go out through the EventPump.
//
// Ownership: URLSession owns the SessionCore; a task owns its TaskCore and
// holds its URLSession (so a session lives while any task does). While a
// task runs, the core's Transfer holds the task. The core holds its delegate
// until the invalidation event has run.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "event_pump.h"
#include "platform/url_session/detail/TransportErrors.h"
#include "platform/log.h"
#include "platform/url_session/HTTPCookieStorage.h"
#include "platform/url_session/URLSession.h"
#include "resume_data.h"
#include "tls_connections.h"

namespace platform::url_session_detail {

class SessionCore;

enum class BodySource { None, Bytes, File, Stream };

struct TaskCore {
  TaskCore(std::uint64_t identifier, URLSessionTaskKind taskKind, std::shared_ptr<SessionCore> sessionCore,
           std::shared_ptr<URLSession> owningSession)
      : id(identifier), kind(taskKind), session(std::move(sessionCore)), publicSession(std::move(owningSession)) {}

  const std::uint64_t id;
  const URLSessionTaskKind kind;
  const std::shared_ptr<SessionCore> session;
  const std::shared_ptr<URLSession> publicSession;

  // Set at creation, read-only afterwards.
  BodySource bodySource = BodySource::None;
  BytesRef bodyData;
  std::string bodyFilePath;
  URLSession::DataCompletionHandler completionHandler;
  std::optional<ResumeInfo> resume;
  std::weak_ptr<URLSessionTask> owner;

  mutable std::mutex mutex;  // guards the fields below
  std::shared_ptr<const URLRequest> originalRequest;
  std::shared_ptr<const URLRequest> currentRequest;
  std::shared_ptr<URLResponse> response;
  URLSessionTaskState state = URLSessionTaskState::Suspended;
  ErrorRef error;
  std::string description;
  float priority = kURLSessionTaskPriorityDefault;
  std::int64_t sent = 0, expectedToSend = -1, received = 0, expectedToReceive = -1;
};

enum class Phase {
  WaitingBodyStream,
  WaitingCookies,
  WaitingForConnection,  // its host has as many transfers under way as it may have connections
  Transferring,
  WaitingRedirectAnswer,
  Finishing
};
// The trust decision for the connection a transfer's handle is opening:
// Pending while its handshake waits for the answer; Cancelled and Rejected
// stay for the error of the failed handshake.
enum class TrustOutcome { None, Pending, Accepted, Cancelled, Rejected };

// What a kept easy handle was last set to (I/O thread), so that a hop on a
// reused handle sets only the options that differ from its last hop's.
struct EasySetup {
  enum class Body { None, Head, Empty, Bytes, Read };
  bool configured = false;           // the options every hop shares are set
  const Transfer* owner = nullptr;   // the target of every callback's data pointer
  Body body = Body::None;
  std::string customMethod;          // CURLOPT_CUSTOMREQUEST; empty: unset
  bool progress = false;             // the progress callback is on
  bool largeUploadBuffer = false;
};

// One running task, on the I/O thread only.
struct Transfer {
  std::shared_ptr<URLSessionTask> task;
  TaskCore* core = nullptr;
  SessionCore* session = nullptr;
  Phase phase = Phase::WaitingBodyStream;
  std::uint64_t token = 0;  // matches answers to the wait they belong to

  std::shared_ptr<const URLRequest> hopRequest;
  int redirects = 0;
  double timeout = 60;
  std::chrono::steady_clock::time_point lastActivity;
  bool connected = false;  // has a connection to work on (idle clock running)
  // The task's total deadline, set when its first hop goes to curl.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  // Sending this hop's request: curl sends it again on a fresh connection
  // when a reused one died before any answer; only a repeatable one may go.
  bool mayRepeat = false;
  int requestsSent = 0;
  bool previousCopyUnread = false;  // its connection was closed by the server before it went out
  bool repeatRefused = false;
  bool answerTooLarge = false;  // past the configuration's limit on data answers

  CURL* easy = nullptr;
  EasySetup easySetup;  // what `easy` is set to
  curl_slist* headerList = nullptr;
  std::string hostKey;      // scheme, host and port of this hop
  bool holdsSlot = false;   // counted among its host's transfers under way
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // Body of this hop.
  BodySource hopBody = BodySource::None;
  BytesRef bytes;
  std::FILE* bodyFile = nullptr;
  std::shared_ptr<InputStream> stream;
  std::int64_t bodyLength = -1;
  ErrorRef bodyError;
  std::optional<HTTPCookieList> cookies;

  // Response of this hop.
  int status = 0;
  std::string httpVersion;
  HTTPHeaderFields headers;
  std::vector<std::string> setCookieLines;
  bool headersDone = false;
  std::shared_ptr<HTTPURLResponse> hopResponse;
  bool isRedirectHop = false;
  std::optional<URL> redirectTarget;
  Bytes redirectBody;
  bool responsePending = false;
  bool paused = false;
  bool transferDone = false;

  // Data and progress not yet handed to the delegate.
  Bytes pendingData;
  Bytes completionBody;  // tasks with a completion handler
  std::int64_t totalReceived = 0;
  std::int64_t pendingSent = 0, totalSent = 0;
  std::int64_t pendingWritten = 0, totalWritten = 0, expectedWrite = -1;

  // Downloads.
  std::string tempPath;
  std::FILE* out = nullptr;
  std::int64_t resumeOffset = 0;
  std::string validator;
  ErrorRef writeError;

  TrustOutcome trustOutcome = TrustOutcome::None;
  bool handshakeSuspended = false;  // its TLS handshake is paused, waiting for the decision
  bool dirty = false;  // listed in SessionCore::dirty_ (events to flush)
};

class SessionCore : public std::enable_shared_from_this<SessionCore> {
 public:
  SessionCore(std::shared_ptr<URLSessionConfiguration> configuration, std::shared_ptr<URLSessionDelegate> delegate,
              std::shared_ptr<OperationQueue> delegateQueue);
  ~SessionCore();

  void start(std::weak_ptr<URLSession> owner);
  // Stops the I/O thread (from ~URLSession): transfers end without events.
  // Returns once the thread has ended, also when another caller joins it;
  // on the I/O thread itself it returns at once and the thread is joined at
  // the end of the process.
  void shutdown();
  // shutdown() of every core whose I/O thread was not joined yet.
  static void shutdownAll();

  [[nodiscard]] const URLSessionConfiguration& configuration() const { return *configuration_; }
  [[nodiscard]] std::shared_ptr<URLSessionDelegate> delegate() const;
  [[nodiscard]] const std::shared_ptr<OperationQueue>& delegateQueue() const { return pump_->queue(); }
  [[nodiscard]] std::string description() const;
  void setDescription(std::string text);

  // Task creation; nullptr once invalidation began.
  // The object's class follows the kind (data, upload, download).
  [[nodiscard]] std::shared_ptr<URLSessionTask> makeTask(URLSessionTaskKind kind,
                                                         std::shared_ptr<const URLRequest> request,
                                                         const std::function<void(TaskCore&)>& setup);

  void resume(TaskCore& task);
  void cancel(TaskCore& task);
  void cancelProducingResumeData(TaskCore& task, URLSessionDownloadTask::ResumeDataHandler handler);
  void getTasks(URLSession::TasksHandler handler);
  void finishTasksAndInvalidate();
  void invalidateAndCancel();
  // The tasks not yet completed that someone still holds.
  [[nodiscard]] std::vector<std::shared_ptr<URLSessionTask>> liveTasks() const;

  // --- Used by the transfer code, on the I/O thread ---
  // On the I/O thread an event waits in the outbox until the end of the
  // loop's turn, so a turn's events reach the delegate queue in one post.
  void emit(Event event);
  void emit(Work work) { emit(Event::of(std::move(work))); }
  // A record of the frequent kinds (see Event) about the transfer's task.
  void emitRecord(Transfer& t, Event::Kind kind, Event event = {});
  // Hands the outbox to the delegate queue (I/O thread).
  void sendEvents() { pump_->post(outbox_); }
  // Hands pending data and progress of the transfer to the delegate first.
  void emitFor(Transfer& t, Work work);
  void flush(Transfer& t);
  // Notes that the transfer has data or progress to hand over at the end of
  // this turn of the loop (callbacks call it).
  void markDirty(Transfer& t) {
    if (!t.dirty) {
      t.dirty = true;
      dirty_.push_back(t.core->id);
    }
  }
  void post(Work command);
  // An answer handler that runs `apply` on the I/O thread when the wait
  // identified by (task, token) still stands; a second call is logged.
  template <class... A, class F>
  std::function<void(A...)> answerHandler(const char* what, Transfer& t, F apply) {
    auto used = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<SessionCore> weak = shared_from_this();
    std::uint64_t id = t.core->id, token = ++t.token;
    return [used, weak, id, token, what, apply](A... args) {
      if (used->exchange(true)) {
        log::warning(std::string("URLSession: ") + what + " answered more than once; the later answer is ignored");
        return;
      }
      auto self = weak.lock();
      if (!self) return;
      self->post([self, id, token, apply, args...]() mutable {
        Transfer* t = self->transferFor(id);
        if (t && t->token == token) apply(*t, std::move(args)...);
      });
    };
  }
  [[nodiscard]] Transfer* transferFor(std::uint64_t id);

  void startHop(Transfer& t);
  // Hands a hop that waited for a connection slot to curl.
  void addWaitingHop(Transfer& t);
  void fail(Transfer& t, ErrorRef error);
  void complete(Transfer& t, ErrorRef error);
  // Ends a transfer without events at a stop, releasing its handle and files.
  void abandon(Transfer& t);
  ErrorRef transportError(Transfer& t, TransportFailure failure, int osErrno = 0, const std::string& text = {},
                          ErrorRef underlying = nullptr);
  [[nodiscard]] bool shouldHandleCookies(const Transfer& t) const;

  CURLM* multi() const { return multi_; }
  // Easy handles for the hops (I/O thread). One that served a plain HTTP
  // hop keeps its options and serves a later plain HTTP hop, which sets only
  // what differs (`setup` tells what the handle holds); this spares curl
  // making, resetting and setting up a handle per request. One that spoke
  // TLS is cleaned up, so nothing of its TLS state reaches another task's hop.
  CURL* takeEasyHandle(bool plainHTTP, EasySetup& setup);
  void recycleEasyHandle(CURL* easy, const EasySetup& setup, bool reusable);
  // Curl gets a host's transfers only while a connection may be free for
  // them (the configuration's connections per host); the others wait here,
  // in order. Curl would park them itself, but its work per request grows
  // with the handles parked in it. True when `t` may go ahead now (I/O
  // thread).
  bool takeConnectionSlot(Transfer& t);
  // Gives the slot back; the next waiting transfer of the host goes ahead
  // at the end of the turn.
  void returnConnectionSlot(Transfer& t);
  // The configuration's trust anchors, loaded at the first TLS connection
  // and shared by all that follow (I/O thread).
  const std::shared_ptr<const TrustAnchors>& trustAnchors() {
    if (!trustAnchors_) trustAnchors_ = std::make_shared<const TrustAnchors>(configuration_->trustAnchorsPEM());
    return trustAnchors_;
  }
  [[nodiscard]] TLSConnections& tls() { return tls_; }

  // Set once the delegate's didReceiveResponse turned out to be the default
  // (default_answers.h): later responses are allowed on the I/O thread.
  std::atomic<bool> delegateKeepsDefaultResponse{false};

 private:
  friend struct TransferOps;
  void loop();
  void runCommands();
  void onDone(CURL* easy, CURLcode result);
  void checkIdleTimeouts();
  void maybeFinishInvalidation();
  long pollTimeoutMs();
  void dropTransfer(std::uint64_t id);
  // Marks the task as cancelling; the command that ends the transfer is
  // returned for the caller to queue.
  Work cancelCommand(TaskCore& task);
  void dropDelegate();

  const std::shared_ptr<URLSessionConfiguration> configuration_;
  const std::shared_ptr<EventPump> pump_;
  std::weak_ptr<URLSession> owner_;

  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<URLSessionDelegate> delegate_;
  std::string description_;
  std::deque<Work> commands_;
  bool invalidating_ = false;
  bool stopping_ = false;
  std::uint64_t nextTaskId_ = 1;
  std::map<std::uint64_t, std::weak_ptr<URLSessionTask>> tasks_;  // not yet completed
  std::shared_ptr<URLSession> retainedUntilInvalid_;

  // I/O thread only.
  CURLM* multi_ = nullptr;
  bool multiAlive_ = false;  // guarded by mutex_ (wakeups from other threads)
  std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
  std::vector<std::uint64_t> dirty_;
  struct HostSlots {
    long underWay = 0;
    std::deque<std::uint64_t> waiting;
  };
  std::map<std::string, HostSlots> hosts_;
  std::vector<std::string> freedHosts_;  // a slot came free this turn
  std::vector<std::pair<CURL*, EasySetup>> spareEasy_;
  std::vector<curl_socket_t> sockets_;  // the connections' sockets (opened and closed by our callbacks)
  void admitWaiting();
  std::vector<Event> outbox_;
  std::shared_ptr<const TrustAnchors> trustAnchors_;
  TLSConnections tls_;
  std::chrono::steady_clock::time_point nextIdleScan_;
  std::chrono::steady_clock::time_point nextIdleDeadline_ = std::chrono::steady_clock::time_point::max();
  bool invalidationSent_ = false;  // guarded by mutex_
  bool loopExited_ = false;        // guarded by mutex_
  bool polling_ = false;           // guarded by mutex_: the loop sleeps in curl_multi_poll
  std::thread thread_;  // guarded by mutex_ once started: taken out by the one shutdown that joins it
  // Guarded by mutex_: how the taken thread ends. A shutdown that finds it
  // being joined by another caller waits for that join.
  enum class ThreadEnd { NotTaken, Joining, Joined, JoinedAtExit };
  ThreadEnd threadEnd_ = ThreadEnd::NotTaken;
  std::condition_variable threadJoined_;
};

}  // namespace platform::url_session_detail
