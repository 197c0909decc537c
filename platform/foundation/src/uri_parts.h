#pragma once
// The RFC 3986 grammar shared by URL and URLComponents: splitting a URI
// reference into its five parts, checking each part's characters, composing
// (§5.3) and removing dot segments (§5.2.4).

#include <optional>
#include <string>
#include <string_view>

namespace platform::uri {

struct Parts {
  std::optional<std::string> scheme;  // as written
  bool hasAuthority = false;
  std::optional<std::string> userInfo;  // percent-encoded
  std::string host;                     // IP literals without brackets
  bool hostIsLiteral = false;
  std::optional<std::string> port;  // the digits as written, perhaps empty
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Any URI reference; none when malformed.
[[nodiscard]] std::optional<Parts> parseReference(std::string_view text);
[[nodiscard]] std::string compose(const Parts& parts);
[[nodiscard]] std::string removeDotSegments(std::string_view path);

[[nodiscard]] bool isValidScheme(std::string_view text);
// Characters of user information (unreserved, sub-delims, ":" when allowColon, escapes).
[[nodiscard]] bool isValidUserInfo(std::string_view text, bool allowColon);
[[nodiscard]] bool isValidRegName(std::string_view text);
// The inside of "[...]": an IPv6 address (with an optional "%25" zone) or IPvFuture.
[[nodiscard]] bool isValidIPLiteral(std::string_view text);
[[nodiscard]] bool isValidPort(std::string_view digits);  // empty, or 0-65535
[[nodiscard]] bool isValidPath(std::string_view text);
[[nodiscard]] bool isValidQueryOrFragment(std::string_view text);

}  // namespace platform::uri
