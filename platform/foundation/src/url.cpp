/*
 * Parses, resolves and edits absolute URLs. A URL holds its parts in encoded form beside text_,
 * the full string. parse() keeps the caller's text there apart from the scheme's case, while the
 * methods that change parts work on a copy and must call rebuild() before returning it, or the
 * text would no longer match. Accessors that decode do so on demand and fall back to the encoded
 * text if percentDecode() fails.
 */
#include "platform/foundation/url.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "platform/foundation/percent_encoding.h"
#include "uri_parts.h"

namespace platform {
namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

uri::Parts partsOf(const std::string& scheme, bool hasAuthority, const std::optional<std::string>& userInfo,
                   const std::string& host, bool hostIsLiteral, const std::optional<int>& port, bool emptyPort,
                   const std::string& path, const std::optional<std::string>& query,
                   const std::optional<std::string>& fragment) {
  uri::Parts p;
  p.scheme = scheme;
  p.hasAuthority = hasAuthority;
  p.userInfo = userInfo;
  p.host = host;
  p.hostIsLiteral = hostIsLiteral;
  if (port) {
    p.port = std::to_string(*port);
  } else if (emptyPort) {
    p.port = std::string();
  }
  p.path = path;
  p.query = query;
  p.fragment = fragment;
  return p;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  auto parts = uri::parseReference(text);
  // A relative reference parses well but has no scheme, so it is refused here; resolve() is the
  // way to use one.
  if (!parts || !parts->scheme) return std::nullopt;
  URL url;
  url.scheme_ = lowered(*parts->scheme);
  url.hasAuthority_ = parts->hasAuthority;
  url.userInfo_ = std::move(parts->userInfo);
  url.host_ = std::move(parts->host);
  url.hostIsLiteral_ = parts->hostIsLiteral;
  if (parts->port) {
    if (parts->port->empty()) {
      url.emptyPort_ = true;
    } else {
      // parseReference() has limited the port to five digits and 65535, so stoi() cannot throw.
      url.port_ = std::stoi(*parts->port);
    }
  }
  url.path_ = std::move(parts->path);
  url.query_ = std::move(parts->query);
  url.fragment_ = std::move(parts->fragment);
  // Kept as written (leading zeros of a port included); only the scheme changes case.
  url.text_ = url.scheme_ + std::string(text.substr(url.scheme_.size()));
  return url;
}

std::optional<URL> URL::resolve(std::string_view reference, const URL& base) {
  const auto ref = uri::parseReference(reference);
  if (!ref) return std::nullopt;
  uri::Parts target;
  const uri::Parts b = partsOf(base.scheme_, base.hasAuthority_, base.userInfo_, base.host_, base.hostIsLiteral_,
                               base.port_, base.emptyPort_, base.path_, base.query_, base.fragment_);
  if (ref->scheme) {
    target = *ref;
    target.path = uri::removeDotSegments(ref->path);
  } else {
    if (ref->hasAuthority) {
      target = *ref;
      target.path = uri::removeDotSegments(ref->path);
    } else {
      target = b;
      if (ref->path.empty()) {
        target.query = ref->query ? ref->query : b.query;
      } else {
        if (ref->path[0] == '/') {
          target.path = uri::removeDotSegments(ref->path);
        } else {
          std::string merged;
          if (b.hasAuthority && b.path.empty()) {
            merged = "/" + ref->path;
          } else {
            const auto slash = b.path.rfind('/');
            merged = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + ref->path;
          }
          target.path = uri::removeDotSegments(merged);
        }
        target.query = ref->query;
      }
    }
    target.scheme = b.scheme;
  }
  // The base's fragment is never inherited, even by an empty reference.
  target.fragment = ref->fragment;
  // Parsing the composed text again lowers the scheme, fills in the fields and rejects a target
  // that is not well formed.
  return parse(uri::compose(target));
}

// Treats the path as plain text, so a "%" in it becomes "%25". A relative path is put under the
// working directory, or under the root if getcwd() fails; an empty one gives the directory with a
// trailing slash.
URL URL::fileURL(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    std::string cwd(4096, '\0');
    if (getcwd(cwd.data(), cwd.size()) != nullptr) {
      // Cuts the buffer at the terminator, so that back() below sees the last character of the
      // directory.
      cwd.resize(cwd.find('\0'));
      absolute = cwd + (cwd.back() == '/' ? "" : "/") + absolute;
    } else {
      absolute = "/" + absolute;
    }
  }
  URL url;
  url.scheme_ = "file";
  url.hasAuthority_ = true;
  url.path_ = percentEncode(absolute, CharacterSet::URLPathAllowed);
  url.rebuild();
  return url;
}

// Must run after each change to a part. The port passes through an int, so one parsed as "080"
// comes out as "80".
void URL::rebuild() {
  text_ = uri::compose(
      partsOf(scheme_, hasAuthority_, userInfo_, host_, hostIsLiteral_, port_, emptyPort_, path_, query_, fragment_));
}

std::optional<std::string> URL::user() const {
  if (!userInfo_) return std::nullopt;
  const std::string encoded = userInfo_->substr(0, userInfo_->find(':'));
  return percentDecode(encoded).value_or(encoded);
}

std::optional<std::string> URL::password() const {
  if (!userInfo_) return std::nullopt;
  const auto colon = userInfo_->find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string encoded = userInfo_->substr(colon + 1);
  return percentDecode(encoded).value_or(encoded);
}

std::string URL::decodedPath() const { return percentDecode(path_).value_or(path_); }

std::string URL::filePath() const { return isFileURL() ? decodedPath() : std::string(); }

// Ignores trailing slashes and splits before decoding, so an escaped slash is no separator:
// "/a/b%2Fc/" gives "b/c".
std::string URL::lastPathComponent() const {
  std::string_view path = path_;
  if (path == "/") return "/";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string encoded(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return percentDecode(encoded).value_or(encoded);
}

std::string URL::pathExtension() const {
  const std::string last = lastPathComponent();
  const auto dot = last.rfind('.');
  // A name that only starts with a dot has no extension: ".profile" gives an empty string,
  // "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return std::string();
  return last.substr(dot + 1);
}

URL URL::withoutQuery() const {
  URL url = *this;
  // The fragment is removed along with the query.
  url.query_.reset();
  url.fragment_.reset();
  url.rebuild();
  return url;
}

URL URL::withoutFragment() const {
  URL url = *this;
  url.fragment_.reset();
  url.rebuild();
  return url;
}

// The query must already be encoded; ill-formed text gives no URL. Passing none removes the query,
// and the fragment stays either way.
std::optional<URL> URL::withQuery(const std::optional<std::string>& encodedQuery) const {
  if (encodedQuery && !uri::isValidQueryOrFragment(*encodedQuery)) return std::nullopt;
  URL url = *this;
  url.query_ = encodedQuery;
  url.rebuild();
  return url;
}

URL URL::appendingPathComponent(std::string_view component) const {
  URL url = *this;
  // An empty path gets a slash only after an authority, where the component would otherwise run
  // into the host.
  if (url.path_.empty() ? url.hasAuthority_ : url.path_.back() != '/') url.path_ += '/';
  // The path set keeps "/", so "a/b" adds two segments.
  url.path_ += percentEncode(component, CharacterSet::URLPathAllowed);
  url.query_.reset();
  url.fragment_.reset();
  url.rebuild();
  return url;
}

std::size_t URL::hash() const { return std::hash<std::string>{}(text_); }

bool isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string text(host);
  if (lowered(text) == "localhost") return true;
  in_addr v4{};
  // ntohl() puts the first octet in the top byte, so the whole 127 block counts as loopback.
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace platform
