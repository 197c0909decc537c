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

// One sign-in's callback, answered at most once. A newer sign-in ends the
// attempt it replaces with the cancellation error; whatever that attempt's
// OAuth client says afterwards (a code exchange that was still on its way,
// say) is ignored, so it can neither sign the user in behind the new attempt
// nor sign them out.
struct KARServiceManagerMacOSAuthorizer::Attempt {
  explicit Attempt(AuthorizationCompletion callback) : answer(KAROnMainQueue(std::move(callback))) {}
  // Main thread only.
  void finish(AuthorizationRef authorization, platform::ErrorRef error) {
    if (answered) return;
    answered = true;
    if (answer) answer(std::move(authorization), std::move(error));
    answer = nullptr;
  }
  AuthorizationCompletion answer;  // posts to the main queue
  bool answered = false;
};

void KARServiceManagerMacOSAuthorizer::authorizeWithCompletion(AuthorizationCompletion completion) {
  if (currentAttempt_) {
    currentAttempt_->finish(nullptr, platform::oauth::errorWithCode(
                                         platform::oauth::GeneralCode::kProgramCanceledAuthorizationFlow, nullptr,
                                         "Authorization flow was cancelled."));
  }
  const auto attempt = std::make_shared<Attempt>(std::move(completion));
  currentAttempt_ = attempt;

  // Replacing the listener drops the previous one, which stops it and
  // cancels its attempt in the OAuth client.
  redirectHTTPHandler_ = platform::oauth::RedirectHTTPHandler::create(authorizationSuccessURL_);
  auto redirectURL = redirectHTTPHandler_->startHTTPListener();
  if (!redirectURL.ok()) {
    attempt->finish(nullptr, redirectURL.error());
    return;
  }

  // "openid" makes the provider accept the nonce the OAuth client always
  // sends, and answer the ID token the user's e-mail address is read from.
  const std::vector<std::string> scopes{platform::oauth::kScopeOpenID, kBNXAuthScopeCobrinLumoraUserinfoEmail,
                                        kBNXAuthScopeCobrinLumoraUserinfoProfile};
  const auto request = platform::oauth::AuthorizationRequest::create(
      PKFVantryFetcherAuthorization::configurationForQuandor(), clientID_, std::nullopt, scopes,
      redirectURL.value(), platform::oauth::kResponseTypeCode);

  // The OAuth client opens the page before it hands back the attempt, and a
  // quick browser could reach the listener before the listener knows the
  // attempt (the redirect would be refused and the sign-in would hang). So
  // the page opens on a later main-queue turn, once the listener has it.
  auto pending = std::make_shared<std::weak_ptr<platform::oauth::AuthorizationFlowSession>>();
  platform::oauth::URLOpener openLater = [pending, opener = urlOpener_](const platform::URL& page) {
    platform::DispatchQueue::main()->async([pending, opener, page] {
      const auto flow = pending->lock();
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
      // The OAuth client answers on the main queue.
      [attempt](platform::oauth::AuthStateRef state, platform::ErrorRef error) {
        AuthorizationRef authorization;
        if (state) authorization = PKFVantryFetcherAuthorization::initWithAuthState(std::move(state));
        attempt->finish(std::move(authorization), std::move(error));
      },
      httpSender_);
  *pending = flow;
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
  // The store replaces the item of an earlier sign-in.
  if (!PKFVantryFetcherAuthorization::saveAuthorization(*vantry, kKeychainAuthorizationKey)) {
    platform::log::error("Sign-in: the authorization could not be stored in the keychain");
  }
}

void KARServiceManagerMacOSAuthorizer::authorizationRefused(const AuthorizationRef& authorization,
                                                            const platform::ErrorRef& error) {
  if (const auto vantry = std::dynamic_pointer_cast<PKFVantryFetcherAuthorization>(authorization)) {
    vantry->markRefusedByService(error);
  }
}
