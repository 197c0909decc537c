#pragma once
// The device-code request of the device authorization flow: the OAuth
// client's authorization request on a PKFTVServiceConfiguration. Of its
// fields only the client ID, the scope and the additional parameters are
// sent; the client secret, state, nonce and PKCE values never are.
// Immutable and shared.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fetcher_authorization/PKFTVServiceConfiguration.h"
#include "platform/oauth/AuthorizationRequest.h"
#include "platform/oauth/HTTPSender.h"

class PKFTVAuthorizationRequest final : public platform::oauth::AuthorizationRequest {
 public:
  using Ref = std::shared_ptr<const PKFTVAuthorizationRequest>;

  // An empty redirect URL and response type "code"; state, nonce and PKCE
  // values are generated as for any request.
  [[nodiscard]] static Ref initWithConfiguration(platform::oauth::ServiceConfigurationRef configuration,
                                                 std::string clientId, std::optional<std::string> clientSecret,
                                                 const std::vector<std::string>& scopes,
                                                 platform::oauth::Parameters additionalParameters = {});
  // The designated initializer. Raises PKFAuthorizationAssertion ("configuration
  // parameter must be of type PKFTVServiceConfiguration, encountered <class>")
  // for any other configuration.
  [[nodiscard]] static Ref initWithFields(Fields fields);

  [[nodiscard]] const PKFTVServiceConfiguration& TVConfiguration() const;
  // POST to the device-code endpoint, form body: client_id, the additional
  // parameters, then scope when there is one.
  [[nodiscard]] platform::oauth::HTTPRequest URLRequest() const;
  // "<PKFTVAuthorizationRequest: 0x..., request: <authorization request URL>>"
  [[nodiscard]] std::string description() const override;

  struct Token {};
  PKFTVAuthorizationRequest(Token, Fields fields) : AuthorizationRequest(std::move(fields)) {}
};
