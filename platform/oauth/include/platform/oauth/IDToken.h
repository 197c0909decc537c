#pragma once
// Reading an OpenID Connect ID token's claims, and checking them against the
// authorization request they answer. The token's signature is NOT verified:
// the claims are only as trustworthy as the channel the token came through
// (here the token endpoint over TLS).

#include <string_view>

#include "platform/oauth/AuthorizationRequest.h"
#include "platform/result.h"
#include "platform/value.h"

namespace platform::oauth {

// The JSON object of the token's payload (the second "."-separated segment,
// base64url with or without padding). General kIDTokenParsingError when
// there are fewer than two segments, the segment does not decode, or it is not
// a JSON object.
[[nodiscard]] Result<DictionaryRef> decodeIDTokenClaimsNoVerification(std::string_view idToken);

// The issuer an ID token of `configuration`'s provider names: the origin of
// its authorization endpoint ("https://accounts.example.com", a port only
// when it is not the scheme's default).
[[nodiscard]] std::string expectedIssuer(const ServiceConfiguration& configuration);

// OpenID Connect Core 1.0 §3.1.3.7, the steps that tie a token to the request:
//   2. "iss" is the expected issuer, with or without its "https://" (some
//      providers write the bare host);
//   3. "aud" (a text or an array of texts) holds the request's client ID;
//  11. when the request sent a nonce, "nonce" is that nonce.
// Null when they hold; otherwise general kIDTokenFailedValidationError whose
// description names the claim (never its value, which may identify the user).
[[nodiscard]] ErrorRef checkIDTokenClaims(const Dictionary& claims, const AuthorizationRequest& request);

// The ID token a code exchange answered, decoded and checked as above. A
// request whose scope holds "openid" must be answered with an ID token
// (§3.1.3.3): without one, kIDTokenFailedValidationError. Without "openid"
// and without a token there is nothing to check (null).
[[nodiscard]] ErrorRef checkIDToken(const std::optional<std::string>& idToken, const AuthorizationRequest& request);

}  // namespace platform::oauth
