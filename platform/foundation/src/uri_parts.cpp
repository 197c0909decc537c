/*
 * Splits a URI reference, checks its characters, joins parts back into text and simplifies paths.
 * parseReference() consumes the text from left to right, scheme, authority, path, query, then
 * fragment, and returns no result at the first part its validator refuses. Escapes are checked but
 * not decoded, so the parts hold encoded text that compose() can write back as it is. The
 * functions keep no state between calls.
 */
#include "uri_parts.h"

#include <arpa/inet.h>

namespace platform::uri {
namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// True when every character is allowed by `extra` or is unreserved, a
// sub-delimiter or part of a well-formed "%XX" escape.
template <class Extra>
bool allCharacters(std::string_view text, Extra extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Only the form of an escape is checked; "%FF" passes here although it does not decode to
      // UTF-8.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && !extra(c)) {
      return false;
    }
  }
  return true;
}

// The "/" counts as a path character, so a whole path is checked in one pass without splitting it
// into segments.
bool isPathChar(char c) { return c == ':' || c == '@' || c == '/'; }

}  // namespace

bool isValidScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return false;
  for (char c : text) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool isValidUserInfo(std::string_view text, bool allowColon) {
  return allCharacters(text, [allowColon](char c) { return allowColon && c == ':'; });
}

bool isValidRegName(std::string_view text) {
  return allCharacters(text, [](char) { return false; });
}

bool isValidIPLiteral(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == 'v' || text[0] == 'V') {  // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
    std::size_t i = 1;
    while (i < text.size() && isHex(text[i])) ++i;
    // An i of 1 means no hex digit followed the "v", and the last test demands a character after
    // the dot: "v1.a" passes, "v.a" and "v1." do not.
    if (i == 1 || i >= text.size() || text[i] != '.' || i + 1 == text.size()) return false;
    for (++i; i < text.size(); ++i) {
      if (!isUnreserved(text[i]) && !isSubDelim(text[i]) && text[i] != ':') return false;
    }
    return true;
  }
  std::string_view address = text;
  const auto zone = text.find('%');
  if (zone != std::string_view::npos) {  // RFC 6874: "%25" then a non-empty zone
    address = text.substr(0, zone);
    const std::string_view rest = text.substr(zone);
    // Four characters are "%25" plus at least one of the zone; "::1%25a" leaves "::1" for
    // inet_pton().
    if (rest.size() < 4 || rest.substr(0, 3) != "%25") return false;
    if (!allCharacters(rest.substr(3), [](char) { return false; })) return false;
    for (char c : rest.substr(3)) {
      // allCharacters() lets sub-delimiters through, but a zone may hold only unreserved
      // characters and escapes.
      if (isSubDelim(c)) return false;
    }
  }
  // The longest textual IPv6 address, one with a dotted IPv4 tail, has 45 characters.
  if (address.size() > 45) return false;
  // inet_pton() needs a terminated string, which a view does not promise.
  const std::string copy(address);
  in6_addr out{};
  return inet_pton(AF_INET6, copy.c_str(), &out) == 1;
}

bool isValidPort(std::string_view digits) {
  // Five digits bound the value at 99999, so it cannot overflow. Leading zeros count towards the
  // five: "00080" passes, "000080" does not. Empty text leaves 0 and passes.
  if (digits.size() > 5) return false;
  long value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= 65535;
}

bool isValidPath(std::string_view text) { return allCharacters(text, isPathChar); }

bool isValidQueryOrFragment(std::string_view text) {
  return allCharacters(text, [](char c) { return isPathChar(c) || c == '?'; });
}

