/*
 * Takes a URI reference apart into parts that can be changed one by one, then puts them together
 * again. The parts after the scheme are stored percent-encoded: plain setters encode and plain
 * getters decode. Setters do not check whether the parts fit together; string() does that when
 * asked, and url() parses its result. Query items are a view of query_ rather than separate state,
 * so setting items replaces the query and the reverse.
 */
#include "platform/foundation/url_components.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/percent_encoding.h"
#include "uri_parts.h"

namespace platform {
namespace {

// Gives none both for an absent part and for one that percentDecode() refuses.
std::optional<std::string> decoded(const std::optional<std::string>& encoded) {
  if (!encoded) return std::nullopt;
  return percentDecode(*encoded);
}

std::optional<std::string> encoded(const std::optional<std::string>& plain, CharacterSet set) {
  if (!plain) return std::nullopt;
  return percentEncode(*plain, set);
}

// Query item names and values keep the query's characters except those that
// would split the item or the query, and "+", which servers read as a space.
const AllowedCharacters& queryItemAllowed() {
  static const AllowedCharacters set = AllowedCharacters::of(CharacterSet::URLQueryAllowed).removing("&=+#");
  return set;
}

}  // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
  const auto parts = uri::parseReference(text);
  if (!parts) return std::nullopt;
  URLComponents c;
  if (parts->scheme) c.setScheme(*parts->scheme);
  if (parts->hasAuthority) {
    c.host_ = parts->host;
    if (parts->userInfo) {
      const auto colon = parts->userInfo->find(':');
      // Splits at the first colon: "u:p:q" gives "u" and "p:q", "u:" gives an empty password and
      // "u" gives none.
      c.user_ = parts->userInfo->substr(0, colon);
      if (colon != std::string::npos) c.password_ = parts->userInfo->substr(colon + 1);
    }
    // An empty port, as in "h:", counts as no port. Others are at most 65535 after parsing, so
    // stoi() cannot throw.
    if (parts->port && !parts->port->empty()) c.port_ = std::stoi(*parts->port);
  }
  c.path_ = parts->path;
  c.query_ = parts->query;
  c.fragment_ = parts->fragment;
  return c;
}

std::optional<URLComponents> URLComponents::fromURL(const URL& url) { return parse(url.absoluteString()); }

