#include "PKFTVDeviceCodeAnswer.h"

#include "platform/json/JSONReader.h"
#include "platform/oauth/OAuthErrors.h"

namespace oauth = platform::oauth;
using platform::ErrorRef;

std::pair<PKFTVAuthorizationResponse::Ref, ErrorRef> PKFTVDeviceCodeAnswer(
    const PKFTVAuthorizationRequest::Ref& request, const platform::Result<oauth::HTTPResponse>& answer) {
  if (!answer.ok()) {
    return {nullptr, oauth::errorWithCode(oauth::GeneralCode::kNetworkError, answer.error(), "Network error")};
  }
  const oauth::HTTPResponse& response = answer.value();
  if (response.statusCode != 200) {
    ErrorRef http = oauth::HTTPErrorWithHTTPResponse(response, response.body);
    if (response.statusCode == 400) {
      auto parsed = platform::json::parse(response.body);
      if (parsed.ok()) {
        if (auto body = parsed.value().dictionaryRef(); body && body->count("error") > 0) {
          return {nullptr, oauth::OAuthErrorWithDomain(oauth::kOAuthTokenErrorDomain, *body, http)};
        }
      }
    }
    return {nullptr, oauth::errorWithCode(oauth::GeneralCode::kServerError, http, "Device-code request failed")};
  }
  auto parsed = platform::json::parse(response.body);
  if (!parsed.ok()) {
    return {nullptr, oauth::errorWithCode(oauth::GeneralCode::kJSONDeserializationError, parsed.error(),
                                          "The device-code answer is not JSON")};
  }
  auto body = parsed.value().dictionaryRef();
  auto deviceResponse = body ? PKFTVAuthorizationResponse::initWithRequest(request, *body) : nullptr;
  // Without a device code there is nothing to poll with.
  if (!deviceResponse || !deviceResponse->deviceCode()) {
    return {nullptr, oauth::errorWithCode(oauth::GeneralCode::kTokenResponseConstructionError, nullptr,
                                          "The device-code answer holds no device code")};
  }
  return {deviceResponse, nullptr};
}
