#pragma once
// Signs HTTP requests for the signed-in user: holds the user's OAuth state,
// asks it for a fresh access token for every request to sign, and sets the
// header "Authorization: Bearer <token>". Carries the user's identity as the
// ID token states it, and is stored as a keyed archive in the keychain item
// of the Keychain operations below.
//
// Which requests get a token: https URLs, file URLs and requests without a
// URL. With shouldAuthorizeAllRequests() other schemes are signed too, except
// plain http to anything but a loopback host: a bearer token never travels in
// clear text over a network.
//
// Pending authorizations: each authorize call queues one entry (the request
// is kept by identity) and makes its own fresh-token call, outside the lock.
// The first answer settles every entry queued at that moment, in order, and
// empties the queue. stopAuthorizationForRequest() withdraws the entry of
// that very request object; withdrawn entries are never called back.
//
// Threads: any thread may authorize, stop or ask. The OAuth state answers on
// the main queue; each callback is dispatched asynchronously to the callback
// queue of fetcherService() (the main queue when there is none), never run
// under the lock. Lock order: pending-list lock, then the fetcher service's.
//
// Tokens are secrets: nothing here logs or describes them.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetcher_authorization/PKFVantryFetcherAuthorizationArgs.h"
#include "platform/dispatch/RecursiveLock.h"
#include "platform/oauth/AuthState.h"
#include "platform/oauth/ServiceConfiguration.h"
#include "platform/result.h"
#include "session_fetcher/PKFFetcherAuthorizationProtocol.h"

