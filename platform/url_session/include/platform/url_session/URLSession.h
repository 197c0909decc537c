#pragma once
// A URL-loading session over libcurl's multi interface.
//
// Threads: each session has one I/O thread that drives its transfers; every
// curl call runs there. All members are thread-safe and return at once;
// none runs a delegate event or an answer synchronously (events go to the
// delegate queue, see URLSessionDelegate.h). No call waits for the delegate
// queue, so they may be made from inside events.
//
// Lifetime: the session holds its delegate until the invalidation event has
// run. finishTasksAndInvalidate(): no new tasks (factories answer nullptr);
// running tasks complete; then didBecomeInvalidWithError once. A session
// that is never invalidated keeps its I/O thread and its delegate; drop the
// last reference only after invalidation. The configuration is copied at
// creation. Only http and https URLs are fetched (-1002 otherwise).
//
// Process end: no I/O thread outlives it. stopAndJoinAllSessions() (also run
// by itself at normal exit, before curl and OpenSSL are torn down) stops
// every session still running and joins every I/O thread, the finished
// threads of sessions whose last events were never delivered included.
//
// Errors (NSURLErrorDomain, failing URL text in the user info): -999
// cancelled, -1000 bad URL, -1001 timed out (no progress for the request's
// timeoutInterval), -1002 unsupported scheme, -1003 cannot find host, -1004
// cannot connect, -1005 connection lost, -1007 too many redirects, -1009 not
// connected to the internet, -1011 bad server response, -1200 TLS failure,
// -1202 untrusted certificate.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/OperationQueue.h"
#include "platform/url_session/Forward.h"
#include "platform/url_session/URLRequest.h"
#include "platform/url_session/URLResponse.h"
#include "platform/url_session/URLSessionConfiguration.h"
#include "platform/url_session/URLSessionDataTask.h"
#include "platform/url_session/URLSessionDelegate.h"
#include "platform/url_session/URLSessionDownloadTask.h"
#include "platform/url_session/URLSessionUploadTask.h"

namespace platform {

namespace url_session_detail {
class SessionCore;
}  // namespace url_session_detail

class URLSession : public Object, public std::enable_shared_from_this<URLSession> {
 public:
  using DataCompletionHandler =
      std::function<void(BytesRef data, std::shared_ptr<URLResponse> response, ErrorRef error)>;
  using TasksHandler = std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>> dataTasks,
                                          std::vector<std::shared_ptr<URLSessionUploadTask>> uploadTasks,
                                          std::vector<std::shared_ptr<URLSessionDownloadTask>> downloadTasks)>;

  // delegate may be nullptr (tasks with completion handlers); delegateQueue
  // nullptr makes a serial queue of the session's own.
  [[nodiscard]] static std::shared_ptr<URLSession> sessionWithConfiguration(
      const URLSessionConfiguration& configuration, std::shared_ptr<URLSessionDelegate> delegate,
      std::shared_ptr<OperationQueue> delegateQueue);
  ~URLSession() override;

  // Stops the I/O thread of every session (their transfers end without
  // events; later tasks of those sessions send nothing) and joins them all.
  // Call it from the main thread once the process's work is done.
  static void stopAndJoinAllSessions();

  // A copy of the configuration the session was made with.
  [[nodiscard]] std::shared_ptr<URLSessionConfiguration> configuration() const;
  // The delegate; nullptr once the invalidation event has run.
  [[nodiscard]] std::shared_ptr<URLSessionDelegate> delegate() const;
  [[nodiscard]] const std::shared_ptr<OperationQueue>& delegateQueue() const;
  [[nodiscard]] std::string sessionDescription() const;
  void setSessionDescription(std::string description);

  // Task factories: nullptr once invalidation has begun. The request is
  // copied. Tasks start suspended.
  [[nodiscard]] std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request);
  [[nodiscard]] std::shared_ptr<URLSessionDataTask> dataTaskWithURL(const URL& url);
  // With a completion handler (on the delegate queue) in place of the
  // response, data and completion events; redirects and challenges still go
  // to the delegate.
  [[nodiscard]] std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request,
                                                                        DataCompletionHandler completionHandler);
  [[nodiscard]] std::shared_ptr<URLSessionUploadTask> uploadTaskWithRequest(const URLRequest& request,
                                                                            BytesRef bodyData);
  [[nodiscard]] std::shared_ptr<URLSessionUploadTask> uploadTaskWithRequest(const URLRequest& request,
                                                                            const URL& fromFile);
  // The body comes from the delegate's needNewBodyStream; sent chunked
  // unless the request has a Content-Length.
  [[nodiscard]] std::shared_ptr<URLSessionUploadTask> uploadTaskWithStreamedRequest(const URLRequest& request);
  [[nodiscard]] std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest& request);
  // nullptr also for bytes that are not resume data of this layer.
  [[nodiscard]] std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(const Bytes& resumeData);

  // The tasks not yet completed, by kind, as an operation on the delegate
  // queue. A background session reopened in a new process has none.
  void getTasksWithCompletionHandler(TasksHandler completionHandler);

  void finishTasksAndInvalidate();
  // Cancels every task (-999), then invalidates.
  void invalidateAndCancel();

  // Layer-internal.
  [[nodiscard]] url_session_detail::SessionCore& core() const { return *core_; }

 private:
  URLSession() = default;
  std::shared_ptr<url_session_detail::SessionCore> core_;
};

}  // namespace platform
