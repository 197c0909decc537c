#pragma once
// The part of the redirect listener that reads what a browser sent: whether
// a connection's bytes so far hold a whole request head, the request line of
// a complete head, and the URL its target names on the listener. Pure
// functions of bytes, so they can be driven without a socket; any thread.
#include <cstddef>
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

struct RedirectRequestHead {
  enum class Status {
    Incomplete,  // the blank line that ends the head has not come yet
    Complete,    // `line` is read
    TooLarge,    // no complete head within the byte limit
  };
  Status status = Status::Incomplete;
  RedirectRequestLine line;
};

// The head in a connection's bytes so far ("<method> <target> <version>\r\n",
// header lines, "\r\n"), looking at no more than `maxBytes` of them.
[[nodiscard]] RedirectRequestHead parseRedirectRequestHead(std::string_view bytes, std::size_t maxBytes);

}  // namespace platform::oauth
