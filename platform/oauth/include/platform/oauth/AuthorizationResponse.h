#pragma once
// The authorization endpoint's answer (the redirect's parameters), with the
// request it answers. Fields come through a field map (FieldMap.h): the base
// map takes "code", "state", "access_token", "expires_in" (as a date),
// "token_type", "id_token" and "scope". Immutable and shared; archivable.
// Subclasses pass their own map to the protected constructor.

#include <memory>
#include <optional>
#include <string>

#include "platform/archive/Codable.h"
#include "platform/oauth/AuthorizationRequest.h"
#include "platform/oauth/FieldMap.h"

namespace platform::archive {
class KeyedUnarchiver;
}

namespace platform::oauth {

class TokenRequest;

class AuthorizationResponse : public archive::Codable {
 public:
  static constexpr const char* kArchiveClassName = "platform.oauth.AuthorizationResponse";

  [[nodiscard]] static std::shared_ptr<const AuthorizationResponse> create(AuthorizationRequestRef request,
                                                                           const Dictionary& parameters);
  [[nodiscard]] static const FieldMap& baseFieldMap();

  [[nodiscard]] const AuthorizationRequestRef& request() const { return request_; }
  [[nodiscard]] std::optional<std::string> authorizationCode() const { return mapped_.stringField("authorizationCode"); }
  [[nodiscard]] std::optional<std::string> state() const { return mapped_.stringField("state"); }
  [[nodiscard]] std::optional<std::string> accessToken() const { return mapped_.stringField("accessToken"); }
  [[nodiscard]] std::optional<Date> accessTokenExpirationDate() const {
    return mapped_.dateField("accessTokenExpirationDate");
  }
  [[nodiscard]] std::optional<std::string> tokenType() const { return mapped_.stringField("tokenType"); }
  [[nodiscard]] std::optional<std::string> idToken() const { return mapped_.stringField("idToken"); }
  [[nodiscard]] std::optional<std::string> scope() const { return mapped_.stringField("scope"); }
  [[nodiscard]] const Dictionary& additionalParameters() const { return mapped_.additionalParameters(); }
  [[nodiscard]] Value field(std::string_view name) const { return mapped_.field(name); }

  // The code-for-token request (RFC 6749 §4.1.3) with the request's PKCE
  // verifier; none without a code.
  [[nodiscard]] std::shared_ptr<const TokenRequest> tokenExchangeRequest(Parameters additionalParameters = {}) const;

  [[nodiscard]] std::string archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  // The registered decoder of this class (registerArchiveClasses()).
  [[nodiscard]] static std::shared_ptr<archive::Codable> decodeWithCoder(archive::KeyedUnarchiver& coder);

 protected:
  AuthorizationResponse(AuthorizationRequestRef request, MappedParameters mapped)
      : request_(std::move(request)), mapped_(std::move(mapped)) {}
  [[nodiscard]] const MappedParameters& mapped() const { return mapped_; }
  // Keys "request" and MappedParameters' keys.
  void encodeBaseKeys(archive::KeyedArchiver& coder) const;
  struct Decoded {
    AuthorizationRequestRef request;
    MappedParameters mapped;
  };
  [[nodiscard]] static std::optional<Decoded> decodeBase(archive::KeyedUnarchiver& coder);

 private:
  AuthorizationRequestRef request_;
  MappedParameters mapped_;
};

using AuthorizationResponseRef = std::shared_ptr<const AuthorizationResponse>;

}  // namespace platform::oauth
