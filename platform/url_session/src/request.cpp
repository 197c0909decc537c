/*
 * Builds, copies and changes a URL request. Its body is either bytes or a stream: the two body
 * setters keep at most one of them, the last one set.
 */
#include "platform/url_session/URLRequest.h"

namespace platform {

URLRequest::URLRequest(std::optional<URL> url, URLRequestCachePolicy cachePolicy, double timeoutInterval)
    : url_(std::move(url)), timeout_(timeoutInterval), cachePolicy_(cachePolicy) {}

std::shared_ptr<URLRequest> URLRequest::create(std::optional<URL> url, URLRequestCachePolicy cachePolicy,
                                               double timeoutInterval) {
  return std::make_shared<URLRequest>(std::move(url), cachePolicy, timeoutInterval);
}

std::shared_ptr<URLRequest> URLRequest::copy() const { return std::make_shared<URLRequest>(*this); }

// An empty method means "GET", so the setter never stores an empty one.
void URLRequest::setHTTPMethod(std::string method) { method_ = method.empty() ? "GET" : std::move(method); }

void URLRequest::setHTTPBody(BytesRef body) {
  body_ = std::move(body);
  // Only a real body displaces the stream. Passing null clears the bytes and leaves a stream set
  // earlier in place; the stream setter mirrors this.
  if (body_) bodyStream_.reset();
}

void URLRequest::setHTTPBodyStream(std::shared_ptr<InputStream> stream) {
  bodyStream_ = std::move(stream);
  if (bodyStream_) body_.reset();
}

// The URL is optional, so a request without one still gets a readable text such as "GET (no URL)".
std::string URLRequest::description() const {
  return method_ + " " + (url_ ? url_->absoluteString() : std::string("(no URL)"));
}

}  // namespace platform
