/*
 * Holds the outcome of one sign-in under a single mutex and gives out its tokens, refreshing them
 * when they are stale. performActionWithFreshTokens answers at once from a recorded error or from
 * fresh tokens; otherwise it queues the caller as a waiter, and one refresh serves all those
 * queued while it runs. Its answer comes back through finishRefresh, is stored by
 * updateWithTokenResponseLocked and is then passed to the waiters. Methods whose names end in
 * Locked expect the mutex to be held already. Actions are posted to dispatch queues once the mutex
 * is released, so they may call back into the state.
 */
#include "platform/oauth/AuthState.h"

#include <stdexcept>

#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/oauth/ArchiveClasses.h"
#include "platform/oauth/AuthorizationService.h"
#include "platform/oauth/OAuthErrors.h"

namespace platform::oauth {

AuthState::AuthState(Token, AuthorizationResponseRef authorizationResponse)
    : lastAuthorizationResponse_(std::move(authorizationResponse)) {
  if (lastAuthorizationResponse_) {
    scope_ = lastAuthorizationResponse_->scope();
    // A server may leave out the scope when it granted what was asked (RFC 6749 §5.1), so a
    // missing one means the requested scope.
    if (!scope_ && lastAuthorizationResponse_->request()) scope_ = lastAuthorizationResponse_->request()->scope();
  }
}

AuthStateRef AuthState::create(AuthorizationResponseRef authorizationResponse, TokenResponseRef tokenResponse) {
  if (!authorizationResponse && !tokenResponse) {
    throw std::invalid_argument("an authorization state needs an authorization or a token response");
  }
  registerArchiveClasses();
  auto state = std::make_shared<AuthState>(Token{}, std::move(authorizationResponse));
  // The ordinary update also takes over the refresh token and scope of the response, which storing
  // the response alone would not do.
  if (tokenResponse) state->updateWithTokenResponse(std::move(tokenResponse), nullptr);
  return state;
}

std::string AuthState::archiveClass() {
  registerArchiveClasses();
  return kArchiveClassName;
}

AuthorizationResponseRef AuthState::lastAuthorizationResponse() const {
  std::lock_guard lock(mutex_);
  return lastAuthorizationResponse_;
}

TokenResponseRef AuthState::lastTokenResponse() const {
  std::lock_guard lock(mutex_);
  return lastTokenResponse_;
}

std::optional<std::string> AuthState::refreshToken() const {
  std::lock_guard lock(mutex_);
  return refreshToken_;
}

std::optional<std::string> AuthState::scope() const {
  std::lock_guard lock(mutex_);
  return scope_;
}

ErrorRef AuthState::authorizationError() const {
  std::lock_guard lock(mutex_);
  return authorizationError_;
}

namespace {

// A copy of the tokens that stays valid after the mutex is released. The expiration belongs to
// accessToken and is empty when the server named none.
struct TokenPair {
  std::optional<std::string> accessToken;
  std::optional<Date> expiration;
  std::optional<std::string> idToken;
};

// The newest tokens: the token response's, else the authorization response's.
TokenPair currentTokens(const AuthorizationResponseRef& authorization, const TokenResponseRef& token) {
  TokenPair out;
  // Token and expiry are taken from the same response, since one token's lifetime says nothing
  // about another's.
  if (token && token->accessToken()) {
    out.accessToken = token->accessToken();
    out.expiration = token->accessTokenExpirationDate();
  } else if (authorization && authorization->accessToken()) {
    out.accessToken = authorization->accessToken();
    out.expiration = authorization->accessTokenExpirationDate();
  }
  // The ID token is chosen apart from the access token because a refresh may bring only the
  // latter. With A1 and I1 in the authorization response and A2 alone in the token response, the
  // result is A2 with I1.
  out.idToken = token ? token->idToken() : std::nullopt;
  if (!out.idToken && authorization) out.idToken = authorization->idToken();
  return out;
}

}  // namespace

std::optional<std::string> AuthState::accessToken() const {
  std::lock_guard lock(mutex_);
  return currentTokens(lastAuthorizationResponse_, lastTokenResponse_).accessToken;
}

std::optional<Date> AuthState::accessTokenExpirationDate() const {
  std::lock_guard lock(mutex_);
  return currentTokens(lastAuthorizationResponse_, lastTokenResponse_).expiration;
}

// Expiry plays no part here: an expired access token still counts, and so does a refresh token on
// its own. A recorded authorization error outweighs them all.
bool AuthState::isAuthorized() const {
  std::lock_guard lock(mutex_);
  if (authorizationError_) return false;
  const TokenPair tokens = currentTokens(lastAuthorizationResponse_, lastTokenResponse_);
  return tokens.accessToken || tokens.idToken || refreshToken_;
}

// Makes the next performActionWithFreshTokens refresh even if the expiry is far off. The flag
// stays set until a token response or a new authorization response is stored.
void AuthState::setNeedsTokenRefresh() {
  std::lock_guard lock(mutex_);
  needsTokenRefresh_ = true;
}

bool AuthState::needsTokenRefresh() const {
  std::lock_guard lock(mutex_);
  return needsTokenRefresh_;
}

void AuthState::setTokenRefreshMargin(double seconds) {
  std::lock_guard lock(mutex_);
  refreshMargin_ = seconds;
}

// Applies to refreshes started later; one under way keeps the sender it was given. Null leaves the
// choice to performTokenRequest, which takes the default sender.
void AuthState::setHTTPSender(std::shared_ptr<HTTPSender> sender) {
  std::lock_guard lock(mutex_);
  sender_ = std::move(sender);
}

bool AuthState::isTokenFreshLocked() const {
  if (needsTokenRefresh_) return false;
  const TokenPair tokens = currentTokens(lastAuthorizationResponse_, lastTokenResponse_);
  if (!tokens.accessToken) return false;
  // A token without an expiry counts as valid until the server refuses it.
  if (!tokens.expiration) return true;
  // With a margin of 60 and an expiry at 1000, the token is fresh at 939 (1000 > 999) but not at
  // 940 (1000 > 1000 is false).
  return tokens.expiration->secondsSince1970 > Date::now().secondsSince1970 + refreshMargin_;
}

// Needs the mutex. Returns null without a refresh token, or when neither response leads to a
// request that names the client.
TokenRequestRef AuthState::refreshRequestLocked(const Parameters& additionalParameters) const {
  if (!refreshToken_) return nullptr;
  // The client and endpoints of the original sign-in, whichever record has them.
  AuthorizationRequestRef authorizationRequest =
      lastAuthorizationResponse_ ? lastAuthorizationResponse_->request() : nullptr;
  TokenRequestRef tokenRequest = lastTokenResponse_ ? lastTokenResponse_->request() : nullptr;
  TokenRequest::Fields fields;
  if (authorizationRequest) {
    fields.configuration = authorizationRequest->configuration();
    fields.clientID = authorizationRequest->clientID();
    fields.clientSecret = authorizationRequest->clientSecret();
  } else if (tokenRequest) {
    fields.configuration = tokenRequest->configuration();
    fields.clientID = tokenRequest->clientID();
    fields.clientSecret = tokenRequest->clientSecret();
  } else {
    return nullptr;
  }
  fields.grantType = kGrantTypeRefreshToken;
  // Taken from the state and not from the last response, which may have omitted it after an
  // earlier refresh.
  fields.refreshToken = refreshToken_;
  fields.additionalParameters = additionalParameters;
  return TokenRequest::create(std::move(fields));
}

TokenRequestRef AuthState::tokenRefreshRequest(Parameters additionalParameters) const {
  std::lock_guard lock(mutex_);
  return refreshRequestLocked(additionalParameters);
}

void AuthState::performActionWithFreshTokens(FreshTokensAction action, std::shared_ptr<DispatchQueue> queue,
                                             Parameters additionalRefreshParameters) {
  if (!queue) queue = DispatchQueue::main();
  std::unique_lock lock(mutex_);
  if (authorizationError_) {
    // A refused grant stays refused: asking again would only be refused again.
    ErrorRef error = authorizationError_;
    lock.unlock();
    queue->async([action = std::move(action), error] { action(std::nullopt, std::nullopt, error); });
    return;
  }
  if (isTokenFreshLocked()) {
    // Copied while the mutex is held, so the action gets a matching set even if another thread
    // stores a new response before it runs.
    const TokenPair tokens = currentTokens(lastAuthorizationResponse_, lastTokenResponse_);
    lock.unlock();
    queue->async([action = std::move(action), tokens] { action(tokens.accessToken, tokens.idToken, nullptr); });
    return;
  }
  TokenRequestRef request = refreshRequestLocked(additionalRefreshParameters);
  if (!request) {
    lock.unlock();
    ErrorRef error = errorWithCode(GeneralCode::kTokenRefreshError, nullptr,
                                   "Unable to refresh expired token without a refresh token.");
    queue->async([action = std::move(action), error] { action(std::nullopt, std::nullopt, error); });
    return;
  }
  // The waiter is added under the same lock that guards refreshing_, so finishRefresh cannot miss
  // it. A call that joins a running refresh drops the request it just built, so its additional
  // parameters are not sent.
  waiters_.push_back(Waiter{std::move(action), std::move(queue)});
  if (refreshing_) return;  // the refresh under way answers this action too
  refreshing_ = true;
  std::shared_ptr<HTTPSender> sender = sender_;
  lock.unlock();
  // Capturing shared_from_this keeps the state alive until the answer comes, so the waiters are
  // served even if the owner drops it. This requires the state to be owned by a shared_ptr, as
  // create and decodeWithCoder arrange.
  AuthorizationService::performTokenRequest(
      std::move(request),
      [self = shared_from_this()](TokenResponseRef response, ErrorRef error) {
        self->finishRefresh(std::move(response), std::move(error));
      },
      std::move(sender), DispatchQueue::global());
}

void AuthState::finishRefresh(TokenResponseRef response, ErrorRef error) {
  std::vector<Waiter> waiters;
  TokenPair tokens;
  {
    std::lock_guard lock(mutex_);
    updateWithTokenResponseLocked(response, error);
    // Clearing the flag and taking the waiters in one locked step leaves no gap: a concurrent call
    // either belongs to this batch or finds the new tokens or error and decides afresh.
    refreshing_ = false;
    waiters.swap(waiters_);
    if (!error) tokens = currentTokens(lastAuthorizationResponse_, lastTokenResponse_);
  }
  // Each action goes to the queue its own caller chose. On failure all of them get the same error
  // and no tokens, even if an older token is still stored.
  for (auto& waiter : waiters) {
    waiter.queue->async([action = std::move(waiter.action), tokens, error] {
      if (error) {
        action(std::nullopt, std::nullopt, error);
      } else {
        action(tokens.accessToken, tokens.idToken, nullptr);
      }
    });
  }
}

// Needs the mutex. An error takes precedence over a response, and a call with neither changes
// nothing.
void AuthState::updateWithTokenResponseLocked(const TokenResponseRef& response, const ErrorRef& error) {
  // Other errors, such as a network failure, leave the tokens and flags as they were, so a later
  // action can try the refresh again.
  if (error) {
    // The token endpoint refused the grant: signing in again is the only way on.
    if (error->domain() == kOAuthTokenErrorDomain) authorizationError_ = error;
    return;
  }
  if (!response) return;
  lastTokenResponse_ = response;
  // A refresh answer may omit the refresh token, and the old one then stays in use (RFC 6749 §6):
  // R1 is kept if none comes and replaced if R2 comes. The scope follows the same rule.
  if (auto refresh = response->refreshToken()) refreshToken_ = std::move(refresh);
  if (auto scope = response->scope()) scope_ = std::move(scope);
  needsTokenRefresh_ = false;
  authorizationError_ = nullptr;
}

void AuthState::updateWithTokenResponse(TokenResponseRef response, ErrorRef error) {
  std::lock_guard lock(mutex_);
  updateWithTokenResponseLocked(response, error);
}

void AuthState::updateWithAuthorizationResponse(AuthorizationResponseRef response, ErrorRef error) {
  if (error) {
    // Called before the lock is taken because it locks the mutex itself.
    updateWithAuthorizationError(std::move(error));
    return;
  }
  if (!response) return;
  std::lock_guard lock(mutex_);
  lastAuthorizationResponse_ = std::move(response);
  // The old token response and refresh token belong to the previous grant. If they stayed,
  // currentTokens would prefer the old access token over the new sign-in's.
  lastTokenResponse_ = nullptr;
  refreshToken_.reset();
  scope_ = lastAuthorizationResponse_->scope();
  if (!scope_ && lastAuthorizationResponse_->request()) scope_ = lastAuthorizationResponse_->request()->scope();
  needsTokenRefresh_ = false;
  authorizationError_ = nullptr;
}

// Errors outside the OAuth domains are ignored, so they do not end an authorization that may still
// work.
void AuthState::updateWithAuthorizationError(ErrorRef error) {
  if (!error || !isOAuthErrorDomain(error->domain())) return;
  std::lock_guard lock(mutex_);
  authorizationError_ = std::move(error);
}

// Unlike updateWithAuthorizationError, this accepts an error of any domain. The tokens stay
// stored, but isAuthorized is false and actions get this error until a successful response clears
// it.
void AuthState::endAuthorization(ErrorRef error) {
  if (!error) return;
  std::lock_guard lock(mutex_);
  authorizationError_ = std::move(error);
}

// The refresh token and scope are stored on their own because the last responses need not contain
// the values in force. The sender, the refresh margin and the waiters are not archived, so a
// restored state needs its sender and margin set again.
void AuthState::encodeWithCoder(archive::KeyedArchiver& coder) const {
  std::lock_guard lock(mutex_);
  coder.encodeObject(lastAuthorizationResponse_, "lastAuthorizationResponse");
  coder.encodeObject(lastTokenResponse_, "lastTokenResponse");
  coder.encodeString(refreshToken_, "refreshToken");
  coder.encodeString(scope_, "scope");
  coder.encodeBool(needsTokenRefresh_, "needsTokenRefresh");
  if (authorizationError_) {
    coder.encodeValue(Value(std::const_pointer_cast<Error>(authorizationError_)), "authorizationError");
  }
}

std::shared_ptr<archive::Codable> AuthState::decodeWithCoder(archive::KeyedUnarchiver& coder) {
  auto authorization = coder.decodeObjectOfClass<AuthorizationResponse>(AuthorizationResponse::kArchiveClassName,
                                                                        "lastAuthorizationResponse");
  auto token = coder.decodeObjectOfClass<TokenResponse>(TokenResponse::kArchiveClassName, "lastTokenResponse");
  if (!authorization && !token) {
    coder.failWithReason("an authorization state needs an authorization or a token response");
    return nullptr;
  }
  auto state = std::make_shared<AuthState>(Token{}, std::move(authorization));
  // The fields are set directly because updateWithTokenResponse would clear the refresh flag and
  // the error about to be restored. No lock is needed while no other thread knows the object.
  state->lastTokenResponse_ = std::move(token);
  state->refreshToken_ = coder.decodeString("refreshToken");
  state->scope_ = coder.decodeString("scope");
  state->needsTokenRefresh_ = coder.decodeBool("needsTokenRefresh");
  state->authorizationError_ = coder.decodeError("authorizationError");
  return state;
}

}  // namespace platform::oauth
