#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "fetcher_authorization/PKFIdentityProviderHosts.h"
#include "fetcher_authorization/PKFUnavailableInitializerException.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/url.h"
#include "platform/json/JSONReader.h"
#include "platform/log.h"
#include "platform/url_session/HTTPHeaderFields.h"
#include "session_fetcher/PKFSelectorTarget.h"
#include "session_fetcher/PKFSessionFetcherAssertValidSelector.h"
#include "session_fetcher/PKFSessionFetcherProcessLogText.h"
#include "session_fetcher/PKFSessionFetcherServiceProtocol.h"

using platform::ErrorRef;
using platform::Value;

namespace {

// A claim that is text, else none (an unexpected kind must not stop us).
std::optional<std::string> textClaim(const platform::Dictionary& claims, const char* key) {
  // A missing key and a claim of another kind both give none, so callers cannot tell them apart.
  auto it = claims.find(key);
  return it == claims.end() ? std::nullopt : it->second.stringIf();
}

// "1" / "0" for a boolean, the decimal text of an integer, else none.
std::optional<std::string> verifiedClaim(const platform::Dictionary& claims) {
  auto it = claims.find("email_verified");
  if (it == claims.end()) return std::nullopt;
  const Value& claim = it->second;
  // A JSON true gives "1" and false gives "0", while the number 1 also gives "1". A text claim
  // such as "true" gives none.
  if (claim.isBool()) return claim.boolValue() ? "1" : "0";
  if (claim.isNumber()) return std::to_string(claim.intValue());
  return std::nullopt;
}

// Prefers the token response, as it is the later answer in a sign-in. The authorization response
// is asked only when there is no token response or it carries no ID token.
std::optional<std::string> latestIDToken(const platform::oauth::AuthState& state) {
  if (auto tokenResponse = state.lastTokenResponse()) {
    if (auto token = tokenResponse->idToken()) return token;
  }
  if (auto authorizationResponse = state.lastAuthorizationResponse()) return authorizationResponse->idToken();
  return std::nullopt;
}

}  // namespace

void PKFVantryFetcherAuthorization::init() {
  throw PKFUnavailableInitializerException("init", "initWithAuthState:");
}

