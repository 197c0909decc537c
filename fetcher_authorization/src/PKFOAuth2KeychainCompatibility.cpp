/*
 * Stores an authorization as one line of percent-encoded key=value pairs in a keychain password
 * and rebuilds it from that line. Saving gathers the tokens and user fields into a dictionary,
 * encodes it and hands it to PKFKeychain. Loading runs the other way: the text is split into a
 * dictionary, which feeds an authorization response and a token response, and these form a new
 * OAuth state. The key names written on one side must match those looked up on the other. No state
 * is kept here, and the endpoint URLs are built from the current hosts on each call.
 */
#include "fetcher_authorization/PKFOAuth2KeychainCompatibility.h"

#include <algorithm>
#include <vector>

#include "fetcher_authorization/PKFIdentityProviderHosts.h"
#include "fetcher_authorization/PKFKeychain.h"
#include "platform/foundation/percent_encoding.h"
#include "platform/oauth/AuthorizationRequest.h"
#include "platform/oauth/AuthorizationResponse.h"
#include "platform/oauth/TokenRequest.h"
#include "platform/oauth/TokenResponse.h"
#include "platform/url_session/HTTPHeaderFields.h"

namespace {

using StringDictionary = PKFOAuth2KeychainCompatibility::StringDictionary;

// The casts to unsigned char matter: std::tolower is undefined for a negative char, which bytes
// above 127 can be.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// An absent value leaves its key out, while an empty one is still written as "key=". Lookup after
// loading can therefore tell the two apart.
void putIfPresent(StringDictionary& dictionary, const char* key, const std::optional<std::string>& value) {
  if (value) dictionary[key] = *value;
}

std::optional<std::string> lookup(const StringDictionary& dictionary, const char* key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The dereference holds because httpsURLString has already parsed the same text and throws
// std::invalid_argument when that fails.
platform::URL endpoint(const std::string& host, const char* path) {
  return *platform::URL::parse(PKFIdentityProviderHosts::httpsURLString(host, path));
}

}  // namespace

// The access token needs a token response, but the refresh token and scope are asked of the state
// itself. No expiry time is written, which is why loading marks the token for refresh.
std::string PKFOAuth2KeychainCompatibility::persistenceResponseStringForAuthorization(
    const PKFVantryFetcherAuthorization& authorization) {
  const auto& state = *authorization.authState();
  StringDictionary values;
  if (auto tokenResponse = state.lastTokenResponse()) putIfPresent(values, "access_token", tokenResponse->accessToken());
  putIfPresent(values, "refresh_token", state.refreshToken());
  putIfPresent(values, "scope", state.scope());
  putIfPresent(values, "serviceProvider", authorization.serviceProvider());
  putIfPresent(values, "userID", authorization.userID());
  putIfPresent(values, "email", authorization.userEmail());
  putIfPresent(values, "isVerified", authorization.userEmailIsVerified());
  return encodedQueryParametersForDictionary(values);
}

// Sorting makes the text independent of letter case in the key order, for example access_token,
// email, isVerified, refresh_token. Keys that differ only in case keep the dictionary's order
// because the sort is stable. An empty dictionary gives an empty string.
std::string PKFOAuth2KeychainCompatibility::encodedQueryParametersForDictionary(const StringDictionary& dictionary) {
  std::vector<std::string> keys;
  keys.reserve(dictionary.size());
  for (const auto& entry : dictionary) keys.push_back(entry.first);
  std::stable_sort(keys.begin(), keys.end(), lessIgnoringCase);
  std::string text;
  for (const auto& key : keys) {
    if (!text.empty()) text += '&';
    text += encodedOAuthValueForString(key) + "=" + encodedOAuthValueForString(dictionary.at(key));
  }
  return text;
}

// Encoding everything outside the unreserved set keeps separators inside a value from splitting it
// on loading: "a&b=c" becomes "a%26b%3Dc".
std::string PKFOAuth2KeychainCompatibility::encodedOAuthValueForString(const std::string& text) {
  return platform::percentEncode(text, platform::CharacterSet::Unreserved);
}

// None stays none and empty text stays empty, so a pair without a value is kept by the parser
// rather than skipped.
std::optional<std::string> PKFOAuth2KeychainCompatibility::unencodedOAuthParameterForString(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (text->empty()) return std::string();
  return platform::percentDecode(*text);
}

// Splits at each "&", then at the first "=" of the piece, so further "=" signs stay in the value.
// For "a=1&b=x=y&c" the result is a: "1", b: "x=y" and c: "". A repeated key keeps its last value.
// None comes back only for a missing string.
std::optional<StringDictionary> PKFOAuth2KeychainCompatibility::dictionaryWithResponseString(
    const std::optional<std::string>& responseString) {
  if (!responseString) return std::nullopt;
  StringDictionary dictionary;
  std::string_view rest = *responseString;
  while (true) {
    const auto ampersand = rest.find('&');
    const std::string_view piece = rest.substr(0, ampersand);
    const auto equals = piece.find('=');
    auto key = unencodedOAuthParameterForString(std::string(piece.substr(0, equals)));
    auto value = unencodedOAuthParameterForString(
        equals == std::string_view::npos ? std::string() : std::string(piece.substr(equals + 1)));
    if (key && value) dictionary[*key] = *value;  // a pair that does not decode is skipped
    // Without a further "&" the piece just handled was the last one. Leaving here also keeps npos
    // + 1, which wraps to zero, from restarting the loop on the same text forever.
    if (ampersand == std::string_view::npos) break;
    rest.remove_prefix(ampersand + 1);
  }
  return dictionary;
}

// The provider argument is unnamed and has no effect: the provider comes from the stored text, as
// do the user ID, e-mail and verified text.
PKFVantryFetcherAuthorization::Ref PKFOAuth2KeychainCompatibility::authorizeFromPersistenceString(
    const std::string& persistenceString, const std::optional<std::string>&, const platform::URL& tokenURL,
    const std::string& redirectURI, const std::string& clientID, const std::optional<std::string>& clientSecret) {
  using namespace platform::oauth;
  const StringDictionary values = dictionaryWithResponseString(persistenceString).value_or(StringDictionary{});
  platform::Dictionary parameters;
  Parameters additionalParameters;
  for (const auto& [key, value] : values) {
    parameters[key] = platform::Value(value);
    additionalParameters[key] = value;
  }
  const auto redirectURL = platform::URL::parse(redirectURI);
  // The token URL fills both endpoint places, since the stored text holds no authorization
  // endpoint.
  const auto configuration = ServiceConfiguration::create(tokenURL, tokenURL);

  AuthorizationRequest::Fields authorizationFields;
  authorizationFields.configuration = configuration;
  authorizationFields.clientID = clientID;
  authorizationFields.clientSecret = clientSecret;
  authorizationFields.scope = lookup(values, "scope");
  authorizationFields.redirectURL = redirectURL;
  authorizationFields.responseType = kResponseTypeCode;
  // Both responses receive the same full set of stored pairs, so each can pick out the fields it
  // knows.
  const auto authorizationResponse =
      AuthorizationResponse::create(AuthorizationRequest::create(std::move(authorizationFields)), parameters);

  TokenRequest::Fields tokenFields;
  tokenFields.configuration = configuration;
  tokenFields.grantType = "token";
  tokenFields.redirectURL = redirectURL;
  tokenFields.clientID = clientID;
  tokenFields.clientSecret = clientSecret;
  tokenFields.scope = lookup(values, "scope");
  tokenFields.refreshToken = lookup(values, "refresh_token");
  tokenFields.additionalParameters = std::move(additionalParameters);
  const auto tokenResponse = TokenResponse::create(TokenRequest::create(std::move(tokenFields)), parameters);

  auto state = AuthState::create(authorizationResponse, tokenResponse);
  // The stored access token may have expired and the text does not say when, so the state is told
  // to refresh before the authorization takes it over.
  state->setNeedsTokenRefresh();
  return PKFVantryFetcherAuthorization::initWithAuthState(std::move(state), lookup(values, "serviceProvider"),
                                                          lookup(values, "userID"), lookup(values, "email"),
                                                          lookup(values, "isVerified"));
}

// Null when PKFKeychain yields no text: the presence flag is not set, the item is missing or
// empty, or its bytes are not UTF-8.
PKFVantryFetcherAuthorization::Ref PKFOAuth2KeychainCompatibility::authorizeFromKeychainForName(
    const std::string& keychainItemName, const std::optional<std::string>& serviceProvider,
    const platform::URL& tokenURL, const std::string& redirectURI, const std::string& clientID,
    const std::optional<std::string>& clientSecret) {
  const auto text = PKFKeychain::passwordFromKeychainForName(keychainItemName);
  if (!text) return nullptr;
  return authorizeFromPersistenceString(*text, serviceProvider, tokenURL, redirectURI, clientID, clientSecret);
}

// The token URL is built before the keychain is read, so a host that is not https throws even when
// no item exists.
PKFVantryFetcherAuthorization::Ref PKFOAuth2KeychainCompatibility::authForQuandorFromKeychainForName(
    const std::string& keychainItemName, const std::string& clientID, const std::optional<std::string>& clientSecret) {
  return authorizeFromKeychainForName(keychainItemName, kPKFOAuth2ServiceProviderQuandor, quandorTokenURL(),
                                      nativeClientRedirectURI(), clientID, clientSecret);
}

bool PKFOAuth2KeychainCompatibility::saveAuthToKeychainForName(const std::string& keychainItemName,
                                                               const PKFVantryFetcherAuthorization& authorization) {
  (void)removeAuthFromKeychainForName(keychainItemName);
  // The answer depends on this save alone. The removal before it may fail without stopping it,
  // because PKFKeychain also replaces a duplicate item.
  return PKFKeychain::savePasswordToKeychainForName(keychainItemName,
                                                    persistenceResponseStringForAuthorization(authorization));
}

// Also true when there was no item to remove.
bool PKFOAuth2KeychainCompatibility::removeAuthFromKeychainForName(const std::string& keychainItemName) {
  return PKFKeychain::removePasswordFromKeychainForName(keychainItemName);
}

platform::URL PKFOAuth2KeychainCompatibility::quandorAuthorizationURL() {
  return endpoint(PKFIdentityProviderHosts::accountsHost(), "/o/oauth2/v2/auth");
}
platform::URL PKFOAuth2KeychainCompatibility::quandorTokenURL() {
  return endpoint(PKFIdentityProviderHosts::apiHost(), "/oauth2/v4/token");
}
platform::URL PKFOAuth2KeychainCompatibility::quandorRevocationURL() {
  return endpoint(PKFIdentityProviderHosts::accountsHost(), "/o/oauth2/revoke");
}
platform::URL PKFOAuth2KeychainCompatibility::quandorUserInfoURL() {
  return endpoint(PKFIdentityProviderHosts::apiHost(), "/oauth2/v3/userinfo");
}
