/*
 * Holds the fields of one token request, turns them into a form-encoded POST and carries them
 * through a keyed archive. URLRequest builds the headers and takes its body from bodyParameters;
 * the two share one rule, that the client is named either in the Authorization header or in the
 * body. Archiving runs through encodeBaseKeys and decodeFields, which have to agree on every key.
 * Both ways of making a request, create and decodeWithCoder, insist on a configuration.
 */
#include "platform/oauth/TokenRequest.h"

#include <stdexcept>

#include "ArchiveHelpers.h"
#include "platform/foundation/base64.h"
#include "platform/oauth/ArchiveClasses.h"

namespace platform::oauth {

TokenRequestRef TokenRequest::create(Fields fields) {
  // URLRequest and description dereference the configuration without a check, so a request must
  // not exist without one.
  if (!fields.configuration) throw std::invalid_argument("a token request needs a configuration");
  registerArchiveClasses();
  return std::shared_ptr<const TokenRequest>(new TokenRequest(std::move(fields)));
}

// The grant type is sent in every request and optional fields only when set. A code exchange with
// a redirect URL and a verifier but no secret or scope gives grant_type, code, redirect_uri,
// client_id and code_verifier, in that order, followed by the additional parameters.
QueryUtilities TokenRequest::bodyParameters() const {
  QueryUtilities query;
  query.addParameter("grant_type", fields_.grantType);
  if (fields_.authorizationCode) query.addParameter("code", *fields_.authorizationCode);
  if (fields_.redirectURL) query.addParameter("redirect_uri", fields_.redirectURL->absoluteString());
  // With a secret the client authenticates in the Authorization header instead.
  if (!fields_.clientSecret) query.addParameter("client_id", fields_.clientID);
  if (fields_.scope) query.addParameter("scope", *fields_.scope);
  if (fields_.refreshToken) query.addParameter("refresh_token", *fields_.refreshToken);
  if (fields_.codeVerifier) query.addParameter("code_verifier", *fields_.codeVerifier);
  query.addParameters(fields_.additionalParameters);
  return query;
}

HTTPRequest TokenRequest::URLRequest() const {
  HTTPRequest request{"POST", fields_.configuration->tokenEndpoint(), {}, {}, 60};
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  request.headers.emplace_back("Accept", "application/json");
  if (fields_.clientSecret) {
    // RFC 6749 §2.3.1: both parts form-encoded before joining.
    const std::string credentials =
        QueryUtilities::encode(fields_.clientID) + ":" + QueryUtilities::encode(*fields_.clientSecret);
    // Since both parts are already encoded, a colon inside the client ID has become %3A, and the
    // one literal colon left is the separator.
    request.headers.emplace_back("Authorization", "Basic " + base64Encode(credentials));
  }
  const std::string body = bodyParameters().URLEncodedParameters();
  request.body.assign(body.begin(), body.end());
  return request;
}

void TokenRequest::encodeBaseKeys(archive::KeyedArchiver& coder) const {
  coder.encodeObject(fields_.configuration, "configuration");
  coder.encodeString(fields_.grantType, "grantType");
  coder.encodeString(fields_.authorizationCode, "authorizationCode");
  coder.encodeURL(fields_.redirectURL, "redirectURL");
  coder.encodeString(fields_.clientID, "clientID");
  coder.encodeString(fields_.clientSecret, "clientSecret");
  coder.encodeString(fields_.scope, "scope");
  coder.encodeString(fields_.refreshToken, "refreshToken");
  coder.encodeString(fields_.codeVerifier, "codeVerifier");
  detail::encodeParameters(coder, fields_.additionalParameters, "additionalParameters");
}

void TokenRequest::encodeWithCoder(archive::KeyedArchiver& coder) const { encodeBaseKeys(coder); }

std::optional<TokenRequest::Fields> TokenRequest::decodeFields(archive::KeyedUnarchiver& coder) {
  Fields fields;
  fields.configuration =
      coder.decodeObjectOfClass<ServiceConfiguration>(ServiceConfiguration::kArchiveClassName, "configuration");
  auto grantType = coder.decodeString("grantType");
  auto clientID = coder.decodeString("clientID");
  // These three have no usable default, so a missing one fails the whole decode. The grant type
  // and client ID are read into optionals first because the fields themselves are plain strings
  // and could not show absence.
  if (!fields.configuration || !grantType || !clientID) {
    coder.failWithReason("a token request needs its configuration, grant type and client");
    return std::nullopt;
  }
  fields.grantType = std::move(*grantType);
  fields.clientID = std::move(*clientID);
  // From here on a missing key is no failure: the optional field just stays unset, and
  // bodyParameters leaves it out.
  fields.authorizationCode = coder.decodeString("authorizationCode");
  fields.redirectURL = coder.decodeURL("redirectURL");
  fields.clientSecret = coder.decodeString("clientSecret");
  fields.scope = coder.decodeString("scope");
  fields.refreshToken = coder.decodeString("refreshToken");
  fields.codeVerifier = coder.decodeString("codeVerifier");
  fields.additionalParameters = detail::decodeParameters(coder, "additionalParameters");
  return fields;
}

std::shared_ptr<archive::Codable> TokenRequest::decodeWithCoder(archive::KeyedUnarchiver& coder) {
  auto fields = decodeFields(coder);
  if (!fields) return nullptr;
  // This path does not go through create, so the configuration check in decodeFields is what keeps
  // the null case out.
  return std::shared_ptr<TokenRequest>(new TokenRequest(std::move(*fields)));
}

// Names only the endpoint, grant type and client ID; the code, secret, refresh token and verifier
// stay out of the text.
std::string TokenRequest::description() const {
  return "<TokenRequest endpoint: " + fields_.configuration->tokenEndpoint().absoluteString() +
         " grantType: " + fields_.grantType + " clientID: " + fields_.clientID + ">";
}

}  // namespace platform::oauth
