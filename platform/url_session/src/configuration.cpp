#include "platform/url_session/NetworkInterfaceProbe.h"
#include "platform/url_session/URLSessionConfiguration.h"

namespace platform {

URLSessionConfiguration::URLSessionConfiguration() : probe_(NetworkInterfaceProbe::system()) {}

std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::defaultSessionConfiguration() {
  return std::shared_ptr<URLSessionConfiguration>(new URLSessionConfiguration());
}

std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::ephemeralSessionConfiguration() {
  auto c = defaultSessionConfiguration();
  c->ephemeral_ = true;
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