namespace platform::archive {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace platform::archive

// Error domain and code of a request that cannot be authorized.
inline constexpr const char* PKFVantryFetcherAuthorizationErrorDomain = "kPKFVantryFetcherAuthorizationErrorDomain";
inline constexpr const char* PKFVantryFetcherAuthorizationErrorRequestKey = "request";
inline constexpr std::int64_t PKFVantryFetcherAuthorizationErrorUnauthorizableRequest = -1004;

// Archive keys, in the order written.
inline constexpr const char* kAuthStateKey = "authState";
inline constexpr const char* kServiceProviderKey = "serviceProvider";
inline constexpr const char* kUserIDKey = "userID";
inline constexpr const char* kUserEmailKey = "userEmail";
inline constexpr const char* kUserEmailIsVerifiedKey = "userEmailIsVerified";

class PKFVantryFetcherAuthorization final : public PKFFetcherAuthorizationProtocol,
                                            public std::enable_shared_from_this<PKFVantryFetcherAuthorization> {
 public:
  using Ref = std::shared_ptr<PKFVantryFetcherAuthorization>;
  static constexpr const char* kArchiveClassName = "PKFVantryFetcherAuthorization";

  // Refused: raises PKFUnavailableInitializerException ("init", "initWithAuthState:").
  [[noreturn]] static void init();
  [[nodiscard]] static Ref initWithAuthState(platform::oauth::AuthStateRef authState);
  // The designated initializer; `authState` must be set (else
  // std::invalid_argument). The claims of the state's latest ID token
  // (token response first, then authorization response), when readable,
  // replace the user ID, e-mail and e-mail-verified text given here.
  [[nodiscard]] static Ref initWithAuthState(platform::oauth::AuthStateRef authState,
                                             std::optional<std::string> serviceProvider,
                                             std::optional<std::string> userID, std::optional<std::string> userEmail,
                                             std::optional<std::string> userEmailIsVerified);

  // The identity provider's authorization and token endpoints (settings,
  // PKFIdentityProviderHosts).
  [[nodiscard]] static platform::oauth::ServiceConfigurationRef configurationForQuandor();
  // The payload of an ID token as a dictionary; the signature is NOT checked.
  // None when the token has fewer than two pieces, its payload is not
  // base64 (url-safe, padding optional) or not a JSON object.
  [[nodiscard]] static std::optional<platform::Dictionary> extractIDTokenClaimsNoVerification(
      std::string_view idToken);

  // ---- Fields
  [[nodiscard]] const platform::oauth::AuthStateRef& authState() const { return authState_; }
  [[nodiscard]] const std::optional<std::string>& serviceProvider() const { return serviceProvider_; }
  [[nodiscard]] const std::optional<std::string>& userID() const { return userID_; }
  // "1" or "0".
  [[nodiscard]] const std::optional<std::string>& userEmailIsVerified() const { return userEmailIsVerified_; }

  // ---- PKFFetcherAuthorizationProtocol
  // Checks the delegate's operation (three "@" arguments; raises
  // PKFInternalInconsistencyException when it does not fit), then queues.
  void authorizeRequest(const std::shared_ptr<platform::URLRequest>& request,
                        const std::shared_ptr<platform::Object>& delegate, const std::string& didFinishSelector) override;
  void stopAuthorization() override;
  void stopAuthorizationForRequest(const std::shared_ptr<const platform::URLRequest>& request) override;
  [[nodiscard]] bool isAuthorizingRequest(const std::shared_ptr<const platform::URLRequest>& request) override;
  [[nodiscard]] bool isAuthorizedRequest(const platform::URLRequest& request) override;
  [[nodiscard]] std::optional<std::string> userEmail() override { return userEmail_; }
  [[nodiscard]] const std::optional<std::string>& userEmail() const { return userEmail_; }
  void authorizeRequest(const std::shared_ptr<platform::URLRequest>& request,
                        std::function<void(platform::ErrorRef)> completionHandler) override;
  // With a refresh token: marks the access token for refresh, answers true.
  [[nodiscard]] bool primeForRefresh() override;
  // False once the state's grant is refused (the identity provider refused
  // a refresh, or markRefusedByService()); only a new sign-in goes on.
  [[nodiscard]] bool canAuthorize() override;
  // The service refused even a freshly refreshed token (it still answered
  // 401): the sign-in no longer counts. The state records `error`, so
  // canAuthorize() answers false and every later request fails with it.
  void markRefusedByService(const platform::ErrorRef& error);
  [[nodiscard]] bool shouldAuthorizeAllRequests() override;
  void setShouldAuthorizeAllRequests(bool all) override;
  [[nodiscard]] std::shared_ptr<PKFSessionFetcherServiceProtocol> fetcherService() override;
  void setFetcherService(const std::shared_ptr<PKFSessionFetcherServiceProtocol>& service) override;
  [[nodiscard]] bool implementsOperation(std::string_view operationName) const override;

  // ---- Keyed archive (secure coding): the five keys above. Pending
  // authorizations, the flag and the fetcher service are not archived.
  [[nodiscard]] static bool supportsSecureCoding() { return true; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const;
  // Decodes the state only as the OAuth client's state class; none (and the
  // archive failed) without one.
  [[nodiscard]] static Ref initWithCoder(platform::archive::KeyedUnarchiver& coder);
  // Archives with this authorization as the root object.
  [[nodiscard]] platform::Result<platform::Bytes> archivedData() const;
  // None unless the bytes are a keyed archive whose root is an authorization.
  [[nodiscard]] static Ref unarchivedAuthorization(const platform::Bytes& bytes);
  // Registers the archive class (and the OAuth client's) and answers its name.
  [[nodiscard]] static std::string archiveClass();

  // ---- Keychain: the archive as the generic password of an item (PKFKeychain).
  // None when the presence flag is not set, there is no item, or its bytes
  // are no archive of an authorization.
  [[nodiscard]] static Ref authorizationFromKeychainForName(const std::string& keychainItemName);
  // Adds the item (never replaces one) and sets the flag; true when added.
  [[nodiscard]] static bool saveAuthorization(const PKFVantryFetcherAuthorization& authorization,
                                              const std::string& keychainItemName);
  [[nodiscard]] static bool removeAuthorizationFromKeychainForName(const std::string& keychainItemName);

  struct Token {};
  PKFVantryFetcherAuthorization(Token, platform::oauth::AuthStateRef authState,
                                std::optional<std::string> serviceProvider, std::optional<std::string> userID,
                                std::optional<std::string> userEmail, std::optional<std::string> userEmailIsVerified);

 private:
  using ArgsRef = std::shared_ptr<PKFVantryFetcherAuthorizationArgs>;

  void authorizeRequestArgs(const ArgsRef& args);
  // Settles every pending entry with the fresh-token answer (under the lock).
  void settlePendingAuthorizations(const std::optional<std::string>& accessToken, const platform::ErrorRef& error);
  bool authorizeRequestImmediateArgs(const ArgsRef& args, const std::optional<std::string>& accessToken,
                                     const platform::ErrorRef& error);
  void invokeCallbackArgs(const ArgsRef& args);
  [[nodiscard]] bool isAuthorizableRequest(const platform::URLRequest* request);
  [[nodiscard]] std::shared_ptr<platform::DispatchQueue> callbackQueue();

  const platform::oauth::AuthStateRef authState_;
  const std::optional<std::string> serviceProvider_;
  std::optional<std::string> userID_;              // set by the initializer only
  std::optional<std::string> userEmail_;           // set by the initializer only
  std::optional<std::string> userEmailIsVerified_; // set by the initializer only

  platform::RecursiveLock lock_;              // guards authorizationQueue_
  std::vector<ArgsRef> authorizationQueue_;

  mutable std::mutex propertiesMutex_;        // leaf lock of the two settable properties
  bool shouldAuthorizeAllRequests_ = false;
  std::weak_ptr<PKFSessionFetcherServiceProtocol> fetcherService_;
};
