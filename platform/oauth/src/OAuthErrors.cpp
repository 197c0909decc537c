/*
 * Builds the errors that the OAuth code reports and reads them back. There are three kinds:
 * general errors with a code of this library, HTTP errors whose code is the status, and OAuth
 * errors that keep the server's whole answer in their details. An underlying error can be attached
 * to the general and OAuth kinds, so a cause such as the HTTP failure stays reachable. The text of
 * an OAuth error code is recovered from the stored answer, not from the numeric code.
 */
#include "platform/oauth/OAuthErrors.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/bytes.h"

namespace platform::oauth {
namespace {

constexpr std::size_t kMaxBodyInError = 4096;

// The cast to unsigned char matters, as std::tolower is undefined for negative values.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// Header names compare without regard to case. If a name occurs more than once, the first one
// received is returned.
std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  const std::string wanted = lowered(name);
  for (const auto& [key, value] : headers) {
    if (lowered(key) == wanted) return value;
  }
  return std::nullopt;
}

// An empty description or a null underlying error leaves its key out of the details altogether.
ErrorRef errorWithCode(std::int64_t code, ErrorRef underlying, std::string description) {
  Dictionary details;
  if (!description.empty()) details[Error::kLocalizedDescriptionKey] = Value(std::move(description));
  // Value takes a non-const Error reference, while ErrorRef points to a const one; the cast
  // bridges the two.
  if (underlying) details[Error::kUnderlyingErrorKey] = Value(std::const_pointer_cast<Error>(underlying));
  return Error::make(kGeneralErrorDomain, code, std::move(details));
}

ErrorRef HTTPErrorWithHTTPResponse(const HTTPResponse& response, const Bytes& body) {
  return HTTPErrorWithStatusCode(response.statusCode, body);
}

ErrorRef HTTPErrorWithStatusCode(int statusCode, const Bytes& body) {
  // Limits how much of the body goes into the message. Text that is not valid UTF-8 is replaced by
  // the size of the full body, such as "(5000 bytes)", not the size of the cut text.
  std::string text = toString(body).substr(0, kMaxBodyInError);
  if (!isValidUTF8(text)) text = "(" + std::to_string(body.size()) + " bytes)";
  Dictionary details;
  details[Error::kLocalizedDescriptionKey] =
      Value("HTTP status code: " + std::to_string(statusCode) + "\nHTTP response body:\n" + text);
  return Error::make(kHTTPErrorDomain, statusCode, std::move(details));
}

// Matching is exact, case included. Unknown codes map to kOther, and the original text stays
// available through oauthErrorCodeText.
std::int64_t OAuthErrorCodeFromString(std::string_view errorText) {
  static const std::pair<std::string_view, std::int64_t> kCodes[] = {
      {"invalid_request", OAuthCode::kInvalidRequest},
      {"unauthorized_client", OAuthCode::kUnauthorizedClient},
      {"access_denied", OAuthCode::kAccessDenied},
      {"unsupported_response_type", OAuthCode::kUnsupportedResponseType},
      {"invalid_scope", OAuthCode::kInvalidScope},
      {"server_error", OAuthCode::kServerError},
      {"temporarily_unavailable", OAuthCode::kTemporarilyUnavailable},
      {"invalid_client", OAuthCode::kInvalidClient},
      {"invalid_grant", OAuthCode::kInvalidGrant},
      {"unsupported_grant_type", OAuthCode::kUnsupportedGrantType},
  };
  for (const auto& [text, code] : kCodes) {
    if (text == errorText) return code;
  }
  return OAuthCode::kOther;
}

// With "invalid_grant" and the description "expired" the message reads "invalid_grant: expired";
// without a description it is the code alone. A missing "error" gives an empty text, which maps to
// kOther.
ErrorRef OAuthErrorWithDomain(std::string domain, const Dictionary& errorResponse, ErrorRef underlying) {
  const auto error = errorResponse.find("error");
  const std::string text = error == errorResponse.end() ? std::string() : error->second.string();
  Dictionary details;
  // The whole answer is stored so that extra members sent by the server are not lost;
  // oauthErrorCodeText reads "error" back from here.
  details[kOAuthErrorResponseKey] = Value(errorResponse);
  const auto description = errorResponse.find("error_description");
  std::string message = description != errorResponse.end() && description->second.isString()
                            ? text + ": " + description->second.string()
                            : text;
  details[Error::kLocalizedDescriptionKey] = Value(std::move(message));
  if (underlying) details[Error::kUnderlyingErrorKey] = Value(std::const_pointer_cast<Error>(underlying));
  return Error::make(std::move(domain), OAuthErrorCodeFromString(text), std::move(details));
}

bool isOAuthErrorDomain(std::string_view domain) {
  return domain == kOAuthTokenErrorDomain || domain == kOAuthAuthorizationErrorDomain;
}

// Gives nothing for a null error or one from another domain, so callers can pass in any error they
// hold.
std::optional<std::string> oauthErrorCodeText(const ErrorRef& error) {
  if (!error || !isOAuthErrorDomain(error->domain())) return std::nullopt;
  return error->userInfoValue(kOAuthErrorResponseKey)["error"].stringIf();
}

}  // namespace platform::oauth
