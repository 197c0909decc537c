/*
 * Pairs a token request with the server's answer, whose parameters are renamed and converted by a
 * field map when the response is created. The archive holds the request under its own key, with
 * the mapped values written beside it.
 */
#include "platform/oauth/TokenResponse.h"

#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/oauth/ArchiveClasses.h"

namespace platform::oauth {

const FieldMap& TokenResponse::baseFieldMap() {
  // Each entry goes from the server's parameter name to the property name, its kind and an
  // optional conversion. A lifetime of 3600 seconds becomes a date one hour after the mapping
  // runs, so a response should be created as soon as the answer arrives.
  static const FieldMap map = {
      {"access_token", {"accessToken", FieldKind::String, {}}},
      {"expires_in", {"accessTokenExpirationDate", FieldKind::Date, secondsFromNowToDate}},
      {"token_type", {"tokenType", FieldKind::String, {}}},
      {"id_token", {"idToken", FieldKind::String, {}}},
      {"refresh_token", {"refreshToken", FieldKind::String, {}}},
      {"scope", {"scope", FieldKind::String, {}}},
  };
  return map;
}

TokenResponseRef TokenResponse::create(TokenRequestRef request, const Dictionary& parameters) {
  registerArchiveClasses();
  return std::shared_ptr<const TokenResponse>(
      new TokenResponse(std::move(request), MappedParameters::apply(parameters, baseFieldMap())));
}

void TokenResponse::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeObject(request_, "request");
  mapped_.encode(coder);
}

std::shared_ptr<archive::Codable> TokenResponse::decodeWithCoder(archive::KeyedUnarchiver& coder) {
  auto request = coder.decodeObjectOfClass<TokenRequest>(TokenRequest::kArchiveClassName, "request");
  // A response is never rebuilt without the request it answers.
  if (!request) {
    coder.failWithReason("a token response needs its request");
    return nullptr;
  }
  return std::shared_ptr<TokenResponse>(new TokenResponse(std::move(request), MappedParameters::decode(coder)));
}

}  // namespace platform::oauth
