/*
 * Maps the parameters of an authorization redirect to named fields and derives from them the
 * request that trades the code for tokens. The originating request travels with the response, in
 * memory and in the archive, because the exchange takes its client, redirect URL and verifier from
 * there.
 */
#include "platform/oauth/AuthorizationResponse.h"

#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/oauth/ArchiveClasses.h"
#include "platform/oauth/TokenRequest.h"

namespace platform::oauth {

const FieldMap& AuthorizationResponse::baseFieldMap() {
  // Keyed by the server's parameter name, each entry giving the field name, its kind and an
  // optional conversion.
  static const FieldMap map = {
      {"code", {"authorizationCode", FieldKind::String, {}}},
      {"state", {"state", FieldKind::String, {}}},
      {"access_token", {"accessToken", FieldKind::String, {}}},
      {"expires_in", {"accessTokenExpirationDate", FieldKind::Date, secondsFromNowToDate}},
      {"token_type", {"tokenType", FieldKind::String, {}}},
      {"id_token", {"idToken", FieldKind::String, {}}},
      {"scope", {"scope", FieldKind::String, {}}},
  };
  return map;
}

// The request is not checked for null here, and the received state is not compared with the one
// sent.
AuthorizationResponseRef AuthorizationResponse::create(AuthorizationRequestRef request, const Dictionary& parameters) {
  registerArchiveClasses();
  return std::shared_ptr<const AuthorizationResponse>(
      new AuthorizationResponse(std::move(request), MappedParameters::apply(parameters, baseFieldMap())));
}

TokenRequestRef AuthorizationResponse::tokenExchangeRequest(Parameters additionalParameters) const {
  const auto code = authorizationCode();
  // Null without a code, as when the response carries tokens directly, or without a request to
  // take the client from.
  if (!code || !request_) return nullptr;
  TokenRequest::Fields fields;
  fields.configuration = request_->configuration();
  fields.grantType = kGrantTypeAuthorizationCode;
  fields.authorizationCode = code;
  // RFC 6749 §4.1.3 requires the same redirect URL as in the authorization request.
  fields.redirectURL = request_->redirectURL();
  fields.clientID = request_->clientID();
  fields.clientSecret = request_->clientSecret();
  // Lets the server check the verifier against the challenge it received earlier.
  fields.codeVerifier = request_->codeVerifier();
  fields.additionalParameters = std::move(additionalParameters);
  return TokenRequest::create(std::move(fields));
}

void AuthorizationResponse::encodeBaseKeys(archive::KeyedArchiver& coder) const {
  coder.encodeObject(request_, "request");
  mapped_.encode(coder);
}

void AuthorizationResponse::encodeWithCoder(archive::KeyedArchiver& coder) const { encodeBaseKeys(coder); }

std::optional<AuthorizationResponse::Decoded> AuthorizationResponse::decodeBase(archive::KeyedUnarchiver& coder) {
  auto request = coder.decodeObjectOfClass<AuthorizationRequest>(AuthorizationRequest::kArchiveClassName, "request");
  // Stricter than create(): an archived response without its request fails to decode.
  if (!request) {
    coder.failWithReason("an authorization response needs its request");
    return std::nullopt;
  }
  return Decoded{std::move(request), MappedParameters::decode(coder)};
}

std::shared_ptr<archive::Codable> AuthorizationResponse::decodeWithCoder(archive::KeyedUnarchiver& coder) {
  auto decoded = decodeBase(coder);
  if (!decoded) return nullptr;
  return std::shared_ptr<AuthorizationResponse>(
      new AuthorizationResponse(std::move(decoded->request), std::move(decoded->mapped)));
}

}  // namespace platform::oauth
