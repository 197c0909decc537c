#include "plugin/KARServiceManagerMacOSAuthorizer.h"

#include <vector>

#include "CobrinLumora/BNXCobrinLumoraConstants.h"
#include "KARMainQueue.h"
#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log.h"
#include "platform/oauth/AuthorizationRequest.h"
#include "platform/oauth/AuthorizationService.h"
#include "platform/oauth/OAuthErrors.h"

KARServiceManagerMacOSAuthorizer::KARServiceManagerMacOSAuthorizer(Token, std::string clientID,
                                                                   platform::URL authorizationSuccessURL)
    : clientID_(std::move(clientID)),
      authorizationSuccessURL_(std::move(authorizationSuccessURL)),
      urlOpener_(platform::oauth::defaultURLOpener()) {}

std::shared_ptr<KARServiceManagerMacOSAuthorizer> KARServiceManagerMacOSAuthorizer::initWithClientID(
    std::string clientID, platform::URL authorizationSuccessURL) {
  return std::make_shared<KARServiceManagerMacOSAuthorizer>(Token{}, std::move(clientID),
                                                            std::move(authorizationSuccessURL));
}

void KARServiceManagerMacOSAuthorizer::authorizeWithCompletion(AuthorizationCompletion completion) {
  // Every answer goes through the main queue as a turn of its own.
  const auto answer = KAROnMainQueue(std::move(completion));

  // Replacing the listener drops the previous one, which stops it and ends
  // its attempt (when still pending) with the cancellation error.
  redirectHTTPHandler_ = platform::oauth::RedirectHTTPHandler::create(authorizationSuccessURL_);
  auto redirectURL = redirectHTTPHandler_->startHTTPListener();
  if (!redirectURL.ok()) {
    if (answer) answer(nullptr, redirectURL.error());
    return;
  }

  const std::vector<std::string> scopes{kBNXAuthScopeCobrinLumoraUserinfoEmail,
                                        kBNXAuthScopeCobrinLumoraUserinfoProfile};
  const auto request = platform::oauth::AuthorizationRequest::create(
      PKFVantryFetcherAuthorization::configurationForQuandor(), clientID_, std::nullopt, scopes,
      redirectURL.value(), platform::oauth::kResponseTypeCode);

  // The OAuth client opens the page before it hands back the attempt, and a
  // quick browser could reach the listener before the listener knows the
  // attempt (the redirect would be refused and the sign-in would hang). So
  // the page opens on a later main-queue turn, once the listener has it.
  auto attempt = std::make_shared<std::weak_ptr<platform::oauth::AuthorizationFlowSession>>();
  platform::oauth::URLOpener openLater = [attempt, opener = urlOpener_](const platform::URL& page) {
    platform::DispatchQueue::main()->async([attempt, opener, page] {
      const auto flow = attempt->lock();
      if (!flow || !flow->isPending()) return;  // replaced or cancelled meanwhile
      const platform::Status opened = opener(page);
      if (!opened.ok()) {
        flow->failWithError(platform::oauth::errorWithCode(platform::oauth::GeneralCode::kBrowserOpenError,
                                                           opened.error(), "Unable to open the browser."));
      }
    });
    return platform::Status();
  };

  auto flow = platform::oauth::AuthorizationService::authStateByPresentingAuthorizationRequest(
      request, std::move(openLater),
      [answer](platform::oauth::AuthStateRef state, platform::ErrorRef error) {
        AuthorizationRef authorization;
        if (state) authorization = PKFVantryFetcherAuthorization::initWithAuthState(std::move(state));
        if (answer) answer(std::move(authorization), std::move(error));
      },
      httpSender_);
  *attempt = flow;
  redirectHTTPHandler_->setCurrentAuthorizationFlow(std::move(flow));
}

KARServiceManagerAuthorizer::AuthorizationRef KARServiceManagerMacOSAuthorizer::loadAuthorization() {
  return PKFVantryFetcherAuthorization::authorizationFromKeychainForName(kKeychainAuthorizationKey);
}

void KARServiceManagerMacOSAuthorizer::saveAuthorization(const AuthorizationRef& authorization) {
  const auto vantry = std::dynamic_pointer_cast<PKFVantryFetcherAuthorization>(authorization);
  if (!vantry || !vantry->canAuthorize()) {
    // Only authorizations of this adapter's kind can be archived; anything
    // else must not leave an older sign-in behind to be loaded next time.
    (void)PKFVantryFetcherAuthorization::removeAuthorizationFromKeychainForName(kKeychainAuthorizationKey);
    return;
  }
  // The store only adds, so an item of an earlier sign-in would keep the
  // new one out: remove it and add again.
  if (PKFVantryFetcherAuthorization::saveAuthorization(*vantry, kKeychainAuthorizationKey)) return;
  (void)PKFVantryFetcherAuthorization::removeAuthorizationFromKeychainForName(kKeychainAuthorizationKey);
  if (!PKFVantryFetcherAuthorization::saveAuthorization(*vantry, kKeychainAuthorizationKey)) {
    platform::log::error("Sign-in: the authorization could not be stored in the keychain");
  }
}
