#pragma once
// The metadata of a response: URL, MIME type, expected length and text
// encoding. Immutable once made, so it is shared freely across threads.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/url.h"
#include "platform/value.h"

namespace platform {

class URLResponse : public Object {
 public:
  URLResponse(URL url, std::optional<std::string> mimeType, long long expectedContentLength,
              std::optional<std::string> textEncodingName);
  [[nodiscard]] static std::shared_ptr<URLResponse> create(URL url, std::optional<std::string> mimeType,
                                                           long long expectedContentLength,
                                                           std::optional<std::string> textEncodingName);

  [[nodiscard]] const URL& url() const { return url_; }
  // Lower-cased media type without parameters, e.g. "application/json".
  [[nodiscard]] const std::optional<std::string>& MIMEType() const { return mimeType_; }
  // The body length the server announced, or -1 (kURLSessionTransferSizeUnknown).
  [[nodiscard]] long long expectedContentLength() const { return expectedLength_; }
  // The charset parameter, lower-cased, e.g. "utf-8".
  [[nodiscard]] const std::optional<std::string>& textEncodingName() const { return textEncoding_; }
  // The last path component of the URL, else "Unknown".
  [[nodiscard]] std::string suggestedFilename() const;

 private:
  URL url_;
  std::optional<std::string> mimeType_;
  long long expectedLength_;
  std::optional<std::string> textEncoding_;
};

using URLResponseRef = std::shared_ptr<URLResponse>;

}  // namespace platform
