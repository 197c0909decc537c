#pragma once
// An authorization request (RFC 6749 §4.1.1) with state, nonce and PKCE
// (RFC 7636, S256). Immutable and shared; archivable.
//
// The convenience factory makes the state, nonce and code verifier from
// secure random bytes; the designated factory takes every field as given.
// Subclasses construct through the protected constructor from Fields (use
// convenienceFields() for the generated values) and read the base keys with
// decodeFields().

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/archive/Codable.h"
#include "platform/foundation/url.h"
#include "platform/oauth/QueryUtilities.h"
#include "platform/oauth/ServiceConfiguration.h"

namespace platform::archive {
class KeyedUnarchiver;
}

namespace platform::oauth {

inline constexpr const char* kResponseTypeCode = "code";
inline constexpr const char* kCodeChallengeMethodS256 = "S256";
// The scope that makes a request an OpenID Connect one: the provider answers
// the code exchange with an ID token (and refuses a nonce without it).
inline constexpr const char* kScopeOpenID = "openid";

class AuthorizationRequest : public archive::Codable {
 public:
  static constexpr const char* kArchiveClassName = "platform.oauth.AuthorizationRequest";

  struct Fields {
    ServiceConfigurationRef configuration;
    std::string clientID;
    std::optional<std::string> clientSecret;
    std::optional<std::string> scope;  // space-separated
    std::optional<URL> redirectURL;    // none: an empty redirect URL
    std::string responseType = kResponseTypeCode;
    std::optional<std::string> state;
    std::optional<std::string> nonce;
    std::optional<std::string> codeVerifier;
    std::optional<std::string> codeChallenge;
    std::optional<std::string> codeChallengeMethod;
    Parameters additionalParameters;
  };

  // Convenience: generated state, nonce, verifier and its S256 challenge.
  [[nodiscard]] static std::shared_ptr<const AuthorizationRequest> create(
      ServiceConfigurationRef configuration, std::string clientID, std::optional<std::string> clientSecret,
      const std::vector<std::string>& scopes, std::optional<URL> redirectURL, std::string responseType,
      Parameters additionalParameters = {});
  // Designated: every field as given. Throws std::invalid_argument without a configuration.
  [[nodiscard]] static std::shared_ptr<const AuthorizationRequest> create(Fields fields);
  [[nodiscard]] static Fields convenienceFields(ServiceConfigurationRef configuration, std::string clientID,
                                                std::optional<std::string> clientSecret,
                                                const std::vector<std::string>& scopes, std::optional<URL> redirectURL,
                                                std::string responseType, Parameters additionalParameters);

  // PKCE and random values.
  // 32 secure random bytes, base64url without padding: 43 characters.
  [[nodiscard]] static std::string generateCodeVerifier();
  // base64url(SHA-256(verifier)) without padding (RFC 7636 §4.2).
  [[nodiscard]] static std::string codeChallengeS256ForVerifier(std::string_view verifier);
  // 32 secure random bytes, base64url: for state and nonce.
  [[nodiscard]] static std::string generateState();
  // Space-separated scope text; none for no scopes.
  [[nodiscard]] static std::optional<std::string> scopesWithArray(const std::vector<std::string>& scopes);

  [[nodiscard]] const ServiceConfigurationRef& configuration() const { return fields_.configuration; }
  [[nodiscard]] const std::string& clientID() const { return fields_.clientID; }
  [[nodiscard]] const std::optional<std::string>& clientSecret() const { return fields_.clientSecret; }
  [[nodiscard]] const std::optional<std::string>& scope() const { return fields_.scope; }
  [[nodiscard]] const std::optional<URL>& redirectURL() const { return fields_.redirectURL; }
  [[nodiscard]] const std::string& responseType() const { return fields_.responseType; }
  [[nodiscard]] const std::optional<std::string>& state() const { return fields_.state; }
  [[nodiscard]] const std::optional<std::string>& nonce() const { return fields_.nonce; }
  [[nodiscard]] const std::optional<std::string>& codeVerifier() const { return fields_.codeVerifier; }
  [[nodiscard]] const std::optional<std::string>& codeChallenge() const { return fields_.codeChallenge; }
  [[nodiscard]] const std::optional<std::string>& codeChallengeMethod() const { return fields_.codeChallengeMethod; }
  [[nodiscard]] const Parameters& additionalParameters() const { return fields_.additionalParameters; }
  [[nodiscard]] const Fields& fields() const { return fields_; }

  // The authorization endpoint with the request's parameters added to its
  // query: response_type, client_id, redirect_uri, scope, state, nonce,
  // code_challenge, code_challenge_method (each when set), then the
  // additional parameters. The client secret and the verifier never go there.
  [[nodiscard]] URL authorizationRequestURL() const;

  [[nodiscard]] std::string archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  // The registered decoder of this class (registerArchiveClasses()).
  [[nodiscard]] static std::shared_ptr<archive::Codable> decodeWithCoder(archive::KeyedUnarchiver& coder);
  // Class, endpoint and client; no secret, verifier or state.
  [[nodiscard]] virtual std::string description() const;

 protected:
  explicit AuthorizationRequest(Fields fields) : fields_(std::move(fields)) {}
  void encodeBaseKeys(archive::KeyedArchiver& coder) const;
  [[nodiscard]] static std::optional<Fields> decodeFields(archive::KeyedUnarchiver& coder);

 private:
  Fields fields_;
};

using AuthorizationRequestRef = std::shared_ptr<const AuthorizationRequest>;

}  // namespace platform::oauth
