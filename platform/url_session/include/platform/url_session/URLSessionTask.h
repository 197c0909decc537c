#pragma once
// One transfer of a session: data, upload or download. Made by a URLSession
// task factory in the Suspended state; resume() starts it.
//
// Tasks have identity (compare the shared pointers; taskIdentifier() is
// unique within its session). Every member is thread-safe. The byte counts
// and the response are updated on the session's I/O thread as the transfer
// goes; a delegate event sees at least the values as they were when the
// event happened. The task's events reach the session's delegate (see
// URLSessionDelegate.h); a task never calls client code under its lock.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/url_session/Forward.h"
#include "platform/url_session/URLRequest.h"
#include "platform/url_session/URLResponse.h"

namespace platform {

namespace url_session_detail {
struct TaskCore;
}  // namespace url_session_detail

enum class URLSessionTaskState { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };
enum class URLSessionTaskKind { Data, Upload, Download };

inline constexpr float kURLSessionTaskPriorityLow = 0.25f;
inline constexpr float kURLSessionTaskPriorityDefault = 0.5f;
inline constexpr float kURLSessionTaskPriorityHigh = 0.75f;

class URLSessionTask : public Object, public std::enable_shared_from_this<URLSessionTask> {
 public:
  ~URLSessionTask() override;
  URLSessionTask(const URLSessionTask&) = delete;
  URLSessionTask& operator=(const URLSessionTask&) = delete;

  [[nodiscard]] std::uint64_t taskIdentifier() const;
  [[nodiscard]] URLSessionTaskKind kind() const;
  // The request the task was made with (nullptr for a download made from
  // resume bytes that carried none) and the request of the current hop,
  // which changes with each followed redirect. Not to be changed: copy().
  [[nodiscard]] std::shared_ptr<const URLRequest> originalRequest() const;
  [[nodiscard]] std::shared_ptr<const URLRequest> currentRequest() const;
  // The response of the latest hop (a redirect's 3xx until the next hop
  // answers), or nullptr.
  [[nodiscard]] std::shared_ptr<URLResponse> response() const;
  [[nodiscard]] URLSessionTaskState state() const;
  // The error the task completed with; null while running or on success.
  [[nodiscard]] ErrorRef error() const;

  // Starts a suspended task; no effect otherwise. Events begin afterwards.
  void resume();
  // Ends the task: it completes with -999 (cancelled) unless it already
  // completed. Resolves any answer the task waits for. Asynchronous: the
  // completion event follows on the delegate queue.
  void cancel();

  [[nodiscard]] std::string taskDescription() const;
  void setTaskDescription(std::string description);
  // 0.0 ... 1.0; kept for callers (HTTP/1.1 transfers have no priorities).
  [[nodiscard]] float priority() const;
  void setPriority(float priority);

  // Body bytes sent / expected (-1 unknown) and bytes received / expected,
  // counted over the current hop (received: after content decoding).
  [[nodiscard]] std::int64_t countOfBytesSent() const;
  [[nodiscard]] std::int64_t countOfBytesExpectedToSend() const;
  [[nodiscard]] std::int64_t countOfBytesReceived() const;
  [[nodiscard]] std::int64_t countOfBytesExpectedToReceive() const;

  // Layer-internal: the state shared with the session's I/O thread.
  [[nodiscard]] const std::shared_ptr<url_session_detail::TaskCore>& core() const { return core_; }

 protected:
  explicit URLSessionTask(std::shared_ptr<url_session_detail::TaskCore> core);

 private:
  std::shared_ptr<url_session_detail::TaskCore> core_;
};

}  // namespace platform
