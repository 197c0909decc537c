#pragma once
// The keychain text of older releases: one line of form-encoded pairs
// (access_token, email, isVerified, refresh_token, scope, serviceProvider,
// userID; keys sorted without regard to case, absent values left out) in one
// keychain item (PKFKeychain). Turns an authorization into that text and
// back, and loads, saves and removes such items.
//
// Keys and values are percent-encoded: every byte outside ASCII letters,
// digits and "-", "." , "_", "~" becomes "%XX" (so a space is "%20", never
// "+"). Reading decodes "%XX" and leaves "+" as it is; a pair whose escapes
// do not decode to UTF-8 is skipped.
//
// Class operations only; synchronous; nothing logs or raises. The text holds
// tokens: it is never logged.

#include <map>
#include <optional>
#include <string>

#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"
#include "platform/foundation/url.h"

inline constexpr const char* kOOBString = "urn:ietf:wg:oauth:2.0:oob";
inline constexpr const char* kPKFOAuth2ServiceProviderQuandor = "Quandor";

class PKFOAuth2KeychainCompatibility {
 public:
  using StringDictionary = std::map<std::string, std::string>;

  PKFOAuth2KeychainCompatibility() = delete;

  [[nodiscard]] static std::string persistenceResponseStringForAuthorization(
      const PKFVantryFetcherAuthorization& authorization);
  // An authorization from the text: its tokens become the state's last
  // token response (the access token marked for refresh, so the first
  // request signed obtains a new one), against `tokenURL`. The service
  // provider is the one stored in the text; the argument is not used.
  [[nodiscard]] static PKFVantryFetcherAuthorization::Ref authorizeFromPersistenceString(
      const std::string& persistenceString, const std::optional<std::string>& serviceProvider,
      const platform::URL& tokenURL, const std::string& redirectURI, const std::string& clientID,
      const std::optional<std::string>& clientSecret);
  // The item's text (the presence flag applies); none without it.
  [[nodiscard]] static PKFVantryFetcherAuthorization::Ref authorizeFromKeychainForName(
      const std::string& keychainItemName, const std::optional<std::string>& serviceProvider,
      const platform::URL& tokenURL, const std::string& redirectURI, const std::string& clientID,
      const std::optional<std::string>& clientSecret);
  // The above with service provider "Quandor", quandorTokenURL() and the
  // native client redirect URI.
  [[nodiscard]] static PKFVantryFetcherAuthorization::Ref authForQuandorFromKeychainForName(
      const std::string& keychainItemName, const std::string& clientID, const std::optional<std::string>& clientSecret);
  // Removes any item of that name first, so this save replaces it.
  [[nodiscard]] static bool saveAuthToKeychainForName(const std::string& keychainItemName,
                                                      const PKFVantryFetcherAuthorization& authorization);
  [[nodiscard]] static bool removeAuthFromKeychainForName(const std::string& keychainItemName);

  [[nodiscard]] static std::string encodedQueryParametersForDictionary(const StringDictionary& dictionary);
  [[nodiscard]] static std::string encodedOAuthValueForString(const std::string& text);
  // Pairs split at "&", key and value at the first "="; a later key wins.
  [[nodiscard]] static std::optional<StringDictionary> dictionaryWithResponseString(
      const std::optional<std::string>& responseString);
  // None when an escape does not decode to UTF-8.
  [[nodiscard]] static std::optional<std::string> unencodedOAuthParameterForString(
      const std::optional<std::string>& text);

  // The identity provider's endpoints (settings, PKFIdentityProviderHosts).
  [[nodiscard]] static platform::URL quandorAuthorizationURL();
  [[nodiscard]] static platform::URL quandorTokenURL();
  [[nodiscard]] static platform::URL quandorRevocationURL();
  [[nodiscard]] static platform::URL quandorUserInfoURL();
  [[nodiscard]] static std::string nativeClientRedirectURI() { return kOOBString; }
};
