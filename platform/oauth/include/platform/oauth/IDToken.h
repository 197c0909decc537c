#pragma once
// Reading an OpenID Connect ID token's claims. The token's signature is NOT
// verified: the claims are only as trustworthy as the channel the token came
// through (here the token endpoint over TLS), so they serve to show who is
// signed in, never to make security decisions.

#include <string_view>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::oauth {

// The JSON object of the token's payload (the second "."-separated segment,
// base64url with or without padding). General kIDTokenParsingError when
// there are fewer than two segments, the segment does not decode, or it is not
// a JSON object.
[[nodiscard]] Result<DictionaryRef> decodeIDTokenClaimsNoVerification(std::string_view idToken);

}  // namespace platform::oauth
