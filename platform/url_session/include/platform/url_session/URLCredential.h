#pragma once
// A credential answering an authentication challenge: a user name and
// password, or the acceptance of a server trust. Immutable.

#include <memory>
#include <optional>
#include <string>

#include "platform/url_session/ServerTrust.h"

namespace platform {

enum class URLCredentialPersistence { None = 0, ForSession = 1, Permanent = 2, Synchronizable = 3 };

class URLCredential : public Object {
 public:
  // Accepts exactly this trust for the connection that presented it.
  [[nodiscard]] static std::shared_ptr<URLCredential> credentialForTrust(std::shared_ptr<ServerTrust> trust);
  [[nodiscard]] static std::shared_ptr<URLCredential> credentialWithUser(std::string user, std::string password,
                                                                         URLCredentialPersistence persistence);

  [[nodiscard]] const std::optional<std::string>& user() const { return user_; }
  [[nodiscard]] const std::optional<std::string>& password() const { return password_; }
  [[nodiscard]] bool hasPassword() const { return password_.has_value(); }
  [[nodiscard]] URLCredentialPersistence persistence() const { return persistence_; }
  [[nodiscard]] const std::shared_ptr<ServerTrust>& serverTrust() const { return trust_; }

 private:
  URLCredential() = default;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  URLCredentialPersistence persistence_ = URLCredentialPersistence::None;
  std::shared_ptr<ServerTrust> trust_;
};

}  // namespace platform
