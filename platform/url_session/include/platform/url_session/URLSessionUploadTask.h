#pragma once
// A data task whose request body comes from bytes, a file or a stream that
// the delegate hands over (needNewBodyStream).

#include "platform/url_session/URLSessionDataTask.h"

namespace platform {

class URLSessionUploadTask : public URLSessionDataTask {
 public:
  // Made by URLSession only.
  explicit URLSessionUploadTask(std::shared_ptr<url_session_detail::TaskCore> core)
      : URLSessionDataTask(std::move(core)) {}
};

}  // namespace platform
