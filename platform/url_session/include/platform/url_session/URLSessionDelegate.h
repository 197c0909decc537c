#pragma once
// The events of a session and its tasks.
//
// Threading: every event runs as an operation on the delegate queue given at
// session creation, one event at a time (also on a queue that allows several
// operations), in the order things happened. No layer call runs an event or
// an answer synchronously. Events may call back into the session and its
// tasks (all calls are thread-safe and never wait for the delegate queue).
//
// Answers: an event with a completionHandler holds that task's transfer
// until the handler is called. It may be called during the event or later,
// from any thread, once; a second call is ignored and logged. cancel() on the
// task (or invalidateAndCancel()) resolves a pending wait; a late answer is
// then ignored. A handler that is dropped without being called leaves the
// task waiting until it is cancelled.
//
// Order per task: needNewBodyStream (streamed uploads, before any byte is
// sent, and again before a redirected hop that resends the body); a
// didReceiveChallenge for server trust per new TLS connection;
// willPerformHTTPRedirection per redirect hop (the layer follows a redirect
// only with the request the delegate answers); didSendBodyData as the body
// goes out; didReceiveResponse with the final response (data and upload
// tasks); didReceiveData (data and upload tasks), or, for downloads,
// didResumeAtOffset (resumed downloads), didWriteData and
// didFinishDownloadingToURL whatever the status; then exactly one
// didCompleteWithError, last. After invalidation: didBecomeInvalidWithError
// once, after every task's completion; no event follows it.
//
// Ownership: the session holds its delegate strongly until the invalidation
// event has run, then drops it. Each default below is what the layer does
// for a delegate that does not override the event.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/error.h"
#include "platform/foundation/input_stream.h"
#include "platform/foundation/url.h"
#include "platform/url_session/CachedURLResponse.h"
#include "platform/url_session/HTTPURLResponse.h"
#include "platform/url_session/URLAuthenticationChallenge.h"
#include "platform/url_session/URLRequest.h"
#include "platform/url_session/URLSessionDataTask.h"
#include "platform/url_session/URLSessionDownloadTask.h"
#include "platform/url_session/URLSessionTask.h"
#include "platform/url_session/URLSessionUploadTask.h"

namespace platform {

class URLSession;

// Answers to didReceiveResponse; the numbers are the platform's.
enum class URLSessionResponseDisposition { Cancel = 0, Allow = 1 };

class URLSessionDelegate {
 public:
  using RedirectHandler = std::function<void(std::shared_ptr<URLRequest> request)>;  // nullptr: refuse
  using ChallengeHandler =
      std::function<void(URLSessionAuthChallengeDisposition disposition, std::shared_ptr<URLCredential> credential)>;
  using ResponseHandler = std::function<void(URLSessionResponseDisposition disposition)>;
  using BodyStreamHandler = std::function<void(std::shared_ptr<InputStream> bodyStream)>;  // nullptr: fail
  using CacheHandler = std::function<void(std::shared_ptr<CachedURLResponse> cachedResponse)>;

  virtual ~URLSessionDelegate() = default;

  // --- Session ---
  // Last event of the session (finishTasksAndInvalidate or
  // invalidateAndCancel); error is null for an orderly invalidation.
  virtual void didBecomeInvalidWithError(const std::shared_ptr<URLSession>& session, const ErrorRef& error);

