#pragma once
// An absolute URL (RFC 3986), an immutable value.
//
// parse() accepts only well-formed absolute URLs: a scheme, then an optional
// authority ([user[:password]@]host[:port], IPv6 and IPvFuture literals in
// brackets), a path, an optional query and an optional fragment, each made of
// the characters RFC 3986 allows there with well-formed "%XX" escapes. Text
// outside that (spaces, non-ASCII, stray "%", bad ports) gives none: callers
// percent-encode first. The text is kept as written except that the scheme is
// lower-cased; components are returned percent-encoded unless named decoded.
// Safe to share between threads (immutable).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
 public:
  [[nodiscard]] static std::optional<URL> parse(std::string_view text);
  // Resolves a URI reference (absolute or relative) against a base, per
  // RFC 3986 §5.2 (strict: a reference with a scheme is taken as it is,
  // dot segments removed). None when the reference is malformed.
  [[nodiscard]] static std::optional<URL> resolve(std::string_view reference, const URL& base);
  // "file://" + the absolute path, percent-encoded; a relative path is taken
  // against the current working directory.
  [[nodiscard]] static URL fileURL(const std::string& path);

  [[nodiscard]] const std::string& absoluteString() const { return text_; }
  [[nodiscard]] const std::string& scheme() const { return scheme_; }  // lower-cased
  [[nodiscard]] bool hasAuthority() const { return hasAuthority_; }
  // Decoded user and password of the user information; none when absent.
  [[nodiscard]] std::optional<std::string> user() const;
  [[nodiscard]] std::optional<std::string> password() const;
  // The host as written (IP literals without brackets); empty when none.
  [[nodiscard]] const std::string& host() const { return host_; }
  [[nodiscard]] std::optional<int> port() const { return port_; }  // explicit port only
  [[nodiscard]] const std::string& path() const { return path_; }   // percent-encoded
  [[nodiscard]] std::string decodedPath() const;  // the encoded path when it does not decode
  [[nodiscard]] const std::optional<std::string>& query() const { return query_; }  // without "?"
  [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }  // without "#"

  [[nodiscard]] bool isFileURL() const { return scheme_ == "file"; }
  // The decoded path of a file URL; empty for other URLs.
  [[nodiscard]] std::string filePath() const;
  // Decoded last segment of the path: "b" for "/a/b" and "/a/b/", "/" for "/",
  // "" for an empty path.
  [[nodiscard]] std::string lastPathComponent() const;
  // Text after the last "." of the last path component, "" when none.
  [[nodiscard]] std::string pathExtension() const;

  [[nodiscard]] URL withoutQuery() const;     // also drops the fragment
  [[nodiscard]] URL withoutFragment() const;
  // The same URL with this (already percent-encoded) query, or none to drop
  // it; none when the query holds characters a query may not.
  [[nodiscard]] std::optional<URL> withQuery(const std::optional<std::string>& encodedQuery) const;
  // Appends decoded path text (percent-encoded here; a "/" in it separates
  // segments) with a "/" between; query and fragment are dropped.
  [[nodiscard]] URL appendingPathComponent(std::string_view component) const;

  friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }
  [[nodiscard]] std::size_t hash() const;

 private:
  friend class URLComponents;
  URL() = default;
  void rebuild();  // recomposes text_ from the components

  std::string text_;
  std::string scheme_;
  bool hasAuthority_ = false;
  std::optional<std::string> userInfo_;  // percent-encoded, as written
  std::string host_;
  bool hostIsLiteral_ = false;  // written in brackets
  std::optional<int> port_;
  bool emptyPort_ = false;  // "host:" with no digits, kept as written
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// True only for hosts that name this machine: an IPv4 address in
// 127.0.0.0/8 (dotted quad), the IPv6 address ::1 (with or without brackets),
// or "localhost" itself (any case). Names that merely begin with "127." or end
// in ".localhost" are not loopback.
[[nodiscard]] bool isLoopbackHost(std::string_view host);

}  // namespace platform

template <>
struct std::hash<platform::URL> {
  std::size_t operator()(const platform::URL& url) const { return url.hash(); }
};