PKFVantryFetcherAuthorization::Ref PKFVantryFetcherAuthorization::initWithAuthState(
    platform::oauth::AuthStateRef authState) {
  return initWithAuthState(std::move(authState), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

PKFVantryFetcherAuthorization::Ref PKFVantryFetcherAuthorization::initWithAuthState(
    platform::oauth::AuthStateRef authState, std::optional<std::string> serviceProvider,
    std::optional<std::string> userID, std::optional<std::string> userEmail,
    std::optional<std::string> userEmailIsVerified) {
  // The check has to come before construction, because the constructor dereferences the state to
  // look for an ID token.
  if (!authState) throw std::invalid_argument("PKFVantryFetcherAuthorization needs an authorization state");
  return std::make_shared<PKFVantryFetcherAuthorization>(Token{}, std::move(authState), std::move(serviceProvider),
                                                         std::move(userID), std::move(userEmail),
                                                         std::move(userEmailIsVerified));
}

PKFVantryFetcherAuthorization::PKFVantryFetcherAuthorization(Token, platform::oauth::AuthStateRef authState,
                                                             std::optional<std::string> serviceProvider,
                                                             std::optional<std::string> userID,
                                                             std::optional<std::string> userEmail,
                                                             std::optional<std::string> userEmailIsVerified)
    : authState_(std::move(authState)),
      serviceProvider_(std::move(serviceProvider)),
      userID_(std::move(userID)),
      userEmail_(std::move(userEmail)),
      userEmailIsVerified_(std::move(userEmailIsVerified)) {
  // Without an ID token, or with one whose claims cannot be read, the function returns early and
  // the caller's values stay. serviceProvider_ is not derived from claims, so it is kept in either
  // case.
  const auto idToken = latestIDToken(*authState_);
  if (!idToken) return;
  const auto claims = extractIDTokenClaimsNoVerification(*idToken);
  if (!claims) return;
  // Each claim replaces its field, also by none when the claim is missing.
  userEmail_ = textClaim(*claims, "email");
  userEmailIsVerified_ = verifiedClaim(*claims);
  userID_ = textClaim(*claims, "sub");
}

platform::oauth::ServiceConfigurationRef PKFVantryFetcherAuthorization::configurationForQuandor() {
  // Both parse results are dereferenced directly, so the host names must yield text that parses as
  // a URL.
  const auto authorization = platform::URL::parse(
      PKFIdentityProviderHosts::httpsURLString(PKFIdentityProviderHosts::accountsHost(), "/o/oauth2/v2/auth"));
  const auto token = platform::URL::parse(
      PKFIdentityProviderHosts::httpsURLString(PKFIdentityProviderHosts::apiHost(), "/oauth2/v4/token"));
  return platform::oauth::ServiceConfiguration::create(*authorization, *token);
}

// Reads the middle part of a dotted token without checking its signature, so the claims describe
// the user but prove nothing. Each failure gives none: no dot, bad base64, bad JSON, or JSON that
// is not a dictionary.
std::optional<platform::Dictionary> PKFVantryFetcherAuthorization::extractIDTokenClaimsNoVerification(
    std::string_view idToken) {
  const auto firstDot = idToken.find('.');
  if (firstDot == std::string_view::npos) return std::nullopt;
  const auto secondDot = idToken.find('.', firstDot + 1);
  // For "aaa.bbb.ccc" the dots are at 3 and 7, so this takes 3 characters from position 4, "bbb".
  // With a single dot it takes everything after it.
  std::string payload(idToken.substr(firstDot + 1, secondDot == std::string_view::npos ? std::string_view::npos
                                                                                      : secondDot - firstDot - 1));
  // Tokens use the URL variant of base64 without padding. The two replaced characters and the
  // added "=" bring it to the standard form the decoder is given: a payload of 6 characters gets
  // two "=" to reach 8.
  std::replace(payload.begin(), payload.end(), '-', '+');
  std::replace(payload.begin(), payload.end(), '_', '/');
  while (payload.size() % 4 != 0) payload += '=';
  const auto bytes = platform::base64Decode(payload);
  if (!bytes) return std::nullopt;
  auto parsed = platform::json::parse(*bytes);
  if (!parsed.ok()) {
    // The payload itself stays out of the log: it is part of a token.
    platform::log::warning("Error " + parsed.error()->description() + " parsing token payload (" +
                           std::to_string(payload.size()) + " characters)");
    return std::nullopt;
  }
  auto dictionary = parsed.value().dictionaryRef();
  if (!dictionary) return std::nullopt;
  return *dictionary;
}

// ---- Authorizing

void PKFVantryFetcherAuthorization::authorizeRequest(const std::shared_ptr<platform::URLRequest>& request,
                                                     const std::shared_ptr<platform::Object>& delegate,
                                                     const std::string& didFinishSelector) {
  // The selector must accept three objects, matching the authorization, request and error that
  // invokeCallbackArgs passes.
  PKFSessionFetcherAssertValidSelector(delegate, &didFinishSelector, {"@", "@", "@"});
  authorizeRequestArgs(PKFVantryFetcherAuthorizationArgs::argsWithRequest(request, delegate, didFinishSelector, {}));
}

void PKFVantryFetcherAuthorization::authorizeRequest(const std::shared_ptr<platform::URLRequest>& request,
                                                     std::function<void(ErrorRef)> completionHandler) {
  authorizeRequestArgs(
      PKFVantryFetcherAuthorizationArgs::argsWithRequest(request, nullptr, std::nullopt, std::move(completionHandler)));
}

void PKFVantryFetcherAuthorization::authorizeRequestArgs(const ArgsRef& args) {
  {
    // The entry must be queued before the state is asked for tokens, or a quick answer could
    // settle the queue without it. Each call asks again, but the first answer settles everything
    // waiting and later answers may find the queue empty.
    auto guard = lock_.guard(this, "PKFVantryFetcherAuthorization::authorizeRequestArgs");
    authorizationQueue_.push_back(args);
  }
  // Outside the lock: the state may refresh, and it answers on the main queue.
  authState_->performActionWithFreshTokens(
      [self = shared_from_this()](std::optional<std::string> accessToken, std::optional<std::string>, ErrorRef error) {
        // The captured self keeps this object alive until the state has answered, even if its
        // owner lets go in the meantime.
        self->settlePendingAuthorizations(accessToken, error);
      });
}

void PKFVantryFetcherAuthorization::settlePendingAuthorizations(const std::optional<std::string>& accessToken,
                                                                const ErrorRef& error) {
  // The lock is held for the whole loop, so a request is either settled here or withdrawn
  // beforehand, not both. Withdrawn requests are gone from the queue and get neither a header nor
  // a callback.
  auto guard = lock_.guard(this, "PKFVantryFetcherAuthorization::settlePendingAuthorizations");
  for (const auto& args : authorizationQueue_) (void)authorizeRequestImmediateArgs(args, accessToken, error);
  authorizationQueue_.clear();
}

bool PKFVantryFetcherAuthorization::isAuthorizableRequest(const platform::URLRequest* request) {
  // A missing request or URL passes the scheme check, so only the token decides its outcome. It
  // also means that a false result guarantees both exist.
  if (!request || !request->url()) return true;
  const platform::URL& url = *request->url();
  if (platform::equalsIgnoringCase(url.scheme(), "https") || url.isFileURL()) return true;
  // With the flag off, plain http is refused even for this machine. With it on, http to a loopback
  // host passes and http to another host is still refused.
  if (!shouldAuthorizeAllRequests()) return false;
  // Even when every scheme is allowed, every scheme but https is clear text:
  // a token goes over it only to this machine.
  return platform::isLoopbackHost(url.host());
}

bool PKFVantryFetcherAuthorization::authorizeRequestImmediateArgs(const ArgsRef& args,
                                                                  const std::optional<std::string>& accessToken,
                                                                  const ErrorRef& error) {
  const auto& request = args->request();
  const bool authorizable = isAuthorizableRequest(request.get());
  if (!authorizable) {
    // request and its URL can be dereferenced without a test because isAuthorizableRequest returns
    // false only when both are present.
    platform::log::warning("Cannot authorize request with scheme " + request->url()->scheme() + " (" +
                           PKFLogProcessRequestText(request.get()) + ")");
  }
  ErrorRef outcome;
  // A usable token wins: if an error arrives along with it, the header is set and the outcome
  // stays null. A null or empty token counts as failure even when no error came.
  if (authorizable && accessToken && !accessToken->empty()) {
    if (request) request->setValue("Bearer " + *accessToken, "Authorization");
  } else {
    platform::Dictionary details = error ? error->userInfo() : platform::Dictionary{};
    if (request) details[PKFVantryFetcherAuthorizationErrorRequestKey] = Value(request);
    // An authorizable request keeps the domain and code of the token error, with the request added
    // to its details. A refused scheme, or a missing token without an error, gets this class's own
    // unauthorizable-request error; details of an existing error are carried over there too.
    outcome = authorizable && error
                  ? platform::Error::make(error->domain(), error->code(), std::move(details))
                  : platform::Error::make(PKFVantryFetcherAuthorizationErrorDomain,
                                          PKFVantryFetcherAuthorizationErrorUnauthorizableRequest, std::move(details));
  }
  // The outcome must be stored before the callback is queued, as invokeCallbackArgs reads it from
  // args on another queue.
  args->setError(outcome);
  if (args->delegate() || args->completionHandler()) {
    // Callbacks are queued rather than called here because settlePendingAuthorizations holds the
    // lock, and client code may well call back into this object.
    callbackQueue()->async([self = shared_from_this(), args] { self->invokeCallbackArgs(args); });
  }
  return !outcome;
}

std::shared_ptr<platform::DispatchQueue> PKFVantryFetcherAuthorization::callbackQueue() {
  auto service = fetcherService();
  // The service is held weakly and may be gone, and a live one may have no queue; both cases fall
  // back to the main queue.
  auto queue = service ? service->callbackQueue() : nullptr;
  return queue ? queue : platform::DispatchQueue::main();
}

void PKFVantryFetcherAuthorization::invokeCallbackArgs(const ArgsRef& args) {
  const auto& error = args->error();
  if (auto delegate = args->delegate(); delegate && args->selector()) {
    // A delegate that is not a PKFSelectorTarget is passed over silently, and the completion
    // handler below still runs.
    if (auto* target = dynamic_cast<PKFSelectorTarget*>(delegate.get())) {
      std::shared_ptr<PKFFetcherAuthorizationProtocol> self = shared_from_this();
      // The three values are positional; a missing request or error is sent as an empty Value so
      // that the count stays at three.
      target->performSelector(*args->selector(),
                              {Value(self), args->request() ? Value(args->request()) : Value(),
                               error ? Value(std::const_pointer_cast<platform::Error>(error)) : Value()});
    }
  }
  if (const auto& handler = args->completionHandler()) handler(error);
}

// ---- Withdrawing and asking

void PKFVantryFetcherAuthorization::stopAuthorization() {
  // Only requests still waiting are dropped. Callbacks already queued by
  // authorizeRequestImmediateArgs still run.
  auto guard = lock_.guard(this, "PKFVantryFetcherAuthorization::stopAuthorization");
  authorizationQueue_.clear();
}

void PKFVantryFetcherAuthorization::stopAuthorizationForRequest(
    const std::shared_ptr<const platform::URLRequest>& request) {
  auto guard = lock_.guard(this, "PKFVantryFetcherAuthorization::stopAuthorizationForRequest");
  // Requests are matched by identity, not by URL or content, so a copy of a queued request is not
  // found. If the same object was queued twice, only the earlier entry is removed.
  auto it = std::find_if(authorizationQueue_.begin(), authorizationQueue_.end(),
                         [&](const ArgsRef& args) { return args->request() == request; });
  if (it == authorizationQueue_.end()) return;
  authorizationQueue_.erase(it);
  // This runs with the guard still held, so lock_ has to admit the same thread a second time.
  if (authorizationQueue_.empty()) stopAuthorization();
}

bool PKFVantryFetcherAuthorization::isAuthorizingRequest(const std::shared_ptr<const platform::URLRequest>& request) {
  auto guard = lock_.guard(this, "PKFVantryFetcherAuthorization::isAuthorizingRequest");
  return std::any_of(authorizationQueue_.begin(), authorizationQueue_.end(),
                     [&](const ArgsRef& args) { return args->request() == request; });
}

bool PKFVantryFetcherAuthorization::isAuthorizedRequest(const platform::URLRequest& request) {
  const auto value = request.valueForHTTPHeaderField("Authorization");
  // The value is not inspected further: an Authorization header set by other code counts as well,
  // while an empty one does not.
  return value && !value->empty();
}

bool PKFVantryFetcherAuthorization::primeForRefresh() {
  // Without a refresh token a forced refresh could not succeed, so the state is left untouched and
  // false tells the caller so.
  if (!authState_->refreshToken()) return false;
  authState_->setNeedsTokenRefresh();
  return true;
}

bool PKFVantryFetcherAuthorization::canAuthorize() { return authState_->isAuthorized(); }

void PKFVantryFetcherAuthorization::markRefusedByService(const ErrorRef& error) { authState_->endAuthorization(error); }

bool PKFVantryFetcherAuthorization::shouldAuthorizeAllRequests() {
  // Settling reads this property while holding lock_, so the order is lock_ first and
  // propertiesMutex_ second. Taking lock_ while holding this mutex would risk a deadlock.
  std::lock_guard lock(propertiesMutex_);
  return shouldAuthorizeAllRequests_;
}

void PKFVantryFetcherAuthorization::setShouldAuthorizeAllRequests(bool all) {
  std::lock_guard lock(propertiesMutex_);
  shouldAuthorizeAllRequests_ = all;
}

std::shared_ptr<PKFSessionFetcherServiceProtocol> PKFVantryFetcherAuthorization::fetcherService() {
  std::lock_guard lock(propertiesMutex_);
  // Gives null once the service has been destroyed. The returned pointer keeps it alive while the
  // caller uses it.
  return fetcherService_.lock();
}

void PKFVantryFetcherAuthorization::setFetcherService(const std::shared_ptr<PKFSessionFetcherServiceProtocol>& service) {
  std::lock_guard lock(propertiesMutex_);
  // Stored as a weak reference, so someone else must own the service.
  fetcherService_ = service;
}

bool PKFVantryFetcherAuthorization::implementsOperation(std::string_view operationName) const {
  // Every operation of the protocol, required and optional.
  static constexpr std::array<std::string_view, 13> kOperations = {
      "authorizeRequest:delegate:didFinishSelector:", "stopAuthorization", "stopAuthorizationForRequest:",
      "isAuthorizingRequest:", "isAuthorizedRequest:", "userEmail", "authorizeRequest:completionHandler:",
      "primeForRefresh", "canAuthorize", "shouldAuthorizeAllRequests", "setShouldAuthorizeAllRequests:",
      "fetcherService", "setFetcherService:"};
  // Names must match exactly, colons included: "stopAuthorizationForRequest:" is found, but the
  // same name without its colon is not. A new protocol operation has to be added to the list and
  // its size.
  return std::find(kOperations.begin(), kOperations.end(), operationName) != kOperations.end();
}
