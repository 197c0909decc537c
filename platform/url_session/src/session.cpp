// URLSession and its tasks: thin, thread-safe fronts over the session core.

#include "session_core.h"

namespace platform {

using url_session_detail::BodySource;
using url_session_detail::SessionCore;
using url_session_detail::TaskCore;

namespace {

// A task gets its own copy, so the caller may change or reuse the request after creating the task.
std::shared_ptr<const URLRequest> copied(const URLRequest& request) { return request.copy(); }

}  // namespace

// Builds the session in two steps, because the core needs a weak pointer to a session that a
// shared_ptr already owns. makeTask later locks that pointer to tie each task to its session.
std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(const URLSessionConfiguration& configuration,
                                                                 std::shared_ptr<URLSessionDelegate> delegate,
                                                                 std::shared_ptr<OperationQueue> delegateQueue) {
  if (!delegateQueue) {
    // Without a queue from the caller the session makes a serial one, so its callbacks do not
    // overlap.
    delegateQueue = OperationQueue::create("URLSession delegate queue");
    delegateQueue->setMaxConcurrentOperationCount(1);
  }
  std::shared_ptr<URLSession> session(new URLSession());
  session->core_ = std::make_shared<SessionCore>(configuration.copy(), std::move(delegate), std::move(delegateQueue));
  // Starts the I/O thread, so it comes after core_ is set. The core keeps only a weak reference
  // here; a strong one would keep the session from ever being destroyed.
  session->core_->start(session);
  return session;
}

// Stops the loop and joins the I/O thread. If the last reference goes away on that very thread,
// shutdown leaves the join to shutdownAll. core_ is null only if building the core threw.
URLSession::~URLSession() {
  if (core_) core_->shutdown();
}

// Blocks until the I/O threads of the started sessions have ended. Transfers still under way are
// abandoned, not completed.
void URLSession::stopAndJoinAllSessions() { SessionCore::shutdownAll(); }

std::shared_ptr<URLSessionConfiguration> URLSession::configuration() const { return core_->configuration().copy(); }
// Null once the invalidation event has been delivered, since the core then drops its delegate.
std::shared_ptr<URLSessionDelegate> URLSession::delegate() const { return core_->delegate(); }
const std::shared_ptr<OperationQueue>& URLSession::delegateQueue() const { return core_->delegateQueue(); }
std::string URLSession::sessionDescription() const { return core_->description(); }
void URLSession::setSessionDescription(std::string description) { core_->setDescription(std::move(description)); }

// Returns null once invalidation has begun, as do the other task factories. The new task does
// nothing until resume.
std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(const URLRequest& request) {
  // The static cast holds because makeTask picks the class from the kind passed here; a null
  // result stays null.
  return std::static_pointer_cast<URLSessionDataTask>(core_->makeTask(URLSessionTaskKind::Data, copied(request), {}));
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithURL(const URL& url) {
  return dataTaskWithRequest(URLRequest(url));
}

// With a handler the body is gathered in the transfer instead of being reported through
// didReceiveData.
std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(const URLRequest& request,
                                                                    DataCompletionHandler completionHandler) {
  // makeTask runs the setup before it returns and before the task is published, so capturing by
  // reference is fine and no lock is needed. If it returns null, the setup never ran and the
  // handler is dropped uncalled.
  return std::static_pointer_cast<URLSessionDataTask>(core_->makeTask(
      URLSessionTaskKind::Data, copied(request),
      [&](TaskCore& task) { task.completionHandler = std::move(completionHandler); }));
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTaskWithRequest(const URLRequest& request, BytesRef bodyData) {
  return std::static_pointer_cast<URLSessionUploadTask>(
      core_->makeTask(URLSessionTaskKind::Upload, copied(request), [&](TaskCore& task) {
        task.bodySource = BodySource::Bytes;
        // A null body becomes an empty one, so bodyData is never null when the source is Bytes.
        task.bodyData = bodyData ? std::move(bodyData) : std::make_shared<const Bytes>();
      }));
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTaskWithRequest(const URLRequest& request,
                                                                        const URL& fromFile) {
  return std::static_pointer_cast<URLSessionUploadTask>(
      core_->makeTask(URLSessionTaskKind::Upload, copied(request), [&](TaskCore& task) {
        task.bodySource = BodySource::File;
        // A URL that is not a file URL gives an empty path; the task is still created and nothing
        // is reported here.
        task.bodyFilePath = fromFile.isFileURL() ? fromFile.filePath() : std::string();
      }));
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTaskWithStreamedRequest(const URLRequest& request) {
  return std::static_pointer_cast<URLSessionUploadTask>(core_->makeTask(
      URLSessionTaskKind::Upload, copied(request), [](TaskCore& task) { task.bodySource = BodySource::Stream; }));
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(const URLRequest& request) {
  return std::static_pointer_cast<URLSessionDownloadTask>(
      core_->makeTask(URLSessionTaskKind::Download, copied(request), {}));
}

// Null means the bytes do not decode, the partial file is missing or shorter than the offset, the
// stored URL does not parse, or the session is being invalidated.
std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithResumeData(const Bytes& resumeData) {
  auto info = url_session_detail::decodeResumeData(resumeData);
  if (!info) return nullptr;
  auto url = URL::parse(info->url);
  if (!url) return nullptr;
  auto request = URLRequest::create(*url);
  request->setAllHTTPHeaderFields(info->headers);
  // Asks for the rest of the file: with 1000 bytes on disk this sends "bytes=1000-". It is set
  // after the stored headers so that a Range among them cannot win.
  request->setValue("bytes=" + std::to_string(info->offset) + "-", "Range");
  // If the validator no longer matches, the server ignores Range and sends the whole new content,
  // so old and new bytes are not joined.
  request->setValue(info->validator, "If-Range");
  // info is moved only now, after the request has read its fields. The request was made here and
  // is shared with no caller, so it needs no copy.
  return std::static_pointer_cast<URLSessionDownloadTask>(core_->makeTask(
      URLSessionTaskKind::Download, request, [&](TaskCore& task) { task.resume = std::move(info); }));
}

// The handler gets the tasks not yet completed, as three lists by kind. It runs later as a session
// event, not inside this call.
void URLSession::getTasksWithCompletionHandler(TasksHandler completionHandler) {
  core_->getTasks(std::move(completionHandler));
}

// Resumed tasks run to their end while new ones are refused. The core holds the session until the
// invalidation event, so the caller may let go of it at once.
void URLSession::finishTasksAndInvalidate() { core_->finishTasksAndInvalidate(); }
void URLSession::invalidateAndCancel() { core_->invalidateAndCancel(); }

// --- Tasks ---

URLSessionTask::URLSessionTask(std::shared_ptr<url_session_detail::TaskCore> core) : core_(std::move(core)) {}
URLSessionTask::~URLSessionTask() = default;

// The identifier and kind are given to the core when it is built, so they are read without the
// lock that the getters below take.
std::uint64_t URLSessionTask::taskIdentifier() const { return core_->id; }
URLSessionTaskKind URLSessionTask::kind() const { return core_->kind; }

// The I/O thread updates these fields under the same mutex, so each getter returns a copy made
// under the lock. Two calls lock separately and may see different moments, for example a byte
// count from before a flush and a state from after it.
#define PK_TASK_READ(type, name, field)     \
  type URLSessionTask::name() const {       \
    std::lock_guard lock(core_->mutex);     \
    return core_->field;                    \
  }
PK_TASK_READ(std::shared_ptr<const URLRequest>, originalRequest, originalRequest)
PK_TASK_READ(std::shared_ptr<const URLRequest>, currentRequest, currentRequest)
PK_TASK_READ(std::shared_ptr<URLResponse>, response, response)
PK_TASK_READ(URLSessionTaskState, state, state)
PK_TASK_READ(ErrorRef, error, error)
PK_TASK_READ(std::string, taskDescription, description)
PK_TASK_READ(float, priority, priority)
PK_TASK_READ(std::int64_t, countOfBytesSent, sent)
PK_TASK_READ(std::int64_t, countOfBytesExpectedToSend, expectedToSend)
PK_TASK_READ(std::int64_t, countOfBytesReceived, received)
PK_TASK_READ(std::int64_t, countOfBytesExpectedToReceive, expectedToReceive)
#undef PK_TASK_READ

void URLSessionTask::setTaskDescription(std::string description) {
  std::lock_guard lock(core_->mutex);
  core_->description = std::move(description);
}

void URLSessionTask::setPriority(float priority) {
  std::lock_guard lock(core_->mutex);
  // Out-of-range values are pulled to the nearest end: 1.5f is stored as 1.0f and -2.0f as 0.0f.
  core_->priority = std::clamp(priority, 0.0f, 1.0f);
}

// Acts only on a suspended task, so a second call does nothing. The transfer itself starts on the
// I/O thread. After invalidation the task completes at once as cancelled, without an event.
void URLSessionTask::resume() { core_->session->resume(*core_); }
// Returns before the task has ended; the I/O thread completes it with a cancelled error, even if
// it was never resumed. A completed task is left alone.
void URLSessionTask::cancel() { core_->session->cancel(*core_); }

void URLSessionDownloadTask::cancelByProducingResumeData(ResumeDataHandler completionHandler) {
  core()->session->cancelProducingResumeData(*core(), std::move(completionHandler));
}

}  // namespace platform
