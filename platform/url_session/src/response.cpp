/*
 * Turns a response's header fields into the typed facts callers ask for: MIME type, charset,
 * expected length and status text. The HTTP constructor parses Content-Type and Content-Length
 * first, hands the results to the URLResponse base, and only then takes over the fields. Malformed
 * or absent values do not fail: they leave an optional empty or the length at -1. Only create
 * checks the status code.
 */
#include <cctype>

#include "platform/url_session/HTTPURLResponse.h"
#include "platform/url_session/URLResponse.h"

namespace platform {

namespace {

// Strips spaces and tabs at both ends, the optional blanks HTTP allows around values, and
// lowercases the rest so that callers can compare directly.
std::string lowerTrimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char above 127 can be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// RFC 9110 §8.3.1: type "/" subtype *( OWS ";" OWS parameter ).
void parseContentType(const std::optional<std::string>& value, std::optional<std::string>& mime,
                      std::optional<std::string>& charset) {
  // Without the header both outputs stay as they were, which is empty for ContentType.
  if (!value) return;
  std::string_view v(*value);
  auto semi = v.find(';');
  // With no ";" semi is npos and substr takes the whole value. For text/html; charset="UTF-8" this
  // gives "text/html", and the loop below then gives "utf-8".
  std::string type = lowerTrimmed(v.substr(0, semi));
  if (!type.empty()) mime = type;
  while (semi != std::string_view::npos) {
    // semi is moved on before any continue below, so a skipped parameter cannot stall the loop. If
    // charset is repeated, the last non-empty one wins.
    v.remove_prefix(semi + 1);
    semi = v.find(';');
    std::string_view param = v.substr(0, semi);
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lowerTrimmed(param.substr(0, eq)) != "charset") continue;
    std::string cs = lowerTrimmed(param.substr(eq + 1));
    // The length test keeps a lone quote mark from counting as both the opening and the closing
    // one.
    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
    if (!cs.empty()) charset = cs;
  }
}

// Returns -1 for an unknown length, which covers a missing header, an empty value, a sign, a list
// such as "5, 5" or any other non-digit.
long long parseLength(const std::optional<std::string>& value) {
  if (!value) return -1;
  std::string v = lowerTrimmed(*value);
  // Eighteen digits stay below 10^18, which fits a 64-bit long long, so the sum below cannot
  // overflow. The limit counts leading zeros too.
  if (v.empty() || v.size() > 18) return -1;
  long long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

URLResponse::URLResponse(URL url, std::optional<std::string> mimeType, long long expectedContentLength,
                         std::optional<std::string> textEncodingName)
    : url_(std::move(url)),
      mimeType_(std::move(mimeType)),
      expectedLength_(expectedContentLength),
      textEncoding_(std::move(textEncodingName)) {}

std::shared_ptr<URLResponse> URLResponse::create(URL url, std::optional<std::string> mimeType,
                                                 long long expectedContentLength,
                                                 std::optional<std::string> textEncodingName) {
  return std::make_shared<URLResponse>(std::move(url), std::move(mimeType), expectedContentLength,
                                       std::move(textEncodingName));
}

// Falls back to "Unknown" when the URL gives no usable last component, that is an empty one or
// just "/".
std::string URLResponse::suggestedFilename() const {
  std::string last = url_.lastPathComponent();
  return (last.empty() || last == "/") ? std::string("Unknown") : last;
}

// Holds both results of one Content-Type parse, so that the delegated constructor can move each
// into its own base argument without parsing twice.
struct HTTPURLResponse::ContentType {
  explicit ContentType(const HTTPHeaderFields& headers) { parseContentType(headers.value("Content-Type"), mime, charset); }
  std::optional<std::string> mime, charset;
};

// The move here is only a cast to an rvalue reference, so ContentType can still read headerFields
// in the same argument list, whichever argument is evaluated first.
HTTPURLResponse::HTTPURLResponse(URL url, int statusCode, std::string httpVersion, HTTPHeaderFields headerFields)
    : HTTPURLResponse(std::move(url), statusCode, std::move(httpVersion), std::move(headerFields),
                      ContentType(headerFields)) {}

// The fields are only bound here and moved into place after the base has
// read what it needs from them.
HTTPURLResponse::HTTPURLResponse(URL url, int statusCode, std::string httpVersion, HTTPHeaderFields&& headerFields,
                                 ContentType&& contentType)
    : URLResponse(std::move(url), std::move(contentType.mime), parseLength(headerFields.value("Content-Length")),
                  std::move(contentType.charset)),
      status_(statusCode),
      version_(std::move(httpVersion)),
      headers_(std::move(headerFields)) {}

std::shared_ptr<HTTPURLResponse> HTTPURLResponse::create(URL url, int statusCode, std::string httpVersion,
                                                         HTTPHeaderFields headerFields) {
  // Any three-digit code passes, including unassigned ones such as 799. Outside that range the
  // caller gets null and must check for it; calling the constructor directly skips this test.
  if (statusCode < 100 || statusCode > 999) return nullptr;
  return std::make_shared<HTTPURLResponse>(std::move(url), statusCode, std::move(httpVersion),
                                           std::move(headerFields));
}

// Known codes get their own phrase, others the phrase of their hundred: 404 gives "not found", 418
// "client error", 299 "success" and 600 "unknown". The texts are not the standard reason phrases;
// 200 gives "no error".
std::string HTTPURLResponse::localizedStringForStatusCode(int statusCode) {
  switch (statusCode) {
    case 100: return "continue";
    case 101: return "switching protocols";
    case 200: return "no error";
    case 201: return "created";
    case 202: return "accepted";
    case 203: return "non-authoritative information";
    case 204: return "no content";
    case 205: return "reset content";
    case 206: return "partial content";
    case 300: return "multiple choices";
    case 301: return "moved permanently";
    case 302: return "found";
    case 303: return "see other";
    case 304: return "not modified";
    case 305: return "needs proxy";
    case 307: return "temporarily redirected";
    case 308: return "permanent redirect";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 402: return "payment required";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 406: return "unacceptable";
    case 407: return "proxy authentication required";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 410: return "no longer exists";
    case 411: return "length required";
    case 412: return "precondition failed";
    case 413: return "request too large";
    case 414: return "requested URL too long";
    case 415: return "unsupported media type";
    case 416: return "requested range not satisfiable";
    case 417: return "expectation failed";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    case 505: return "unsupported version";
    default: break;
  }
  if (statusCode >= 100 && statusCode < 200) return "informational";
  if (statusCode >= 200 && statusCode < 300) return "success";
  if (statusCode >= 300 && statusCode < 400) return "redirected";
  if (statusCode >= 400 && statusCode < 500) return "client error";
  if (statusCode >= 500 && statusCode < 600) return "server error";
  return "unknown";
}

}  // namespace platform
