/*
 * Turns a refusal into an error whose domain decides what follows: AuthState ends the
 * authorization on kOAuthTokenErrorDomain and may retry after the general one.
 */
#include "TokenEndpointError.h"

#include "platform/json/JSONReader.h"
#include "platform/oauth/OAuthErrors.h"

namespace platform::oauth {

ErrorRef tokenEndpointError(const HTTPResponse& response) {
  ErrorRef httpError = HTTPErrorWithHTTPResponse(response, response.body);
  // A 503 stays general even with a JSON "error", so a passing outage does not end the sign-in.
  if (response.statusCode == 400 || response.statusCode == 401) {
    auto json = json::parse(response.body);
    if (json.ok() && json->isDictionary() && (*json)["error"].isString()) {
      return OAuthErrorWithDomain(kOAuthTokenErrorDomain, *json->dictionaryRef(), httpError);
    }
  }
  return errorWithCode(GeneralCode::kServerError, httpError, "The token endpoint answered with an error status.");
}

}  // namespace platform::oauth
