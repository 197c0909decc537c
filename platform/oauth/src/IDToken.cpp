/*
 * Reads the claims out of an ID token by decoding the part between its first two dots as base64url
 * JSON. The signature is not checked and the first part is not looked at, so the result says what
 * the token claims, not that it is genuine.
 */
#include "platform/oauth/IDToken.h"

#include "platform/foundation/base64.h"
#include "platform/json/JSONReader.h"
#include "platform/oauth/OAuthErrors.h"

namespace platform::oauth {

Result<DictionaryRef> decodeIDTokenClaimsNoVerification(std::string_view idToken) {
  const std::size_t first = idToken.find('.');
  if (first == std::string_view::npos) {
    return errorWithCode(GeneralCode::kIDTokenParsingError, nullptr, "The ID token has no payload.");
  }
  const std::size_t second = idToken.find('.', first + 1);
  // For "aaa.bbb.ccc" the dots are at 3 and 7, so this takes 3 characters from position 4, "bbb".
  // With a single dot the payload runs to the end of the token.
  const std::string_view payload =
      idToken.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  const auto bytes = base64URLDecode(payload);
  if (!bytes) return errorWithCode(GeneralCode::kIDTokenParsingError, nullptr, "The ID token payload is not base64url.");
  auto claims = json::parse(*bytes);
  if (!claims.ok()) {
    return errorWithCode(GeneralCode::kIDTokenParsingError, claims.error(), "The ID token payload is not JSON.");
  }
  // Valid JSON may still be an array or a number, which has no claims to return.
  if (!claims->isDictionary()) {
    return errorWithCode(GeneralCode::kIDTokenParsingError, nullptr, "The ID token payload is not a JSON object.");
  }
  return claims->dictionaryRef();
}

}  // namespace platform::oauth
