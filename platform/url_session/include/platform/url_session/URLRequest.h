#pragma once
// A URL load request: URL, method, header fields, body (bytes or a stream),
// timeout and cache policy.
//
// Requests have identity: the layer and its clients hand them around as
// std::shared_ptr<URLRequest>, and copy() makes a new object with equal
// contents (the body bytes and the body stream are shared, as both are
// handed on, not duplicated). A request is not synchronised: whoever holds
// one changes it on one thread at a time; the layer copies a request when it
// takes it, so later changes by the caller do not reach a task.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/input_stream.h"
#include "platform/foundation/url.h"
#include "platform/url_session/HTTPHeaderFields.h"
#include "platform/value.h"

namespace platform {

enum class URLRequestCachePolicy {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
  ReturnCacheDataDontLoad = 3,
};

class URLRequest : public Object {
 public:
  static constexpr double kDefaultTimeoutInterval = 60.0;

  explicit URLRequest(std::optional<URL> url = std::nullopt,
                      URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy,
                      double timeoutInterval = kDefaultTimeoutInterval);
  [[nodiscard]] static std::shared_ptr<URLRequest> create(
      std::optional<URL> url = std::nullopt,
      URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy,
      double timeoutInterval = kDefaultTimeoutInterval);

  // A new request object with the same contents.
  [[nodiscard]] std::shared_ptr<URLRequest> copy() const;

  [[nodiscard]] const std::optional<URL>& url() const { return url_; }
  void setURL(std::optional<URL> url) { url_ = std::move(url); }

  // "GET" unless set; an empty method reads as "GET".
  [[nodiscard]] const std::string& httpMethod() const { return method_; }
  void setHTTPMethod(std::string method);

  [[nodiscard]] const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
  void setAllHTTPHeaderFields(HTTPHeaderFields headers) { headers_ = std::move(headers); }
  [[nodiscard]] std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const {
    return headers_.value(field);
  }
  // Sets or, with nullopt, removes one field.
  void setValue(std::optional<std::string> value, std::string_view field) { headers_.set(field, std::move(value)); }
  // Appends to the field with ", ".
  void addValue(std::string_view value, std::string_view field) { headers_.add(field, value); }

  // The body bytes, or nullptr. Setting bytes clears a body stream and back.
  [[nodiscard]] const BytesRef& httpBody() const { return body_; }
  void setHTTPBody(BytesRef body);
  [[nodiscard]] const std::shared_ptr<InputStream>& httpBodyStream() const { return bodyStream_; }
  void setHTTPBodyStream(std::shared_ptr<InputStream> stream);

  // Idle timeout in seconds: the longest time the transfer may make no
  // progress (connect, send or receive); never a limit on the whole transfer.
  [[nodiscard]] double timeoutInterval() const { return timeout_; }
  void setTimeoutInterval(double seconds) { timeout_ = seconds; }

  [[nodiscard]] URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }

  // Whether the layer adds the cookie storage's cookies and stores the
  // response's cookies (default true; the configuration must allow it too).
  [[nodiscard]] bool httpShouldHandleCookies() const { return handleCookies_; }
  void setHTTPShouldHandleCookies(bool on) { handleCookies_ = on; }

  [[nodiscard]] const std::optional<URL>& mainDocumentURL() const { return mainDocumentURL_; }
  void setMainDocumentURL(std::optional<URL> url) { mainDocumentURL_ = std::move(url); }

  // Kept for callers that carry it along; Linux hosts have no cellular policy.
  [[nodiscard]] bool allowsCellularAccess() const { return allowsCellular_; }
  void setAllowsCellularAccess(bool on) { allowsCellular_ = on; }

  // Whether the transport may send the request a second time by itself when
  // a reused keep-alive connection dies before any byte of the answer (the
  // server may have read and acted on it). Requests of an idempotent method
  // (GET, HEAD, OPTIONS, TRACE, PUT, DELETE; RFC 9110 §9.2.2) always may; for
  // any other (POST, PATCH) only when this is set (default false): the caller
  // knows a second copy changes nothing, as with a body stored under its own
  // key. Otherwise the attempt is refused and the task completes with -1005,
  // so the caller decides.
  [[nodiscard]] bool isSafeToRepeat() const { return safeToRepeat_; }
  void setSafeToRepeat(bool on) { safeToRepeat_ = on; }

  // "<METHOD> <url>" for logs; never the headers or the body.
  [[nodiscard]] std::string description() const;

 private:
  std::optional<URL> url_;
  std::string method_ = "GET";
  HTTPHeaderFields headers_;
  BytesRef body_;
  std::shared_ptr<InputStream> bodyStream_;
  double timeout_;
  URLRequestCachePolicy cachePolicy_;
  bool handleCookies_ = true;
  bool allowsCellular_ = true;
  bool safeToRepeat_ = false;
  std::optional<URL> mainDocumentURL_;
};

using URLRequestRef = std::shared_ptr<URLRequest>;

}  // namespace platform
