#pragma once
// Whether two URLs name the same origin (scheme, host and effective port):
// the test for letting an "Authorization" header travel to a new URL.

#include <optional>

#include "platform/foundation/url.h"
#include "platform/url_session/HTTPHeaderFields.h"

// False when either URL is missing. A missing port counts as the scheme's
// default one, so "https://h/" and "https://h:443/" are the same origin.
[[nodiscard]] inline bool PKFIsSameOrigin(const std::optional<platform::URL>& a, const std::optional<platform::URL>& b) {
  if (!a || !b) return false;
  auto port = [](const platform::URL& u) {
    if (u.port()) return *u.port();
    if (platform::equalsIgnoringCase(u.scheme(), "https")) return 443;
    return platform::equalsIgnoringCase(u.scheme(), "http") ? 80 : -1;
  };
  return platform::equalsIgnoringCase(a->scheme(), b->scheme()) && platform::equalsIgnoringCase(a->host(), b->host()) &&
         port(*a) == port(*b);
}
