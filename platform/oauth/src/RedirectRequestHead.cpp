/*
 * Splits the first line of a request head at its first two blanks and joins a path target to the
 * loopback address.
 */
#include "RedirectRequestHead.h"

namespace platform::oauth {

RedirectRequestLine readRedirectRequestLine(std::string_view head) {
  RedirectRequestLine request;
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const auto firstSpace = line.find(' ');
  const auto secondSpace = line.find(' ', firstSpace + 1);
  if (firstSpace != std::string_view::npos && secondSpace != std::string_view::npos) {
    request.method = std::string(line.substr(0, firstSpace));
    // For "GET /cb?x=1 HTTP/1.1" the blanks sit at 3 and 11, so the target is 11 - 3 - 1 = 7
    // characters from index 4.
    request.target = std::string(line.substr(firstSpace + 1, secondSpace - firstSpace - 1));
  }
  return request;
}

std::optional<URL> redirectRequestURL(std::string_view target, int port) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  return URL::parse("http://127.0.0.1:" + std::to_string(port) + std::string(target));
}

}  // namespace platform::oauth