std::optional<Parts> parseReference(std::string_view text) {
  Parts parts;
  std::string_view rest = text;

  // Scheme: letters up to the first ":" that comes before any "/", "?" or "#".
  const auto colon = rest.find(':');
  const auto delimiter = rest.find_first_of("/?#");
  if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter)) {
    const std::string_view scheme = rest.substr(0, colon);
    // A relative reference's first segment may not hold ":", so a colon
    // here must end a well-formed scheme.
    if (!isValidScheme(scheme)) return std::nullopt;
    parts.scheme = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }

  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    // With no delimiter left, end is npos and the authority takes all the remaining text.
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(authority.size());
    parts.hasAuthority = true;

    // The first "@" ends the user information; a second one lands in the host or port, whose
    // checks refuse it.
    const auto at = authority.find('@');
    if (at != std::string_view::npos) {
      const std::string_view userInfo = authority.substr(0, at);
      if (!isValidUserInfo(userInfo, true)) return std::nullopt;
      parts.userInfo = std::string(userInfo);
      authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view literal = authority.substr(1, close - 1);
      if (!isValidIPLiteral(literal)) return std::nullopt;
      parts.host = std::string(literal);
      parts.hostIsLiteral = true;
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        hasPort = true;
        portText = after.substr(1);
      }
    } else {
      // An unbracketed host cannot hold ":", so "h:80:90" splits at the last colon and its host
      // "h:80" is then refused.
      const auto portColon = authority.rfind(':');
      std::string_view host = authority;
      if (portColon != std::string_view::npos) {
        host = authority.substr(0, portColon);
        hasPort = true;
        portText = authority.substr(portColon + 1);
      }
      if (!isValidRegName(host)) return std::nullopt;
      parts.host = std::string(host);
    }
    if (hasPort) {
      if (!isValidPort(portText)) return std::nullopt;
      // For "h:" this stores an empty string rather than leaving the port unset, so compose() can
      // restore the colon.
      parts.port = std::string(portText);
    }
  }

  const auto queryStart = rest.find_first_of("?#");
  const std::string_view path = rest.substr(0, queryStart);
  if (!isValidPath(path)) return std::nullopt;
  if (parts.hasAuthority && !path.empty() && path[0] != '/') return std::nullopt;
  parts.path = std::string(path);
  rest.remove_prefix(path.size());

  if (!rest.empty() && rest[0] == '?') {
    const auto hash = rest.find('#');
    // The length leaves out the "?": in "?a#b" the hash is at 2, so one character, "a", is taken.
    const std::string_view query = rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
    if (!isValidQueryOrFragment(query)) return std::nullopt;
    parts.query = std::string(query);
    rest.remove_prefix(1 + query.size());
  }
  if (!rest.empty() && rest[0] == '#') {
    const std::string_view fragment = rest.substr(1);
    if (!isValidQueryOrFragment(fragment)) return std::nullopt;
    parts.fragment = std::string(fragment);
  }
  return parts;
}

// Does no checking of its own. Separators follow presence, not content, so an empty but present
// query still writes its "?" and the text survives a round trip.
std::string compose(const Parts& parts) {
  std::string out;
  if (parts.scheme) {
    out += *parts.scheme;
    out += ':';
  }
  if (parts.hasAuthority) {
    out += "//";
    if (parts.userInfo) {
      out += *parts.userInfo;
      out += '@';
    }
    if (parts.hostIsLiteral) {
      out += '[';
      out += parts.host;
      out += ']';
    } else {
      out += parts.host;
    }
    if (parts.port) {
      out += ':';
      out += *parts.port;
    }
  }
  out += parts.path;
  if (parts.query) {
    out += '?';
    out += *parts.query;
  }
  if (parts.fragment) {
    out += '#';
    out += *parts.fragment;
  }
  return out;
}

// Each pass shortens the input, either by rewriting its front or by moving one segment with its
// leading slash to the output. For "/a/b/../c" the output reaches "/a/b", then "/../c" becomes
// "/c" and the output is cut to "/a", giving "/a/c".
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.substr(0, 3) == "../") {
      input.remove_prefix(3);
    } else if (input.substr(0, 2) == "./") {
      input.remove_prefix(2);
    } else if (input.substr(0, 3) == "/./") {
      // Only two of the three characters go, since the second slash must lead the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.substr(0, 4) == "/../" || input == "/..") {
      if (input.size() == 3) {
        input = "/";
      } else {
        input.remove_prefix(3);
      }
      const auto slash = output.rfind('/');
      // Drops the last segment together with its slash. On an empty output nothing happens, so
      // "/../a" gives "/a".
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // Searching past a leading slash keeps the segment from being empty, which would stop the
      // loop from advancing.
      const auto next = input.find('/', input[0] == '/' ? 1 : 0);
      const std::string_view segment = input.substr(0, next);
      output += segment;
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

}  // namespace platform::uri
