#pragma once
// Reads the head of one HTTP request as the loopback redirect listener
// receives it: the bytes so far of a connection, which may end anywhere.
// A plain function of bytes, so it can be driven without a socket.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::oauth {

struct RedirectRequestHead {
  enum class Status {
    Incomplete,  // the blank line that ends the head has not come yet
    Complete,    // method and target are set (empty when the request line is malformed)
    TooLarge,    // no complete head within the byte limit
  };
  Status status = Status::Incomplete;
  std::string method;
  std::string target;
};

// The head in `bytes` ("<method> <target> <version>\r\n" then header lines
// up to "\r\n\r\n"), looking at no more than `maxBytes` of them.
[[nodiscard]] RedirectRequestHead parseRedirectRequestHead(std::string_view bytes, std::size_t maxBytes);

}  // namespace platform::oauth
