#pragma once
// The sign-in adapter as the service façade sees it: it runs a sign-in,
// loads the stored authorization and stores (or removes) it. The window
// controller makes the real adapter and holds it; the façade holds it weakly.
//
// Threads: every operation is called on the main thread. The sign-in
// callback runs at most once, on the main queue, through an asynchronous
// dispatch (never inside authorizeWithCompletion itself).

#include <functional>
#include <memory>

#include "platform/error.h"
#include "session_fetcher/PKFFetcherAuthorizationProtocol.h"

class KARServiceManagerAuthorizer {
 public:
  using AuthorizationRef = std::shared_ptr<PKFFetcherAuthorizationProtocol>;
  // (authorization or none, error or none).
  using AuthorizationCompletion = std::function<void(AuthorizationRef authorization, platform::ErrorRef error)>;

  virtual ~KARServiceManagerAuthorizer() = default;

  // Runs a sign-in; an empty callback still runs it and stores nothing.
  virtual void authorizeWithCompletion(AuthorizationCompletion completion) = 0;
  // The stored authorization, or none when nothing counts as stored.
  [[nodiscard]] virtual AuthorizationRef loadAuthorization() = 0;
  // Stores it, or removes the stored one when it is none or cannot
  // authorize. Failures are not reported.
  virtual void saveAuthorization(const AuthorizationRef& authorization) = 0;
  // The service refused the authorization even after its refresh (HTTP
  // 401): from now on it cannot authorize (canAuthorize() false), so the
  // next save removes it and the window asks for a new sign-in.
  virtual void authorizationRefused(const AuthorizationRef& authorization, const platform::ErrorRef& error) = 0;
};
