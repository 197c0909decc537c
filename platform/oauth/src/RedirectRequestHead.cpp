#include "platform/oauth/RedirectRequestHead.h"

namespace platform::oauth {

RedirectRequestHead parseRedirectRequestHead(std::string_view bytes, std::size_t maxBytes) {
  RedirectRequestHead head;
  const std::string_view seen = bytes.substr(0, maxBytes);
  const auto end = seen.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    head.status = bytes.size() >= maxBytes ? RedirectRequestHead::Status::TooLarge : RedirectRequestHead::Status::Incomplete;
    return head;
  }
  head.status = RedirectRequestHead::Status::Complete;
  const std::string_view line = seen.substr(0, seen.find("\r\n"));
  const auto firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos) return head;
  const auto secondSpace = line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos || firstSpace == 0 || secondSpace == firstSpace + 1) return head;
  head.method = std::string(line.substr(0, firstSpace));
  head.target = std::string(line.substr(firstSpace + 1, secondSpace - firstSpace - 1));
  return head;
}

}  // namespace platform::oauth
