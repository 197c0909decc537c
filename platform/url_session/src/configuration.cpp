/*
 * Builds session configurations by layering. The constructor sets the resource timeout and the
 * network probe, the default factory adds the shared cookie store, and the ephemeral and
 * background factories start from that result and change it. A new default therefore belongs in
 * the constructor or the default factory to reach all three kinds.
 */
#include <cstdlib>

#include "platform/url_session/HTTPCookieStorage.h"
#include "platform/url_session/NetworkInterfaceProbe.h"
#include "platform/url_session/URLSessionConfiguration.h"

namespace platform {

namespace {

double resourceTimeoutDefault() {
  if (const char* text = std::getenv("PK_URL_RESOURCE_TIMEOUT")) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // The whole text must be a positive number, so "30" gives 30 seconds, while "30s" stops at the
    // "s" and falls through to the built-in default.
    if (end != text && *end == '\0' && seconds > 0) return seconds;
  }
  return URLSessionConfiguration::kDefaultTimeoutIntervalForResource;
}

}  // namespace

URLSessionConfiguration::URLSessionConfiguration()
    : resourceTimeout_(resourceTimeoutDefault()), probe_(NetworkInterfaceProbe::system()) {}

std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::defaultSessionConfiguration() {
  std::shared_ptr<URLSessionConfiguration> c(new URLSessionConfiguration());
  c->cookieStorage_ = HTTPCookieStorage::sharedHTTPCookieStorage();
  return c;
}

std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::ephemeralSessionConfiguration() {
  auto c = defaultSessionConfiguration();
  c->ephemeral_ = true;
  c->cookieStorage_ = std::make_shared<HTTPCookieStorage>();  // private, in memory, gone with the session
  return c;
}

std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
    std::string identifier) {
  auto c = defaultSessionConfiguration();
  c->identifier_ = std::move(identifier);
  return c;
}

std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::copy() const {
  return std::shared_ptr<URLSessionConfiguration>(new URLSessionConfiguration(*this));
}

}  // namespace platform
