#pragma once
// The plug-in's sign-in adapter: signs the user in with the OAuth 2.0
// authorization-code flow (PKCE) in the system browser, with a loopback
// listener for the redirect, and wraps the resulting OAuth state as a
// PKFVantryFetcherAuthorization. It also loads and stores that authorization
// in the keychain item "authorization"; it keeps no copy of it itself.
//
// Threads: create it and call every operation on the main thread. The
// sign-in callback runs at most once, on the main queue, as a turn of its
// own (never inside authorizeWithCompletion). The keychain calls are
// synchronous.
//
// A sign-in's listener lives until the next sign-in replaces it: dropping it
// stops it, and the replaced attempt, unless it has already answered, ends
// with the OAuth client's cancellation error; anything its OAuth client says
// later (a code exchange still on its way) is ignored. An attempt whose
// browser never comes back never calls back. Errors reach the callback exactly as the OAuth client gives them,
// underlying errors included (an offline token exchange is a general network
// error with NSURLErrorDomain -1009 underneath).
//
// Ownership: shared (initWithClientID). The window controller holds it; the
// service façade holds it weakly. Pending sign-ins hold their callbacks, not
// the adapter.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/url.h"
#include "platform/oauth/ExternalUserAgent.h"
#include "platform/oauth/HTTPSender.h"
#include "platform/oauth/RedirectHTTPHandler.h"
#include "plugin/KARServiceManagerAuthorizer.h"

// The keychain item that holds the stored authorization.
inline constexpr const char* kKeychainAuthorizationKey = "authorization";

class KARServiceManagerMacOSAuthorizer final : public KARServiceManagerAuthorizer {
 public:
  [[nodiscard]] static std::shared_ptr<KARServiceManagerMacOSAuthorizer> initWithClientID(
      std::string clientID, platform::URL authorizationSuccessURL);

  // ---- KARServiceManagerAuthorizer (main thread)
  // Starts a new loopback listener (dropping the previous one), presents the
  // authorization request in the browser, and hands the exchanged state, as
  // a fetcher authorization, or the error to the callback.
  void authorizeWithCompletion(AuthorizationCompletion completion) override;
  [[nodiscard]] AuthorizationRef loadAuthorization() override;
  // An authorization that can authorize replaces the stored one; anything
  // else (none included) removes it.
  void saveAuthorization(const AuthorizationRef& authorization) override;
  // Its OAuth state records the error (PKFVantryFetcherAuthorization::markRefusedByService).
  void authorizationRefused(const AuthorizationRef& authorization, const platform::ErrorRef& error) override;

  // ---- Settings
  [[nodiscard]] const std::string& clientID() const { return clientID_; }
  void setClientID(std::string clientID) { clientID_ = std::move(clientID); }
  // The page the browser is sent to once the redirect has been accepted.
  [[nodiscard]] const platform::URL& authorizationSuccessURL() const { return authorizationSuccessURL_; }
  void setAuthorizationSuccessURL(platform::URL url) { authorizationSuccessURL_ = std::move(url); }
  // The listener of the latest sign-in; none before the first.
  [[nodiscard]] const std::shared_ptr<platform::oauth::RedirectHTTPHandler>& redirectHTTPHandler() const {
    return redirectHTTPHandler_;
  }
  void setRedirectHTTPHandler(std::shared_ptr<platform::oauth::RedirectHTTPHandler> handler) {
    redirectHTTPHandler_ = std::move(handler);
  }
  // How the authorization page is opened: the system browser unless set
  // (tests play the browser). Called on the main queue in a turn after
  // authorizeWithCompletion, once the listener knows the attempt; an error
  // ends the attempt with the OAuth client's browser-open error.
  [[nodiscard]] const platform::oauth::URLOpener& urlOpener() const { return urlOpener_; }
  void setURLOpener(platform::oauth::URLOpener opener) { urlOpener_ = std::move(opener); }
  // Carries the code exchange and the state's later refreshes; none:
  // HTTPSender::defaultSender().
  [[nodiscard]] const std::shared_ptr<platform::oauth::HTTPSender>& httpSender() const { return httpSender_; }
  void setHTTPSender(std::shared_ptr<platform::oauth::HTTPSender> sender) { httpSender_ = std::move(sender); }

  struct Token {};
  KARServiceManagerMacOSAuthorizer(Token, std::string clientID, platform::URL authorizationSuccessURL);

 private:
  struct Attempt;
  std::shared_ptr<Attempt> currentAttempt_;
  std::string clientID_;
  platform::URL authorizationSuccessURL_;
  std::shared_ptr<platform::oauth::RedirectHTTPHandler> redirectHTTPHandler_;
  platform::oauth::URLOpener urlOpener_;
  std::shared_ptr<platform::oauth::HTTPSender> httpSender_;
};
