#pragma once
// The identity provider's endpoints. Immutable and shared; archivable.
//
// Subclasses (e.g. a configuration with a device-code endpoint) construct
// through the protected constructor, write the base keys with
// encodeBaseKeys() and read them with decodeEndpoints().

#include <memory>
#include <optional>
#include <string>

#include "platform/archive/Codable.h"
#include "platform/foundation/url.h"

namespace platform::archive {
class KeyedUnarchiver;
}

namespace platform::oauth {

struct Endpoints {
  URL authorizationEndpoint;
  URL tokenEndpoint;
  std::optional<URL> revocationEndpoint;
  std::optional<URL> registrationEndpoint;
  std::optional<URL> userInfoEndpoint;
};

class ServiceConfiguration : public archive::Codable {
 public:
  static constexpr const char* kArchiveClassName = "platform.oauth.ServiceConfiguration";

  [[nodiscard]] static std::shared_ptr<const ServiceConfiguration> create(URL authorizationEndpoint, URL tokenEndpoint);
  [[nodiscard]] static std::shared_ptr<const ServiceConfiguration> create(Endpoints endpoints);

  [[nodiscard]] const URL& authorizationEndpoint() const { return endpoints_.authorizationEndpoint; }
  [[nodiscard]] const URL& tokenEndpoint() const { return endpoints_.tokenEndpoint; }
  [[nodiscard]] const std::optional<URL>& revocationEndpoint() const { return endpoints_.revocationEndpoint; }
  [[nodiscard]] const std::optional<URL>& registrationEndpoint() const { return endpoints_.registrationEndpoint; }
  [[nodiscard]] const std::optional<URL>& userInfoEndpoint() const { return endpoints_.userInfoEndpoint; }
  [[nodiscard]] const Endpoints& endpoints() const { return endpoints_; }

  [[nodiscard]] std::string archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  // The registered decoder of this class (registerArchiveClasses()).
  [[nodiscard]] static std::shared_ptr<archive::Codable> decodeWithCoder(archive::KeyedUnarchiver& coder);
  [[nodiscard]] virtual std::string description() const;

 protected:
  explicit ServiceConfiguration(Endpoints endpoints) : endpoints_(std::move(endpoints)) {}
  // Keys "authorizationEndpoint", "tokenEndpoint", and the optional
  // "revocationEndpoint", "registrationEndpoint", "userInfoEndpoint".
  void encodeBaseKeys(archive::KeyedArchiver& coder) const;
  // None (after failing the coder) when the two required endpoints are missing.
  [[nodiscard]] static std::optional<Endpoints> decodeEndpoints(archive::KeyedUnarchiver& coder);

 private:
  Endpoints endpoints_;
};

using ServiceConfigurationRef = std::shared_ptr<const ServiceConfiguration>;

}  // namespace platform::oauth
