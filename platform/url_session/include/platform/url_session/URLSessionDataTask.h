#pragma once
// A task whose response body arrives through the delegate's didReceiveData
// events (or, when made with a completion handler, in that handler).

#include "platform/url_session/URLSessionTask.h"

namespace platform {

class URLSessionDataTask : public URLSessionTask {
 public:
  // Made by URLSession only.
  explicit URLSessionDataTask(std::shared_ptr<url_session_detail::TaskCore> core) : URLSessionTask(std::move(core)) {}
};

}  // namespace platform
