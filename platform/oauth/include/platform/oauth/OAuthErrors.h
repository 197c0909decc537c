#pragma once
// The OAuth client's error values.
//
// Domains:
//  - kGeneralErrorDomain: failures of the client itself (codes GeneralCode);
//  - kOAuthAuthorizationErrorDomain: an "error" answer of the authorization
//    endpoint (carried in the redirect);
//  - kOAuthTokenErrorDomain: an "error" answer of the token endpoint;
//  - kHTTPErrorDomain: an unexpected HTTP status (code = the status).
// An OAuth error's code comes from its "error" text (OAuthCode); the whole
// error body stays under kOAuthErrorResponseKey, so callers can read the text
// itself (oauthErrorCodeText), e.g. "authorization_pending".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/oauth/HTTPSender.h"
#include "platform/value.h"

namespace platform::oauth {

inline constexpr const char* kGeneralErrorDomain = "platform.oauth.general";
inline constexpr const char* kOAuthAuthorizationErrorDomain = "platform.oauth.oauth_authorization";
inline constexpr const char* kOAuthTokenErrorDomain = "platform.oauth.oauth_token";
inline constexpr const char* kHTTPErrorDomain = "platform.oauth.remote_http";

// Details key: the OAuth error body (a dictionary with "error" and maybe
// "error_description", "error_uri").
inline constexpr const char* kOAuthErrorResponseKey = "OAuthErrorResponse";

namespace GeneralCode {
inline constexpr std::int64_t kInvalidDiscoveryDocument = -2;
inline constexpr std::int64_t kUserCanceledAuthorizationFlow = -3;
inline constexpr std::int64_t kProgramCanceledAuthorizationFlow = -4;
inline constexpr std::int64_t kNetworkError = -5;
inline constexpr std::int64_t kServerError = -6;
inline constexpr std::int64_t kJSONDeserializationError = -7;
inline constexpr std::int64_t kTokenResponseConstructionError = -8;
inline constexpr std::int64_t kBrowserOpenError = -10;
inline constexpr std::int64_t kTokenRefreshError = -11;
inline constexpr std::int64_t kJSONSerializationError = -13;
inline constexpr std::int64_t kIDTokenParsingError = -14;
inline constexpr std::int64_t kIDTokenFailedValidationError = -15;  // issuer, audience or nonce not the request's
inline constexpr std::int64_t kRedirectListenerError = -16;  // the loopback listener could not start
}  // namespace GeneralCode

namespace OAuthCode {
inline constexpr std::int64_t kInvalidRequest = -2;
inline constexpr std::int64_t kUnauthorizedClient = -3;
inline constexpr std::int64_t kAccessDenied = -4;
inline constexpr std::int64_t kUnsupportedResponseType = -5;
inline constexpr std::int64_t kInvalidScope = -6;
inline constexpr std::int64_t kServerError = -7;
inline constexpr std::int64_t kTemporarilyUnavailable = -8;
inline constexpr std::int64_t kInvalidClient = -9;
inline constexpr std::int64_t kInvalidGrant = -10;
inline constexpr std::int64_t kUnsupportedGrantType = -11;
inline constexpr std::int64_t kClientError = -0xEFFF;  // an error text the client does not know, from the client side
inline constexpr std::int64_t kOther = -0xF000;        // any other error text
}  // namespace OAuthCode

// A general error: `code` of GeneralCode, the error underneath or null, a description.
[[nodiscard]] ErrorRef errorWithCode(std::int64_t code, ErrorRef underlying, std::string description);
// An error for an HTTP answer with an unexpected status: code = the status,
// the body (as text, cut at 4096 bytes) under the description key.
[[nodiscard]] ErrorRef HTTPErrorWithHTTPResponse(const HTTPResponse& response, const Bytes& body);
// The same from a bare status code, for answers that came another way (e.g. a URL session).
[[nodiscard]] ErrorRef HTTPErrorWithStatusCode(int statusCode, const Bytes& body);
// An OAuth error of `domain` from an error body: code from its "error" text,
// description from "error_description" when present.
[[nodiscard]] ErrorRef OAuthErrorWithDomain(std::string domain, const Dictionary& errorResponse, ErrorRef underlying);
[[nodiscard]] std::int64_t OAuthErrorCodeFromString(std::string_view errorText);
// True for the two OAuth domains.
[[nodiscard]] bool isOAuthErrorDomain(std::string_view domain);
// The "error" text of an OAuth error; none for other errors.
[[nodiscard]] std::optional<std::string> oauthErrorCodeText(const ErrorRef& error);

}  // namespace platform::oauth
