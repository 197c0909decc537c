// The token endpoint's refusal (RFC 6749 §5.2), as any answer other than
// 200 may come: from the provider, or from a proxy or captive portal on the
// way. Only a 400 or 401 whose body is a JSON object with a text "error" is
// an OAuth error (the kind that ends a sign-in on a refresh); it keeps the
// body and names its code. Everything else is a server error. Either way the
// HTTP status sits underneath and every description is UTF-8 text.
#include "FuzzSupport.h"
#include "HTTPAnswer.h"
#include "TokenEndpointError.h"
#include "platform/json/JSONReader.h"
#include "platform/oauth/OAuthErrors.h"

using namespace platform;
using namespace platform::oauth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = pk_fuzz::httpAnswer(pk_fuzz::text(data, size));
  if (!answer || answer->statusCode == 200) return 0;
  const ErrorRef error = tokenEndpointError(*answer);
  PK_FUZZ_CHECK(error != nullptr, "a refusal read as no error");

  const auto body = json::parse(answer->body);
  const bool oauthBody = body.ok() && body->isDictionary() && (*body)["error"].isString();
  if ((answer->statusCode == 400 || answer->statusCode == 401) && oauthBody) {
    const std::string text = (*body)["error"].string();
    PK_FUZZ_CHECK(error->domain() == kOAuthTokenErrorDomain, "an OAuth error body read as another error");
    PK_FUZZ_CHECK(oauthErrorCodeText(error) == text, "an OAuth error with another error text");
    PK_FUZZ_CHECK(error->code() == OAuthErrorCodeFromString(text), "an OAuth error with another code");
    PK_FUZZ_CHECK(error->userInfoValue(kOAuthErrorResponseKey) == *body, "an OAuth error that lost its body");
  } else {
    PK_FUZZ_CHECK(error->is(kGeneralErrorDomain, GeneralCode::kServerError),
                  "an answer that is no OAuth error body read as one (it would end the sign-in)");
    PK_FUZZ_CHECK(!oauthErrorCodeText(error), "a server error with an OAuth error text");
  }
  const ErrorRef http = error->underlyingError();
  PK_FUZZ_CHECK(http && http->is(kHTTPErrorDomain, answer->statusCode), "the HTTP status is not underneath");
  PK_FUZZ_CHECK(isValidUTF8(error->localizedDescription()) && isValidUTF8(http->localizedDescription()),
                "an error description that is no UTF-8 text");
  return 0;
}
