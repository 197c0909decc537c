/*
 * Decides whether an ID token answers a given sign-in request. checkIDToken is the entry: it
 * settles whether a token must be present, decodes the payload without verifying the signature,
 * and has checkIDTokenClaims compare issuer, audience and nonce. A null error means the token was
 * accepted or was not required.
 */
#include "platform/oauth/IDToken.h"

#include <algorithm>

#include "platform/foundation/base64.h"
#include "platform/json/JSONReader.h"
#include "platform/oauth/OAuthErrors.h"

namespace platform::oauth {
namespace {

ErrorRef invalid(std::string description) {
  return errorWithCode(GeneralCode::kIDTokenFailedValidationError, nullptr, std::move(description));
}

// Compares whole words, so a longer scope that merely contains kScopeOpenID does not count.
bool asksForOpenID(const AuthorizationRequest& request) {
  const std::string_view scope = request.scope() ? std::string_view(*request.scope()) : std::string_view();
  for (std::size_t start = 0; start < scope.size();) {
    // The last word has no blank after it, and min turns npos into the length. For "a bc" the
    // words end at 1 and 4; start then becomes 5 and the loop stops.
    const std::size_t end = std::min(scope.find(' ', start), scope.size());
    if (scope.substr(start, end - start) == kScopeOpenID) return true;
    start = end + 1;
  }
  return false;
}

// The audience may be one string or a list (RFC 7519), and the client need only be among the
// entries. Entries that are not text are skipped.
bool audienceHolds(const Value& audience, const std::string& clientID) {
  if (audience.isString()) return audience.string() == clientID;
  const ArrayRef list = audience.arrayRef();
  return list && std::any_of(list->begin(), list->end(),
                             [&](const Value& entry) { return entry.isString() && entry.string() == clientID; });
}

}  // namespace

Result<DictionaryRef> decodeIDTokenClaimsNoVerification(std::string_view idToken) {
  const std::size_t first = idToken.find('.');
  if (first == std::string_view::npos) {
    return errorWithCode(GeneralCode::kIDTokenParsingError, nullptr, "The ID token has no payload.");
  }
  // For "aa.bbb.c" the dots are at 2 and 6, so the payload is the 3 characters from index 3.
  // Without a second dot it runs to the end.
  const std::size_t second = idToken.find('.', first + 1);
  const std::string_view payload =
      idToken.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  const auto bytes = base64URLDecode(payload);
  if (!bytes) return errorWithCode(GeneralCode::kIDTokenParsingError, nullptr, "The ID token payload is not base64url.");
  auto claims = json::parse(*bytes);
  if (!claims.ok()) {
    return errorWithCode(GeneralCode::kIDTokenParsingError, claims.error(), "The ID token payload is not JSON.");
  }
  if (!claims->isDictionary()) {
    return errorWithCode(GeneralCode::kIDTokenParsingError, nullptr, "The ID token payload is not a JSON object.");
  }
  return claims->dictionaryRef();
}

// Builds the issuer from the authorization endpoint's scheme, host and port; its path is left out.
std::string expectedIssuer(const ServiceConfiguration& configuration) {
  const URL& endpoint = configuration.authorizationEndpoint();
  const std::string& host = endpoint.host();
  // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
  // port: host ::1 with port 8443 gives [::1]:8443 after the scheme.
  std::string origin = endpoint.scheme() + "://" + (host.find(':') == std::string::npos ? host : "[" + host + "]");
  const std::optional<int> port = endpoint.port();
  const int defaultPort = endpoint.scheme() == "https" ? 443 : endpoint.scheme() == "http" ? 80 : -1;
  // The scheme's default port is dropped, so an endpoint that spells out 443 under https yields
  // the same issuer as one that does not.
  if (port && *port != defaultPort) origin += ":" + std::to_string(*port);
  return origin;
}

ErrorRef checkIDTokenClaims(const Dictionary& claims, const AuthorizationRequest& request) {
  const auto claim = [&](std::string_view name) {
    const auto it = claims.find(name);
    // A missing claim becomes a null value, which then fails the type checks below like a claim of
    // the wrong type.
    return it == claims.end() ? Value() : it->second;
  };
  // Step 2: the issuer.
  const std::string issuer = expectedIssuer(*request.configuration());
  static constexpr std::string_view kHTTPS = "https://";
  const Value iss = claim("iss");
  // An https issuer may also appear without its scheme: the first 8 characters are cut and the
  // rest compared. An issuer with another scheme must match in full.
  const bool bareHostAllowed = std::string_view(issuer).starts_with(kHTTPS);
  if (!iss.isString() ||
      (iss.string() != issuer && !(bareHostAllowed && iss.string() == issuer.substr(kHTTPS.size())))) {
    return invalid("The ID token was not issued by the identity provider the sign-in went to (iss).");
  }
  // Step 3: the audience.
  if (!audienceHolds(claim("aud"), request.clientID())) {
    return invalid("The ID token was not issued for this client (aud).");
  }
  // Step 11: the nonce, which ties the token to this very request.
  if (request.nonce()) {
    const Value nonce = claim("nonce");
    if (!nonce.isString() || nonce.string() != *request.nonce()) {
      return invalid("The ID token does not answer this sign-in request (nonce).");
    }
  }
  return nullptr;
}

ErrorRef checkIDToken(const std::optional<std::string>& idToken, const AuthorizationRequest& request) {
  // A missing token is an error only if the request asked for one; a token that did come is
  // checked either way.
  if (!idToken) {
    return asksForOpenID(request) ? invalid("The token response holds no ID token, though the sign-in asked for one.")
                                  : nullptr;
  }
  auto claims = decodeIDTokenClaimsNoVerification(*idToken);
  if (!claims.ok()) return claims.error();
  return checkIDTokenClaims(**claims, request);
}

}  // namespace platform::oauth
