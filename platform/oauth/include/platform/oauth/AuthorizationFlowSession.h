#pragma once
// One authorization attempt in the system browser, waiting for its redirect.
// The loopback listener hands it each request it receives; the attempt ends
// exactly once: with the redirect it accepts, with cancel(), or with
// failWithError(). Thread-safe.

#include <memory>

#include "platform/error.h"
#include "platform/foundation/url.h"

namespace platform::oauth {

class AuthorizationFlowSession {
 public:
  virtual ~AuthorizationFlowSession() = default;

  // True when `url` is this attempt's redirect (scheme, host, port and path
  // of the request's redirect URL, and its state): the attempt then ends
  // with the response or the OAuth error it carries. False (and nothing
  // changes) for any other URL, a wrong state, or an attempt that has ended.
  [[nodiscard]] virtual bool resumeExternalUserAgentFlowWithURL(const URL& url) = 0;
  // Ends a pending attempt with kProgramCanceledAuthorizationFlow.
  virtual void cancel() = 0;
  // Ends a pending attempt with `error`.
  virtual void failWithError(ErrorRef error) = 0;
  [[nodiscard]] virtual bool isPending() const = 0;
};

using AuthorizationFlowSessionRef = std::shared_ptr<AuthorizationFlowSession>;

}  // namespace platform::oauth
