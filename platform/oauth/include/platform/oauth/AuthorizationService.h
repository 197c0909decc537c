#pragma once
// The OAuth client's operations: presenting an authorization request in the
// browser, and sending token requests.

#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/oauth/AuthState.h"
#include "platform/oauth/AuthorizationFlowSession.h"
#include "platform/oauth/AuthorizationRequest.h"
#include "platform/oauth/AuthorizationResponse.h"
#include "platform/oauth/ExternalUserAgent.h"
#include "platform/oauth/HTTPSender.h"
#include "platform/oauth/TokenRequest.h"
#include "platform/oauth/TokenResponse.h"

namespace platform::oauth {

class AuthorizationService {
 public:
  using AuthorizationCallback = std::function<void(AuthorizationResponseRef response, ErrorRef error)>;
  using TokenCallback = std::function<void(TokenResponseRef response, ErrorRef error)>;
  using AuthStateCallback = std::function<void(AuthStateRef state, ErrorRef error)>;

  // Sends the request to its configuration's token endpoint and calls
  // `callback` once, asynchronously on `queue`, with the response or:
  //   transport failure            general kNetworkError, the failure underneath
  //   400/401 with an OAuth body   kOAuthTokenErrorDomain, the HTTP error underneath
  //   other non-200 status         general kServerError, the HTTP error underneath
  //   200, body not JSON           general kJSONDeserializationError
  //   200, no object / no token    general kTokenResponseConstructionError
  // `sender` null: HTTPSender::defaultSender(). A null request throws
  // std::invalid_argument (as does presenting a null request).
  static void performTokenRequest(TokenRequestRef request, TokenCallback callback,
                                  std::shared_ptr<HTTPSender> sender = nullptr,
                                  std::shared_ptr<DispatchQueue> queue = DispatchQueue::main());

  // Opens the request's authorization URL with `opener` and answers the
  // attempt, which the loopback listener resumes with the redirect. The
  // callback runs once on `queue` with the response, an OAuth authorization
  // error from the redirect, kBrowserOpenError, or the cancellation. The
  // opener is called before this returns, so it must not deliver the
  // redirect synchronously (a browser never does).
  [[nodiscard]] static AuthorizationFlowSessionRef presentAuthorizationRequest(
      AuthorizationRequestRef request, URLOpener opener, AuthorizationCallback callback,
      std::shared_ptr<DispatchQueue> queue = DispatchQueue::main());

  // As above, then exchanges the code for tokens (with `sender`) and answers
  // the new authorization state; the state keeps `sender` for its refreshes.
  // The answer's ID token must answer the request (checkIDToken, IDToken.h):
  // otherwise the callback gets that error and no state.
  [[nodiscard]] static AuthorizationFlowSessionRef authStateByPresentingAuthorizationRequest(
      AuthorizationRequestRef request, URLOpener opener, AuthStateCallback callback,
      std::shared_ptr<HTTPSender> sender = nullptr, std::shared_ptr<DispatchQueue> queue = DispatchQueue::main());
};

}  // namespace platform::oauth
