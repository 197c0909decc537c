#pragma once
// The part of the redirect listener that reads what a browser sent: the
// request line of a complete request head, and the URL its target names on
// the listener. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/url.h"

namespace platform::oauth {

struct RedirectRequestLine {
  std::string method;  // both empty when the first line has fewer than two blanks
  std::string target;
};

// `head` runs up to (at least) the blank line that ends the request head.
[[nodiscard]] RedirectRequestLine readRedirectRequestLine(std::string_view head);

// The URL of an origin-form target ("/path?query") on the loopback listener
// at `port`; none for any other target or one that does not parse.
[[nodiscard]] std::optional<URL> redirectRequestURL(std::string_view target, int port);

}  // namespace platform::oauth
