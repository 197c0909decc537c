#pragma once
// A task that writes the response body to a temporary file and hands the
// file to the delegate (didFinishDownloadingToURL), whatever the status. The
// delegate must move the file during that event; the layer removes it after.

#include <functional>

#include "platform/url_session/URLSessionTask.h"

namespace platform {

// Key of the resume bytes in the user info of a failed download's error.
inline constexpr const char* kURLSessionDownloadTaskResumeData = "NSURLSessionDownloadTaskResumeData";

class URLSessionDownloadTask : public URLSessionTask {
 public:
  using ResumeDataHandler = std::function<void(BytesRef resumeData)>;

  // Made by URLSession only.
  explicit URLSessionDownloadTask(std::shared_ptr<url_session_detail::TaskCore> core)
      : URLSessionTask(std::move(core)) {}

  // Cancels the task. The handler gets resume bytes when the server sent a
  // validator (ETag or Last-Modified) with a 200/206 response and part of the
  // body was written; nullptr otherwise. It runs once, as an operation on the
  // session's delegate queue, before the task's completion event (-999).
  // Hand the bytes to URLSession::downloadTaskWithResumeData to continue
  // with a Range request.
  void cancelByProducingResumeData(ResumeDataHandler completionHandler);
};

}  // namespace platform
