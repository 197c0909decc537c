#pragma once
// A request to the token endpoint (RFC 6749 §4.1.3, §6; any grant type),
// sent as a form POST. Immutable and shared; archivable.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/archive/Codable.h"
#include "platform/oauth/HTTPSender.h"
#include "platform/oauth/QueryUtilities.h"
#include "platform/oauth/ServiceConfiguration.h"

namespace platform::archive {
class KeyedUnarchiver;
}

namespace platform::oauth {

inline constexpr const char* kGrantTypeAuthorizationCode = "authorization_code";
inline constexpr const char* kGrantTypeRefreshToken = "refresh_token";

class TokenRequest : public archive::Codable {
 public:
  static constexpr const char* kArchiveClassName = "platform.oauth.TokenRequest";

  struct Fields {
    ServiceConfigurationRef configuration;
    std::string grantType;
    std::optional<std::string> authorizationCode;
    std::optional<URL> redirectURL;
    std::string clientID;
    std::optional<std::string> clientSecret;
    std::optional<std::string> scope;  // space-separated
    std::optional<std::string> refreshToken;
    std::optional<std::string> codeVerifier;
    Parameters additionalParameters;
  };

  // Throws std::invalid_argument without a configuration.
  [[nodiscard]] static std::shared_ptr<const TokenRequest> create(Fields fields);

  [[nodiscard]] const ServiceConfigurationRef& configuration() const { return fields_.configuration; }
  [[nodiscard]] const std::string& grantType() const { return fields_.grantType; }
  [[nodiscard]] const std::optional<std::string>& authorizationCode() const { return fields_.authorizationCode; }
  [[nodiscard]] const std::optional<URL>& redirectURL() const { return fields_.redirectURL; }
  [[nodiscard]] const std::string& clientID() const { return fields_.clientID; }
  [[nodiscard]] const std::optional<std::string>& clientSecret() const { return fields_.clientSecret; }
  [[nodiscard]] const std::optional<std::string>& scope() const { return fields_.scope; }
  [[nodiscard]] const std::optional<std::string>& refreshToken() const { return fields_.refreshToken; }
  [[nodiscard]] const std::optional<std::string>& codeVerifier() const { return fields_.codeVerifier; }
  [[nodiscard]] const Parameters& additionalParameters() const { return fields_.additionalParameters; }
  [[nodiscard]] const Fields& fields() const { return fields_; }

  // The form pairs: grant_type, code, redirect_uri, client_id (when no
  // secret), scope, refresh_token, code_verifier (each when set), then the
  // additional parameters.
  [[nodiscard]] QueryUtilities bodyParameters() const;
  // POST to the token endpoint: Content-Type "application/x-www-form-urlencoded;
  // charset=UTF-8", Accept "application/json"; with a client secret the
  // client authenticates with HTTP Basic (RFC 6749 §2.3.1).
  [[nodiscard]] HTTPRequest URLRequest() const;

  [[nodiscard]] std::string archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  // The registered decoder of this class (registerArchiveClasses()).
  [[nodiscard]] static std::shared_ptr<archive::Codable> decodeWithCoder(archive::KeyedUnarchiver& coder);
  // Class, endpoint, grant type and client; never a code, token or verifier.
  [[nodiscard]] virtual std::string description() const;

 protected:
  explicit TokenRequest(Fields fields) : fields_(std::move(fields)) {}
  void encodeBaseKeys(archive::KeyedArchiver& coder) const;
  [[nodiscard]] static std::optional<Fields> decodeFields(archive::KeyedUnarchiver& coder);

 private:
  Fields fields_;
};

using TokenRequestRef = std::shared_ptr<const TokenRequest>;

}  // namespace platform::oauth
