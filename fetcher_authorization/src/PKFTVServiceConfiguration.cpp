/*
 * Extends the ordinary service configuration with a device-code endpoint and makes the result
 * archivable. One factory builds instances from three URLs, while the inherited ways of creating
 * one throw because they cannot supply the extra endpoint. The class is registered with the
 * archive registry before the factory creates an instance, and decoding refuses an archive that
 * lacks the endpoint.
 */
#include "fetcher_authorization/PKFTVServiceConfiguration.h"

#include <cstdio>
#include <mutex>

#include "fetcher_authorization/PKFUnavailableInitializerException.h"
#include "platform/archive/ArchiveRegistry.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/oauth/ArchiveClasses.h"

namespace {
// Named in the exceptions below to tell the caller which initializer to use instead.
constexpr const char* kDesignated = "initWithAuthorizationEndpoint:TVAuthorizationEndpoint:tokenEndpoint:";
}

void PKFTVServiceConfiguration::init() { throw PKFUnavailableInitializerException("init", kDesignated); }

void PKFTVServiceConfiguration::initWithAuthorizationEndpoint(const platform::URL&, const platform::URL&) {
  throw PKFUnavailableInitializerException("initWithAuthorizationEndpoint:tokenEndpoint:", kDesignated);
}

PKFTVServiceConfiguration::Ref PKFTVServiceConfiguration::initWithAuthorizationEndpoint(
    platform::URL authorizationEndpoint, platform::URL TVAuthorizationEndpoint, platform::URL tokenEndpoint) {
  (void)archiveClass();
  // The order is positional: authorization endpoint first, token endpoint second, and the other
  // three left empty. Swapping the first two would still compile, as both are URLs.
  platform::oauth::Endpoints endpoints{std::move(authorizationEndpoint), std::move(tokenEndpoint), {}, {}, {}};
  return std::make_shared<const PKFTVServiceConfiguration>(Token{}, std::move(endpoints),
                                                           std::move(TVAuthorizationEndpoint));
}

std::string PKFTVServiceConfiguration::archiveClass() {
  // The registration runs once even when several threads arrive together, and the others wait
  // until it is done. The library's own classes go in first, since this class is registered with
  // ServiceConfiguration as its parent.
  static std::once_flag once;
  std::call_once(once, [] {
    platform::oauth::registerArchiveClasses();
    platform::archive::ArchiveRegistry::registerClass(kArchiveClassName, &PKFTVServiceConfiguration::initWithCoder,
                                                      platform::oauth::ServiceConfiguration::kArchiveClassName);
  });
  return kArchiveClassName;
}

void PKFTVServiceConfiguration::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  // The base keys must be written too, because initWithCoder rebuilds the endpoints from them
  // through decodeEndpoints.
  encodeBaseKeys(coder);
  coder.encodeURL(TVAuthorizationEndpoint_, kTVAuthorizationEndpointKey);
}

std::shared_ptr<platform::archive::Codable> PKFTVServiceConfiguration::initWithCoder(
    platform::archive::KeyedUnarchiver& coder) {
  auto endpoints = decodeEndpoints(coder);
  auto TVEndpoint = coder.decodeURL(kTVAuthorizationEndpointKey);
  if (!endpoints) return nullptr;
  // Only the missing device endpoint gets its reason recorded here; missing base endpoints have
  // already led to a plain null return.
  if (!TVEndpoint) {
    coder.failWithReason("a device configuration without its device-code endpoint");
    return nullptr;
  }
  // Unlike the factory this makes a non-const object, since the registry's decoder must return a
  // pointer to a mutable Codable.
  return std::make_shared<PKFTVServiceConfiguration>(Token{}, std::move(*endpoints), std::move(*TVEndpoint));
}

std::string PKFTVServiceConfiguration::description() const {
  char identity[32];
  std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
  return std::string("<PKFTVServiceConfiguration: ") + identity +
         ", TVAuthorizationEndpoint: " + TVAuthorizationEndpoint_.absoluteString() +
         " tokenEndpoint: " + tokenEndpoint().absoluteString() + ">";
}
