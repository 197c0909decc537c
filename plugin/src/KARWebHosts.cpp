/*
 * Decides which addresses count as web pages: https on any host, http only on a loopback host.
 */
#include "plugin/KARWebHosts.h"

#include "platform/foundation/url.h"

bool KARIsWebPageURL(const platform::URL& url) {
  if (url.host().empty()) return false;
  if (url.scheme() == "https") return true;
  return url.scheme() == "http" && platform::isLoopbackHost(url.host());
}

// Accepts a bare host address only: a user, path, query or fragment makes it fail, while a port is
// not checked.
bool KARIsWebHost(const std::string& text) {
  const auto url = platform::URL::parse(text);
  return url && KARIsWebPageURL(*url) && !url->user() && url->path().empty() && !url->query() && !url->fragment();
}
