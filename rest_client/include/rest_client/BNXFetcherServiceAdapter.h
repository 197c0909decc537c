#pragma once
// What the REST service needs of the fetcher service that makes its
// fetchers: fetchers for requests, the authorizer they get, and the
// session-delegate queue their URL-session events arrive on.
//
// The service's default is BNXSessionFetcherServiceAdapter (the shared
// PKFSessionFetcherService); tests may put their own adapter in its place
// to inspect or answer fetchers.
//
// Threads: every operation may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/OperationQueue.h"
#include "platform/url_session/URLRequest.h"
#include "session_fetcher/PKFFetcherAuthorizationProtocol.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"

class BNXFetcherServiceAdapter {
 public:
  virtual ~BNXFetcherServiceAdapter() = default;
  // A new fetcher for the request, with the adapter's settings; not begun.
  [[nodiscard]] virtual std::shared_ptr<PKFSessionFetcher> fetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request) = 0;
  // A resumable upload fetcher, not begun: a new upload whose start request
  // is `request`, or the continuation of one at its upload URL. By default a
  // standalone upload fetcher (no fetcher service); nullptr when the adapter
  // cannot make one.
  [[nodiscard]] virtual std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request, const std::string& MIMEType,
      std::int64_t chunkSize) {
    return PKFSessionUploadFetcher::uploadFetcherWithRequest(request, MIMEType, chunkSize, nullptr);
  }
  [[nodiscard]] virtual std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherWithLocation(
      const platform::URL& uploadLocationURL, const std::string& MIMEType, std::int64_t chunkSize) {
    return PKFSessionUploadFetcher::uploadFetcherWithLocation(uploadLocationURL, MIMEType, chunkSize, nullptr);
  }
  [[nodiscard]] virtual std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer() = 0;
  virtual void setAuthorizer(std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer) = 0;
  virtual void setSessionDelegateQueue(std::shared_ptr<platform::OperationQueue> queue) = 0;
};
