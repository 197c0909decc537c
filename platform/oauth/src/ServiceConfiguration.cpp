/*
 * Builds shared, read-only sets of service endpoints and carries them through a keyed archive.
 * Both create overloads end in the one that takes Endpoints, which registers the archive classes
 * before it constructs. Encoding writes five URLs under fixed keys, and decoding reads the same
 * keys back, so the two sides have to change together.
 */
#include "platform/oauth/ServiceConfiguration.h"

#include "ArchiveHelpers.h"
#include "platform/oauth/ArchiveClasses.h"

namespace platform::oauth {

ServiceConfigurationRef ServiceConfiguration::create(URL authorizationEndpoint, URL tokenEndpoint) {
  // Only the two required endpoints are given; the three optional ones start empty.
  return create(Endpoints{std::move(authorizationEndpoint), std::move(tokenEndpoint), {}, {}, {}});
}

ServiceConfigurationRef ServiceConfiguration::create(Endpoints endpoints) {
  registerArchiveClasses();
  return std::shared_ptr<const ServiceConfiguration>(new ServiceConfiguration(std::move(endpoints)));
}

void ServiceConfiguration::encodeBaseKeys(archive::KeyedArchiver& coder) const {
  coder.encodeURL(endpoints_.authorizationEndpoint, "authorizationEndpoint");
  coder.encodeURL(endpoints_.tokenEndpoint, "tokenEndpoint");
  coder.encodeURL(endpoints_.revocationEndpoint, "revocationEndpoint");
  coder.encodeURL(endpoints_.registrationEndpoint, "registrationEndpoint");
  coder.encodeURL(endpoints_.userInfoEndpoint, "userInfoEndpoint");
}

void ServiceConfiguration::encodeWithCoder(archive::KeyedArchiver& coder) const { encodeBaseKeys(coder); }

std::optional<Endpoints> ServiceConfiguration::decodeEndpoints(archive::KeyedUnarchiver& coder) {
  auto authorization = coder.decodeURL("authorizationEndpoint");
  auto token = coder.decodeURL("tokenEndpoint");
  // Without either required URL the coder gets the reason and the caller gets nothing. The other
  // three are passed on as decoded, so an absent one stays absent.
  if (!authorization || !token) {
    coder.failWithReason("a configuration needs its authorization and token endpoints");
    return std::nullopt;
  }
  return Endpoints{std::move(*authorization), std::move(*token), coder.decodeURL("revocationEndpoint"),
                   coder.decodeURL("registrationEndpoint"), coder.decodeURL("userInfoEndpoint")};
}

std::shared_ptr<archive::Codable> ServiceConfiguration::decodeWithCoder(archive::KeyedUnarchiver& coder) {
  auto endpoints = decodeEndpoints(coder);
  // decodeEndpoints has already told the coder why, so null is enough here.
  if (!endpoints) return nullptr;
  return std::shared_ptr<ServiceConfiguration>(new ServiceConfiguration(std::move(*endpoints)));
}

std::string ServiceConfiguration::description() const {
  return "<ServiceConfiguration authorizationEndpoint: " + authorizationEndpoint().absoluteString() +
         " tokenEndpoint: " + tokenEndpoint().absoluteString() + ">";
}

}  // namespace platform::oauth
