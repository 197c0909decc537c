/*
 * Builds the request that starts the device authorization flow. Both initializers end in
 * initWithFields, which admits only a PKFTVServiceConfiguration; the later unchecked cast to that
 * type relies on this. URLRequest then turns the stored fields into a form POST to the device-code
 * endpoint.
 */
#include "fetcher_authorization/PKFTVAuthorizationRequest.h"

#include <cstdio>

#include "fetcher_authorization/PKFAuthorizationAssertion.h"
#include "platform/oauth/QueryUtilities.h"

PKFTVAuthorizationRequest::Ref PKFTVAuthorizationRequest::initWithConfiguration(
    platform::oauth::ServiceConfigurationRef configuration, std::string clientId,
    std::optional<std::string> clientSecret, const std::vector<std::string>& scopes,
    platform::oauth::Parameters additionalParameters) {
  return initWithFields(convenienceFields(std::move(configuration), std::move(clientId), std::move(clientSecret),
                                          scopes, std::nullopt, platform::oauth::kResponseTypeCode,
                                          std::move(additionalParameters)));
}

// The cast also yields null for a missing configuration, so that is refused too and reported as
// "(null)".
PKFTVAuthorizationRequest::Ref PKFTVAuthorizationRequest::initWithFields(Fields fields) {
  if (!std::dynamic_pointer_cast<const PKFTVServiceConfiguration>(fields.configuration)) {
    const std::string kind = fields.configuration ? fields.configuration->archiveClassName() : std::string("(null)");
    throw PKFAuthorizationAssertion(
        "configuration parameter must be of type PKFTVServiceConfiguration, encountered " + kind,
        "Source/PKFTVAuthorizationRequest", 49);
  }
  return std::make_shared<const PKFTVAuthorizationRequest>(Token{}, std::move(fields));
}

const PKFTVServiceConfiguration& PKFTVAuthorizationRequest::TVConfiguration() const {
  // initWithFields admits no other configuration.
  return static_cast<const PKFTVServiceConfiguration&>(*configuration());
}

// The scope is left out when there is none. Client ID "abc" with scope "email" and no additional
// parameters gives a form holding client_id=abc and scope=email. The client secret is not added
// here.
platform::oauth::HTTPRequest PKFTVAuthorizationRequest::URLRequest() const {
  platform::oauth::QueryUtilities form;
  form.addParameter("client_id", clientID());
  form.addParameters(additionalParameters());
  if (scope()) form.addParameter("scope", *scope());
  const std::string body = form.URLEncodedParameters();
  return platform::oauth::HTTPRequest{"POST",
                                      TVConfiguration().TVAuthorizationEndpoint(),
                                      {{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}},
                                      platform::Bytes(body.begin(), body.end())};
}

std::string PKFTVAuthorizationRequest::description() const {
  // A 64-bit address printed as "0x" and 16 digits needs 19 bytes with its terminator; snprintf
  // would cut longer text rather than overrun.
  char identity[32];
  std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
  return std::string("<PKFTVAuthorizationRequest: ") + identity +
         ", request: " + authorizationRequestURL().absoluteString() + ">";
}
