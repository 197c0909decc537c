#pragma once
// The authorization state: the last authorization and token responses, the
// refresh token and scope, and whether it is still authorized. It hands out
// fresh tokens, refreshing first when the access token is missing, marked
// for refresh, or expires within the refresh margin. Archivable.
//
// Threads: every member is safe from any thread; one mutex guards the state.
// Actions and the refresh are never run under it. Concurrent fresh-token
// actions share one refresh.
//
// Errors that end the authorization: an OAuth error of the token endpoint
// (e.g. "invalid_grant") during a refresh, an OAuth authorization error
// given to updateWithAuthorizationError(), or whatever error is given to
// endAuthorization() (a resource server that refuses even a refreshed
// token); isAuthorized() is then false, authorizationError() holds the
// error, and every later action answers it at once: only a new sign-in
// (a new state) goes on. Transport and server errors leave the state
// authorized (a later action may succeed).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/archive/Codable.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/oauth/AuthorizationResponse.h"
#include "platform/oauth/HTTPSender.h"
#include "platform/oauth/TokenResponse.h"

namespace platform::oauth {

class AuthState : public archive::Codable, public std::enable_shared_from_this<AuthState> {
 public:
  static constexpr const char* kArchiveClassName = "platform.oauth.AuthState";
  // Refresh when the access token expires within this many seconds.
  static constexpr double kDefaultTokenRefreshMargin = 60;

  // (access token, ID token, error): the tokens on success, the error otherwise.
  using FreshTokensAction =
      std::function<void(std::optional<std::string> accessToken, std::optional<std::string> idToken, ErrorRef error)>;

  [[nodiscard]] static std::shared_ptr<AuthState> create(AuthorizationResponseRef authorizationResponse,
                                                         TokenResponseRef tokenResponse = nullptr);

  [[nodiscard]] AuthorizationResponseRef lastAuthorizationResponse() const;
  [[nodiscard]] TokenResponseRef lastTokenResponse() const;
  [[nodiscard]] std::optional<std::string> refreshToken() const;
  [[nodiscard]] std::optional<std::string> scope() const;
  // No authorization error, and an access, ID or refresh token at hand.
  [[nodiscard]] bool isAuthorized() const;
  [[nodiscard]] ErrorRef authorizationError() const;
  // The latest access token and its expiry (token response first, then the
  // authorization response).
  [[nodiscard]] std::optional<std::string> accessToken() const;
  [[nodiscard]] std::optional<Date> accessTokenExpirationDate() const;

  // Marks the access token for refresh: the next action refreshes first.
  void setNeedsTokenRefresh();
  [[nodiscard]] bool needsTokenRefresh() const;
  void setTokenRefreshMargin(double seconds);
  // The sender of refresh requests; null: HTTPSender::defaultSender().
  void setHTTPSender(std::shared_ptr<HTTPSender> sender);

  // Calls `action` once, asynchronously on `queue` (the main queue unless
  // given), with fresh tokens or the error that kept it from getting them
  // (an ended authorization's error, without asking the token endpoint).
  void performActionWithFreshTokens(FreshTokensAction action,
                                    std::shared_ptr<DispatchQueue> queue = DispatchQueue::main(),
                                    Parameters additionalRefreshParameters = {});

  // The refresh request for the current refresh token (none without one).
  [[nodiscard]] TokenRequestRef tokenRefreshRequest(Parameters additionalParameters = {}) const;

  // Takes a new token response (a refresh's answer keeps the old refresh
  // token when the new one has none), or an error (OAuth token errors end
  // the authorization).
  void updateWithTokenResponse(TokenResponseRef response, ErrorRef error);
  void updateWithAuthorizationResponse(AuthorizationResponseRef response, ErrorRef error);
  // An OAuth error ends the authorization; other errors are ignored.
  void updateWithAuthorizationError(ErrorRef error);
  // Ends the authorization with `error`, whatever its domain; null: nothing.
  void endAuthorization(ErrorRef error);

  // Archive keys: "lastAuthorizationResponse", "lastTokenResponse",
  // "refreshToken", "scope", "needsTokenRefresh", "authorizationError".
  [[nodiscard]] std::string archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  [[nodiscard]] static std::shared_ptr<archive::Codable> decodeWithCoder(archive::KeyedUnarchiver& coder);
  // Registers the classes and answers kArchiveClassName, for readers that
  // decode a state out of an archive of their own.
  [[nodiscard]] static std::string archiveClass();

  struct Token {};
  AuthState(Token, AuthorizationResponseRef authorizationResponse);

 private:
  struct Waiter {
    FreshTokensAction action;
    std::shared_ptr<DispatchQueue> queue;
  };
  [[nodiscard]] bool isTokenFreshLocked() const;
  [[nodiscard]] TokenRequestRef refreshRequestLocked(const Parameters& additionalParameters) const;
  void updateWithTokenResponseLocked(const TokenResponseRef& response, const ErrorRef& error);
  void finishRefresh(TokenResponseRef response, ErrorRef error);

  mutable std::mutex mutex_;
  AuthorizationResponseRef lastAuthorizationResponse_;
  TokenResponseRef lastTokenResponse_;
  std::optional<std::string> refreshToken_;
  std::optional<std::string> scope_;
  ErrorRef authorizationError_;
  bool needsTokenRefresh_ = false;
  double refreshMargin_ = kDefaultTokenRefreshMargin;
  std::shared_ptr<HTTPSender> sender_;
  bool refreshing_ = false;
  std::vector<Waiter> waiters_;
};

using AuthStateRef = std::shared_ptr<AuthState>;

}  // namespace platform::oauth