void URLComponents::setScheme(std::optional<std::string> scheme) {
  if (scheme) {
    std::transform(scheme->begin(), scheme->end(), scheme->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  scheme_ = std::move(scheme);
}

std::optional<std::string> URLComponents::user() const { return decoded(user_); }
// The user set lacks ":", so "a:b" is stored as "a%3Ab" and cannot spill into the password.
void URLComponents::setUser(const std::optional<std::string>& user) { user_ = encoded(user, CharacterSet::URLUserAllowed); }

std::optional<std::string> URLComponents::password() const { return decoded(password_); }
void URLComponents::setPassword(const std::optional<std::string>& password) {
  password_ = encoded(password, CharacterSet::URLPasswordAllowed);
}

std::optional<std::string> URLComponents::host() const { return decoded(host_); }
// An IPv6 host is given without brackets. Its colons stay unescaped, and string() takes them as
// the sign to add the brackets.
void URLComponents::setHost(const std::optional<std::string>& host) { host_ = encoded(host, CharacterSet::URLHostAllowed); }

// The return type has no room for none, so a path that does not decode comes back encoded.
std::string URLComponents::path() const { return percentDecode(path_).value_or(path_); }
// Expects plain text: an already encoded "a%20b" is stored as "a%2520b".
void URLComponents::setPath(std::string_view path) { path_ = percentEncode(path, CharacterSet::URLPathAllowed); }

std::optional<std::string> URLComponents::query() const { return decoded(query_); }
void URLComponents::setQuery(const std::optional<std::string>& query) {
  query_ = encoded(query, CharacterSet::URLQueryAllowed);
}

std::optional<std::string> URLComponents::fragment() const { return decoded(fragment_); }
void URLComponents::setFragment(const std::optional<std::string>& fragment) {
  fragment_ = encoded(fragment, CharacterSet::URLFragmentAllowed);
}

// No query gives none, an empty query an empty list. In "a=1&b&c=" the values are "1", none and an
// empty string, which keeps "b" and "c=" distinct when written back.
std::optional<std::vector<URLQueryItem>> URLComponents::percentEncodedQueryItems() const {
  if (!query_) return std::nullopt;
  std::vector<URLQueryItem> items;
  if (query_->empty()) return items;
  std::string_view rest = *query_;
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    // Only the first "=" splits, so "k=a=b" has the value "a=b".
    const auto eq = piece.find('=');
    URLQueryItem item;
    item.name = std::string(piece.substr(0, eq));
    if (eq != std::string_view::npos) item.value = std::string(piece.substr(eq + 1));
    items.push_back(std::move(item));
    // Tested after the push, so a trailing "&" yields a last item with an empty name.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return items;
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
  auto items = percentEncodedQueryItems();
  if (!items) return std::nullopt;
  for (auto& item : *items) {
    // Decoding after the split keeps an escaped "&" or "=" inside its item. Text that does not
    // decode stays encoded.
    item.name = percentDecode(item.name).value_or(item.name);
    if (item.value) item.value = percentDecode(*item.value).value_or(*item.value);
  }
  return items;
}

// Joins the items as given, with no escaping; string() later refuses ill-formed characters. An
// empty list sets an empty query, written as a bare "?", while none removes the query.
void URLComponents::setPercentEncodedQueryItems(const std::optional<std::vector<URLQueryItem>>& items) {
  if (!items) {
    query_.reset();
    return;
  }
  std::string query;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (i > 0) query += '&';
    query += (*items)[i].name;
    if ((*items)[i].value) {
      query += '=';
      query += *(*items)[i].value;
    }
  }
  query_ = std::move(query);
}

void URLComponents::setQueryItems(const std::optional<std::vector<URLQueryItem>>& items) {
  if (!items) {
    query_.reset();
    return;
  }
  std::vector<URLQueryItem> encodedItems;
  encodedItems.reserve(items->size());
  for (const auto& item : *items) {
    URLQueryItem e;
    // The name "a+b&c" becomes "a%2Bb%26c", so it reads back as one item.
    e.name = percentEncode(item.name, queryItemAllowed());
    if (item.value) e.value = percentEncode(*item.value, queryItemAllowed());
    encodedItems.push_back(std::move(e));
  }
  setPercentEncodedQueryItems(encodedItems);
}

// Composes only after each present part has passed its check, and gives none as soon as one fails.
std::optional<std::string> URLComponents::string() const {
  uri::Parts parts;
  if (scheme_) {
    if (!uri::isValidScheme(*scheme_)) return std::nullopt;
    parts.scheme = scheme_;
  }
  // Any one of these forces the "//", with an empty host if only the others are set.
  parts.hasAuthority = host_ || user_ || password_ || port_;
  if (parts.hasAuthority) {
    if (user_ && !uri::isValidUserInfo(*user_, false)) return std::nullopt;
    // parse() may have stored a raw ":" in the password, where it is harmless; in the user it
    // would start the password early.
    if (password_ && !uri::isValidUserInfo(*password_, true)) return std::nullopt;
    if (user_ || password_) parts.userInfo = user_.value_or("") + (password_ ? ":" + *password_ : "");
    parts.host = host_.value_or("");
    parts.hostIsLiteral = parts.host.find(':') != std::string::npos;
    if (parts.hostIsLiteral ? !uri::isValidIPLiteral(parts.host) : !uri::isValidRegName(parts.host)) {
      return std::nullopt;
    }
    if (port_) {
      if (*port_ < 0 || *port_ > 65535) return std::nullopt;
      parts.port = std::to_string(*port_);
    }
    // Without its slash the path would run into the host: "h" and "a" would read as "ha".
    if (!path_.empty() && path_[0] != '/') return std::nullopt;
  } else {
    // After composing, such a path would be read as an authority.
    if (path_.substr(0, 2) == "//") return std::nullopt;
    // Without a scheme, a ":" in the first segment would read as one.
    if (!scheme_ && path_.substr(0, path_.find('/')).find(':') != std::string::npos) return std::nullopt;
  }
  if (!uri::isValidPath(path_)) return std::nullopt;
  parts.path = path_;
  if (query_ && !uri::isValidQueryOrFragment(*query_)) return std::nullopt;
  if (fragment_ && !uri::isValidQueryOrFragment(*fragment_)) return std::nullopt;
  parts.query = query_;
  parts.fragment = fragment_;
  return uri::compose(parts);
}

// Also gives none without a scheme, since URL::parse() requires one, although string() may
// succeed.
std::optional<URL> URLComponents::url() const {
  const auto text = string();
  if (!text) return std::nullopt;
  return URL::parse(*text);
}

}  // namespace platform
