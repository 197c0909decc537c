#pragma once
// One authentication challenge of a task. Immutable. The layer raises a
// server-trust challenge for every new TLS connection; it raises no others
// (a 401 answer is delivered as the response).

#include <cstdint>
#include <memory>

#include "platform/error.h"
#include "platform/url_session/URLCredential.h"
#include "platform/url_session/URLProtectionSpace.h"
#include "platform/url_session/URLResponse.h"

namespace platform {

// The answers to a challenge; the numbers are the platform's.
enum class URLSessionAuthChallengeDisposition {
  UseCredential = 0,           // with a credential (for trust: credentialForTrust)
  PerformDefaultHandling = 1,  // the standard trust check decides
  CancelAuthenticationChallenge = 2,  // the task fails with -999
  RejectProtectionSpace = 3,   // treated like default handling
};

class URLAuthenticationChallenge : public Object {
 public:
  URLAuthenticationChallenge(std::shared_ptr<URLProtectionSpace> protectionSpace,
                             std::shared_ptr<URLCredential> proposedCredential, std::int64_t previousFailureCount,
                             std::shared_ptr<URLResponse> failureResponse, ErrorRef error, ObjectRef sender);

  [[nodiscard]] const std::shared_ptr<URLProtectionSpace>& protectionSpace() const { return space_; }
  [[nodiscard]] const std::shared_ptr<URLCredential>& proposedCredential() const { return proposed_; }
  [[nodiscard]] std::int64_t previousFailureCount() const { return failures_; }
  [[nodiscard]] const std::shared_ptr<URLResponse>& failureResponse() const { return failureResponse_; }
  [[nodiscard]] const ErrorRef& error() const { return error_; }
  [[nodiscard]] const ObjectRef& sender() const { return sender_; }

 private:
  std::shared_ptr<URLProtectionSpace> space_;
  std::shared_ptr<URLCredential> proposed_;
  std::int64_t failures_;
  std::shared_ptr<URLResponse> failureResponse_;
  ErrorRef error_;
  ObjectRef sender_;
};

}  // namespace platform
