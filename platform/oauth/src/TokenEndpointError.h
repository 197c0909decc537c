#pragma once
// What the token endpoint's refusal says, read from the answer alone, so it
// can be driven without a sender (the fuzz target does). Any thread.
#include "platform/error.h"
#include "platform/oauth/HTTPSender.h"

namespace platform::oauth {

// The error of an answer whose status is not 200 (RFC 6749 §5.2): a 400 or
// 401 whose body is a JSON object with a text "error" is an OAuth error of
// kOAuthTokenErrorDomain (the body under kOAuthErrorResponseKey, the HTTP
// error underneath), which ends an authorization it refreshes; any other
// status or body (a proxy's page, say) is general kServerError with the HTTP
// error underneath, which does not.
[[nodiscard]] ErrorRef tokenEndpointError(const HTTPResponse& response);

}  // namespace platform::oauth
