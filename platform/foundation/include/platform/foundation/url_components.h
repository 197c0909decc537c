#pragma once
// Mutable components of a URL reference, for composing and taking apart URLs.
//
// Every component is held percent-encoded. The plain setters encode with the
// component's allowed set (setHost with URLHostAllowed, setPath with
// URLPathAllowed, ...); the plain getters decode (none when the stored text
// does not decode as UTF-8). The percentEncoded* setters take text as it
// should appear; string() and url() answer none when the components do not form
// a well-formed reference. A plain value: not synchronised.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/url.h"

namespace platform {

// One name=value pair of a query. A pair without "=" has no value.
struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const URLQueryItem&, const URLQueryItem&) = default;
};

class URLComponents {
 public:
  URLComponents() = default;
  // Any URI reference, relative ones included; none when malformed.
  [[nodiscard]] static std::optional<URLComponents> parse(std::string_view text);
  [[nodiscard]] static std::optional<URLComponents> fromURL(const URL& url);

  [[nodiscard]] const std::optional<std::string>& scheme() const { return scheme_; }
  void setScheme(std::optional<std::string> scheme);  // lower-cased

  [[nodiscard]] std::optional<std::string> user() const;
  void setUser(const std::optional<std::string>& user);
  [[nodiscard]] const std::optional<std::string>& percentEncodedUser() const { return user_; }
  void setPercentEncodedUser(std::optional<std::string> user) { user_ = std::move(user); }

  [[nodiscard]] std::optional<std::string> password() const;
  void setPassword(const std::optional<std::string>& password);
  [[nodiscard]] const std::optional<std::string>& percentEncodedPassword() const { return password_; }
  void setPercentEncodedPassword(std::optional<std::string> password) { password_ = std::move(password); }

  // Hosts without brackets: an IPv6 literal is bracketed when composed.
  [[nodiscard]] std::optional<std::string> host() const;
  void setHost(const std::optional<std::string>& host);
  [[nodiscard]] const std::optional<std::string>& percentEncodedHost() const { return host_; }
  void setPercentEncodedHost(std::optional<std::string> host) { host_ = std::move(host); }

  [[nodiscard]] const std::optional<int>& port() const { return port_; }
  void setPort(std::optional<int> port) { port_ = port; }

  // The decoded path (as written when it does not decode).
  [[nodiscard]] std::string path() const;
  void setPath(std::string_view path);
  [[nodiscard]] const std::string& percentEncodedPath() const { return path_; }
  void setPercentEncodedPath(std::string path) { path_ = std::move(path); }

  [[nodiscard]] std::optional<std::string> query() const;
  void setQuery(const std::optional<std::string>& query);
  [[nodiscard]] const std::optional<std::string>& percentEncodedQuery() const { return query_; }
  void setPercentEncodedQuery(std::optional<std::string> query) { query_ = std::move(query); }

  [[nodiscard]] std::optional<std::string> fragment() const;
  void setFragment(const std::optional<std::string>& fragment);
  [[nodiscard]] const std::optional<std::string>& percentEncodedFragment() const { return fragment_; }
  void setPercentEncodedFragment(std::optional<std::string> fragment) { fragment_ = std::move(fragment); }

  // The query split at "&" and then at the first "="; names and values
  // percent-decoded ("+" stays "+"; a name or value that does not decode stays as
  // written). None when there is no query; an empty query gives no items.
  [[nodiscard]] std::optional<std::vector<URLQueryItem>> queryItems() const;
  // Sets the query from items, in order. Names and values are encoded with
  // URLQueryAllowed less "&", "=", "+" and "#", so that every item decodes back
  // to itself. None removes the query.
  void setQueryItems(const std::optional<std::vector<URLQueryItem>>& items);
  // Items as written (no decoding) and their counterpart setter (no encoding).
  [[nodiscard]] std::optional<std::vector<URLQueryItem>> percentEncodedQueryItems() const;
  void setPercentEncodedQueryItems(const std::optional<std::vector<URLQueryItem>>& items);

  // The composed reference (RFC 3986 §5.3); none when malformed.
  [[nodiscard]] std::optional<std::string> string() const;
  // The composed URL; none unless an absolute URL.
  [[nodiscard]] std::optional<URL> url() const;

 private:
  std::optional<std::string> scheme_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace platform
