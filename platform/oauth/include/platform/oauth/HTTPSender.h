#pragma once
// The one HTTP exchange the OAuth client needs (token requests), behind an
// interface so the system may route it through its own fetcher and tests
// through a fake.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/result.h"
#include "platform/value.h"

namespace platform::oauth {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HTTPRequest {
  std::string method = "GET";
  URL url;
  HeaderList headers;
  Bytes body;
  double timeoutSeconds = 60;
};

struct HTTPResponse {
  int statusCode = 0;
  HeaderList headers;
  Bytes body;
  // The first header of that name (names compare without regard to case).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class HTTPSender {
 public:
  using Completion = std::function<void(Result<HTTPResponse>)>;
  virtual ~HTTPSender() = default;

  // Sends the request and calls `completion` once, on any thread, never
  // inside this call. Transport failures are errors in "NSURLErrorDomain";
  // any HTTP status is a response.
  virtual void send(HTTPRequest request, Completion completion) = 0;

  // The sender token requests use unless one is given: the one set, else a
  // URLSessionHTTPSender with the system's trust store.
  [[nodiscard]] static std::shared_ptr<HTTPSender> defaultSender();
  static void setDefaultSender(std::shared_ptr<HTTPSender> sender);
};

}  // namespace platform::oauth
