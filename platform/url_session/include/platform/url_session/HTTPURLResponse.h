#pragma once
// An HTTP response: status, version and header fields on top of URLResponse.
// Immutable once made. The MIME type, text encoding and expected length come
// from "Content-Type" and "Content-Length". Tests build their own.

#include <memory>
#include <optional>
#include <string>

#include "platform/url_session/HTTPHeaderFields.h"
#include "platform/url_session/URLResponse.h"

namespace platform {

class HTTPURLResponse : public URLResponse {
 public:
  HTTPURLResponse(URL url, int statusCode, std::string httpVersion, HTTPHeaderFields headerFields);
  // nullptr when the status lies outside 100..999.
  [[nodiscard]] static std::shared_ptr<HTTPURLResponse> create(URL url, int statusCode,
                                                               std::string httpVersion = "HTTP/1.1",
                                                               HTTPHeaderFields headerFields = {});

  [[nodiscard]] int statusCode() const { return status_; }
  [[nodiscard]] const std::string& httpVersion() const { return version_; }
  [[nodiscard]] const HTTPHeaderFields& allHeaderFields() const { return headers_; }
  [[nodiscard]] std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const {
    return headers_.value(field);
  }

  // The reason phrase of a status in lower case, e.g. "not found"; "server
  // error" / "client error" ... for unknown codes of a class.
  [[nodiscard]] static std::string localizedStringForStatusCode(int statusCode);

 private:
  struct ContentType;  // read from the fields once, for the base
  HTTPURLResponse(URL url, int statusCode, std::string httpVersion, HTTPHeaderFields&& headerFields,
                  ContentType&& contentType);

  int status_;
  std::string version_;
  HTTPHeaderFields headers_;
};

using HTTPURLResponseRef = std::shared_ptr<HTTPURLResponse>;

}  // namespace platform
