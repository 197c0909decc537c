#pragma once
// A response with its body as it would be cached. The layer keeps no
// response cache, so it never proposes one; the type exists for the
// will-cache event of the delegate interface and for tests that build one.

#include <memory>

#include "platform/url_session/URLResponse.h"

namespace platform {

enum class URLCacheStoragePolicy { Allowed = 0, AllowedInMemoryOnly = 1, NotAllowed = 2 };

class CachedURLResponse : public Object {
 public:
  CachedURLResponse(std::shared_ptr<URLResponse> response, BytesRef data,
                    URLCacheStoragePolicy storagePolicy = URLCacheStoragePolicy::Allowed)
      : response_(std::move(response)), data_(std::move(data)), policy_(storagePolicy) {}

  [[nodiscard]] const std::shared_ptr<URLResponse>& response() const { return response_; }
  [[nodiscard]] const BytesRef& data() const { return data_; }
  [[nodiscard]] URLCacheStoragePolicy storagePolicy() const { return policy_; }

 private:
  std::shared_ptr<URLResponse> response_;
  BytesRef data_;
  URLCacheStoragePolicy policy_;
};

}  // namespace platform
