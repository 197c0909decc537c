/*
 * Pairs a token answer with the request that produced it, both fixed at construction. Parameters
 * pass through a field map into mapped_, and the typed accessors look values up there by mapped
 * name, so "access_token" is read back as "accessToken". Archiving is split between
 * encodeWithCoder() and the static decoder, which the registry finds by class name.
 */
#pragma once
// The token endpoint's answer (RFC 6749 §5.1), with the request it answers.
// The base field map takes "access_token", "expires_in" (as a date),
// "token_type", "id_token", "refresh_token" and "scope". Immutable and
// shared; archivable.

#include <memory>
#include <optional>
#include <string>

#include "platform/archive/Codable.h"
#include "platform/oauth/FieldMap.h"
#include "platform/oauth/TokenRequest.h"

namespace platform::archive {
class KeyedUnarchiver;
}

namespace platform::oauth {

class TokenResponse : public archive::Codable {
 public:
  static constexpr const char* kArchiveClassName = "platform.oauth.TokenResponse";

  // Takes the raw answer under the server's own parameter names; the mapped names exist only after
  // the field map has been applied.
  [[nodiscard]] static std::shared_ptr<const TokenResponse> create(TokenRequestRef request, const Dictionary& parameters);
  [[nodiscard]] static const FieldMap& baseFieldMap();

  [[nodiscard]] const TokenRequestRef& request() const { return request_; }
  // Returned by value as an optional, so a caller must handle an answer that carries no access
  // token.
  [[nodiscard]] std::optional<std::string> accessToken() const { return mapped_.stringField("accessToken"); }
  [[nodiscard]] std::optional<Date> accessTokenExpirationDate() const {
    // This name and the ones in the other accessors must match the field map's target names.
    return mapped_.dateField("accessTokenExpirationDate");
  }
  [[nodiscard]] std::optional<std::string> tokenType() const { return mapped_.stringField("tokenType"); }
  [[nodiscard]] std::optional<std::string> idToken() const { return mapped_.stringField("idToken"); }
  [[nodiscard]] std::optional<std::string> refreshToken() const { return mapped_.stringField("refreshToken"); }
  [[nodiscard]] std::optional<std::string> scope() const { return mapped_.stringField("scope"); }
  [[nodiscard]] const Dictionary& additionalParameters() const { return mapped_.additionalParameters(); }
  // Untyped lookup by mapped name, for fields without an accessor of their own.
  [[nodiscard]] Value field(std::string_view name) const { return mapped_.field(name); }

  [[nodiscard]] std::string archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  // The registered decoder of this class (registerArchiveClasses()).
  [[nodiscard]] static std::shared_ptr<archive::Codable> decodeWithCoder(archive::KeyedUnarchiver& coder);

 protected:
  // Expects parameters that are already mapped; no conversion happens here.
  TokenResponse(TokenRequestRef request, MappedParameters mapped)
      : request_(std::move(request)), mapped_(std::move(mapped)) {}

 private:
  TokenRequestRef request_;
  MappedParameters mapped_;
};

using TokenResponseRef = std::shared_ptr<const TokenResponse>;

}  // namespace platform::oauth
