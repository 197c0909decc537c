#pragma once
// The device-code endpoint's answer, read apart from the flow that sent the
// request, so it can be driven without a sender (the fuzz target does). Any
// thread.
#include <utility>

#include "fetcher_authorization/PKFTVAuthorizationRequest.h"
#include "fetcher_authorization/PKFTVAuthorizationResponse.h"
#include "platform/oauth/HTTPSender.h"

// The answer to `request` as a response, or the error the flow hands to its
// initialization callback:
//   transport failure                       general kNetworkError, the failure underneath
//   400 whose JSON object has "error"       kOAuthTokenErrorDomain, the HTTP error underneath
//   other non-200 status                    general kServerError, the HTTP error underneath
//   200, body not JSON                      general kJSONDeserializationError
//   200, no object or no text device code   general kTokenResponseConstructionError
[[nodiscard]] std::pair<PKFTVAuthorizationResponse::Ref, platform::ErrorRef> PKFTVDeviceCodeAnswer(
    const PKFTVAuthorizationRequest::Ref& request, const platform::Result<platform::oauth::HTTPResponse>& answer);
