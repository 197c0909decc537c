/*
 * Keeps the identity provider's two base URLs in one process-wide, mutex-guarded instance. Readers
 * get copies, so their text stays valid while setHosts replaces the pair under a single lock.
 */
#include "fetcher_authorization/PKFIdentityProviderHosts.h"

#include <mutex>
#include <stdexcept>

#include "platform/foundation/url.h"

namespace {

struct Hosts {
  std::mutex mutex;
  std::string accounts = PKF_IDENTITY_ACCOUNTS_URL;
  std::string api = PKF_IDENTITY_API_URL;
};

Hosts& hosts() {
  static Hosts instance;
  return instance;
}

}  // namespace

std::string PKFIdentityProviderHosts::accountsHost() {
  std::lock_guard lock(hosts().mutex);
  return hosts().accounts;
}

std::string PKFIdentityProviderHosts::apiHost() {
  std::lock_guard lock(hosts().mutex);
  return hosts().api;
}

void PKFIdentityProviderHosts::setHosts(std::string accountsHost, std::string apiHost) {
  std::lock_guard lock(hosts().mutex);
  hosts().accounts = std::move(accountsHost);
  hosts().api = std::move(apiHost);
}

// Joins both parts as they stand, so the path brings its own leading slash. Text that does not
// parse, or parses to another scheme, throws instead of being returned.
std::string PKFIdentityProviderHosts::httpsURLString(const std::string& host, const char* path) {
  const std::string text = host + path;
  const auto url = platform::URL::parse(text);
  if (!url || url->scheme() != "https") throw std::invalid_argument("identity provider endpoint is not https: " + text);
  return text;
}