  // --- Every task ---
  // A 301, 302, 303, 307 or 308 answer with a Location. `response` is the
  // 3xx; `request` the proposed next hop (absolute URL; 303, and 301/302 of
  // a POST, turn into a GET without body). Answer the request to follow (any
  // request: the layer follows exactly it), or nullptr to refuse: the 3xx
  // then is the final response. More than 16 hops fail with -1007.
  // Default: follow `request`.
  virtual void willPerformHTTPRedirection(const std::shared_ptr<URLSession>& session,
                                          const std::shared_ptr<URLSessionTask>& task,
                                          const std::shared_ptr<HTTPURLResponse>& response,
                                          const std::shared_ptr<URLRequest>& request,
                                          RedirectHandler completionHandler);
  // A server-trust challenge for a new TLS connection (the protection space
  // carries the presented chain). UseCredential with a credential for the
  // trust accepts it; PerformDefaultHandling (and RejectProtectionSpace)
  // applies the standard check (failure: -1202); Cancel fails the task with
  // -999. Default: default handling.
  virtual void didReceiveChallenge(const std::shared_ptr<URLSession>& session,
                                   const std::shared_ptr<URLSessionTask>& task,
                                   const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                                   ChallengeHandler completionHandler);
  // A streamed upload needs its body (again). Default: nullptr, which fails
  // the task.
  virtual void needNewBodyStream(const std::shared_ptr<URLSession>& session,
                                 const std::shared_ptr<URLSessionTask>& task, BodyStreamHandler completionHandler);
  // Body bytes went out: this step, the total, the expected total (-1 unknown).
  virtual void didSendBodyData(const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
                               std::int64_t bytesSent, std::int64_t totalBytesSent,
                               std::int64_t totalBytesExpectedToSend);
  // Exactly once per task, last. error: null on any HTTP status; otherwise an
  // NSURLErrorDomain error whose user info holds the failing URL's text
  // (Error::kFailingURLStringKey) and, for a resumable download, the resume
  // bytes (kURLSessionDownloadTaskResumeData).
  virtual void didCompleteWithError(const std::shared_ptr<URLSession>& session,
                                    const std::shared_ptr<URLSessionTask>& task, const ErrorRef& error);

  // --- Data and upload tasks ---
  // The final response (after redirects). Allow lets the body flow; Cancel
  // fails the task with -999. Default: allow.
  virtual void didReceiveResponse(const std::shared_ptr<URLSession>& session,
                                  const std::shared_ptr<URLSessionDataTask>& dataTask,
                                  const std::shared_ptr<URLResponse>& response, ResponseHandler completionHandler);
  // Not raised by this layer (no disposition turns a data task into a
  // download); declared so that delegates that route events can forward it.
  virtual void didBecomeDownloadTask(const std::shared_ptr<URLSession>& session,
                                     const std::shared_ptr<URLSessionDataTask>& dataTask,
                                     const std::shared_ptr<URLSessionDownloadTask>& downloadTask);
  // Decoded body bytes (gzip and deflate are undone), never empty.
  virtual void didReceiveData(const std::shared_ptr<URLSession>& session,
                              const std::shared_ptr<URLSessionDataTask>& dataTask, const BytesRef& data);
  // Not raised by this layer (it keeps no response cache); declared for
  // delegates that route events. Default: answers the proposed response.
  virtual void willCacheResponse(const std::shared_ptr<URLSession>& session,
                                 const std::shared_ptr<URLSessionDataTask>& dataTask,
                                 const std::shared_ptr<CachedURLResponse>& proposedResponse,
                                 CacheHandler completionHandler);

  // --- Download tasks ---
  // The body is complete in the temporary file `location`. Move it now (it
  // is removed after this event). Raised for every status.
  virtual void didFinishDownloadingToURL(const std::shared_ptr<URLSession>& session,
                                         const std::shared_ptr<URLSessionDownloadTask>& downloadTask,
                                         const URL& location);
  // Bytes written: this step, the total, the expected total (-1 unknown).
  virtual void didWriteData(const std::shared_ptr<URLSession>& session,
                            const std::shared_ptr<URLSessionDownloadTask>& downloadTask, std::int64_t bytesWritten,
                            std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite);
  // A download from resume bytes continues at fileOffset (0 when the server
  // sent the whole body again).
  virtual void didResumeAtOffset(const std::shared_ptr<URLSession>& session,
                                 const std::shared_ptr<URLSessionDownloadTask>& downloadTask, std::int64_t fileOffset,
                                 std::int64_t expectedTotalBytes);
};

}  // namespace platform
