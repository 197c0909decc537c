#pragma once
// Shared pieces of the authorization tests: OAuth states made in memory, ID
// tokens, a delegate that records its callbacks, and main-loop spinning.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/base64.h"
#include "platform/oauth/AuthState.h"
#include "platform/oauth/AuthorizationRequest.h"
#include "platform/oauth/AuthorizationResponse.h"
#include "platform/oauth/TokenRequest.h"
#include "platform/oauth/TokenResponse.h"
#include "session_fetcher/PKFSelectorTarget.h"

namespace auth_test {

inline bool spinUntil(const std::function<bool()>& done, double timeout = 60.0) {
  return platform::RunLoop::main().runUntil(done, timeout);
}

inline platform::URL url(const std::string& text) { return *platform::URL::parse(text); }

// An unsigned ID token carrying `claimsJSON` as its payload.
inline std::string idToken(const std::string& claimsJSON) {
  return "eyJhbGciOiJub25lIn0." + platform::base64URLEncode(platform::Bytes(claimsJSON.begin(), claimsJSON.end())) + ".sig";
}

struct StateSpec {
 public:
  std::optional<std::string> accessToken = "access-1";
  long long expiresIn = 3600;  // seconds from now; negative: already expired
  std::optional<std::string> refreshToken;
  std::optional<std::string> tokenIDToken;          // in the token response
  std::optional<std::string> authorizationIDToken;  // in the authorization response
  std::optional<std::string> scope = "email profile";
  std::string tokenEndpoint = "https://idp.test/oauth2/v4/token";
  std::string clientID = "client-1";

  StateSpec& withAccessToken(std::optional<std::string> v) { return set(accessToken, std::move(v)); }
  StateSpec& withExpiresIn(long long v) { return set(expiresIn, v); }
  StateSpec& withRefreshToken(std::optional<std::string> v) { return set(refreshToken, std::move(v)); }
  StateSpec& withTokenIDToken(std::optional<std::string> v) { return set(tokenIDToken, std::move(v)); }
  StateSpec& withAuthorizationIDToken(std::optional<std::string> v) { return set(authorizationIDToken, std::move(v)); }
  StateSpec& withScope(std::optional<std::string> v) { return set(scope, std::move(v)); }
  StateSpec& withTokenEndpoint(std::string v) { return set(tokenEndpoint, std::move(v)); }
  StateSpec& withClientID(std::string v) { return set(clientID, std::move(v)); }

 private:
  template <class T, class V>
  StateSpec& set(T& field, V&& value) {
    field = std::forward<V>(value);
    return *this;
  }
};

inline platform::oauth::AuthStateRef makeState(const StateSpec& spec) {
  using namespace platform::oauth;
  auto configuration = ServiceConfiguration::create(url("https://idp.test/o/oauth2/v2/auth"), url(spec.tokenEndpoint));
  auto request = AuthorizationRequest::create(configuration, spec.clientID, std::nullopt, {"email", "profile"},
                                              url("http://127.0.0.1:9/callback"), kResponseTypeCode);
  platform::Dictionary authorizationParameters{{"code", platform::Value("code-1")}};
  if (spec.authorizationIDToken) authorizationParameters["id_token"] = platform::Value(*spec.authorizationIDToken);
  auto authorizationResponse = AuthorizationResponse::create(request, authorizationParameters);
  platform::Dictionary tokenParameters{{"token_type", platform::Value("Bearer")},
                                       {"expires_in", platform::Value(spec.expiresIn)}};
  if (spec.accessToken) tokenParameters["access_token"] = platform::Value(*spec.accessToken);
  if (spec.refreshToken) tokenParameters["refresh_token"] = platform::Value(*spec.refreshToken);
  if (spec.tokenIDToken) tokenParameters["id_token"] = platform::Value(*spec.tokenIDToken);
  if (spec.scope) tokenParameters["scope"] = platform::Value(*spec.scope);
  auto tokenResponse = TokenResponse::create(authorizationResponse->tokenExchangeRequest(), tokenParameters);
  return AuthState::create(authorizationResponse, tokenResponse);
}

inline std::shared_ptr<platform::URLRequest> requestFor(const std::string& text) {
  return platform::URLRequest::create(platform::URL::parse(text));
}

// A fetcher-like delegate: answers "authorizer:request:finishedWithError:"
// and records every call with the queue it ran on.
class RecordingDelegate final : public platform::Object, public PKFSelectorTarget {
 public:
  struct Call {
    std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer;
    std::shared_ptr<platform::URLRequest> request;
    platform::ErrorRef error;
    std::shared_ptr<platform::DispatchQueue> queue;
  };

  std::string selectorTargetClassName() const override { return "RecordingDelegate"; }
  std::optional<std::vector<std::string>> argumentTypesForSelector(std::string_view selector) const override {
    if (selector == PKFFetcherAuthorizationProtocol::kFetcherFinishedSelector) {
      return std::vector<std::string>{"@", "@", "@"};
    }
    return std::nullopt;
  }
  void performSelector(std::string_view, const std::vector<platform::Value>& arguments) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{arguments[0].objectAs<PKFFetcherAuthorizationProtocol>(),
                          arguments[1].objectAs<platform::URLRequest>(),
                          std::dynamic_pointer_cast<const platform::Error>(arguments[2].object()),
                          platform::DispatchQueue::current()});
    count_ = calls_.size();
  }
  [[nodiscard]] std::size_t count() const { return count_; }
  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::atomic<std::size_t> count_{0};
};

inline const std::string kFinished = PKFFetcherAuthorizationProtocol::kFetcherFinishedSelector;

}  // namespace auth_test
