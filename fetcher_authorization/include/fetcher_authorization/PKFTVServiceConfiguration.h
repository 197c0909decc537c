#pragma once
// The identity provider's endpoints for the device authorization flow: the
// OAuth client's configuration plus the device-code endpoint
// (TVAuthorizationEndpoint). Immutable and shared; archivable (secure
// coding): the base keys, then "TVAuthorizationEndpoint".

#include <memory>

#include "platform/oauth/ServiceConfiguration.h"

inline constexpr const char* kTVAuthorizationEndpointKey = "TVAuthorizationEndpoint";

class PKFTVServiceConfiguration final : public platform::oauth::ServiceConfiguration {
 public:
  using Ref = std::shared_ptr<const PKFTVServiceConfiguration>;
  static constexpr const char* kArchiveClassName = "PKFTVServiceConfiguration";

  // Refused: raise PKFUnavailableInitializerException.
  [[noreturn]] static void init();
  [[noreturn]] static void initWithAuthorizationEndpoint(const platform::URL& authorizationEndpoint,
                                                         const platform::URL& tokenEndpoint);
  // The designated initializer.
  [[nodiscard]] static Ref initWithAuthorizationEndpoint(platform::URL authorizationEndpoint,
                                                         platform::URL TVAuthorizationEndpoint,
                                                         platform::URL tokenEndpoint);

  [[nodiscard]] const platform::URL& TVAuthorizationEndpoint() const { return TVAuthorizationEndpoint_; }

  [[nodiscard]] static bool supportsSecureCoding() { return true; }
  [[nodiscard]] std::string archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  // The registered decoder; the endpoint is read only as a URL.
  [[nodiscard]] static std::shared_ptr<platform::archive::Codable> initWithCoder(
      platform::archive::KeyedUnarchiver& coder);
  // Registers the class (a subclass of the OAuth client's configuration) and
  // answers its name.
  [[nodiscard]] static std::string archiveClass();
  // "<PKFTVServiceConfiguration: 0x..., TVAuthorizationEndpoint: <url> tokenEndpoint: <url>>"
  [[nodiscard]] std::string description() const override;

  struct Token {};
  PKFTVServiceConfiguration(Token, platform::oauth::Endpoints endpoints, platform::URL TVAuthorizationEndpoint)
      : ServiceConfiguration(std::move(endpoints)), TVAuthorizationEndpoint_(std::move(TVAuthorizationEndpoint)) {}

 private:
  const platform::URL TVAuthorizationEndpoint_;
};
