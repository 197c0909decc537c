/*
 * Builds session fetchers that carry the service's current authorizer and delegate queue. The
 * setters, the getter and the factory take lock_ around these members, so they can be replaced
 * while another thread builds a fetcher. A later setter call replaces the settings only for
 * fetchers made after it.
 */
#include "rest_client/BNXFetcherServiceAdapter.h"

std::shared_ptr<PKFSessionFetcher> BNXStandaloneFetcherService::fetcherWithRequest(
    const std::shared_ptr<const platform::URLRequest>& request) {
  std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer;
  std::shared_ptr<platform::OperationQueue> delegateQueue;
  {
    // Both settings are read in one locked step, and the fetcher is built after the lock is
    // released.
    std::lock_guard guard(lock_);
    authorizer = authorizer_;
    delegateQueue = sessionDelegateQueue_;
  }
  auto fetcher = PKFSessionFetcher::fetcherWithRequest(request);
  fetcher->setAuthorizer(std::move(authorizer));
  fetcher->setSessionDelegateQueue(std::move(delegateQueue));
  return fetcher;
}

std::shared_ptr<PKFFetcherAuthorizationProtocol> BNXStandaloneFetcherService::authorizer() {
  std::lock_guard guard(lock_);
  return authorizer_;
}

void BNXStandaloneFetcherService::setAuthorizer(std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer) {
  std::lock_guard guard(lock_);
  authorizer_ = std::move(authorizer);
}

void BNXStandaloneFetcherService::setSessionDelegateQueue(std::shared_ptr<platform::OperationQueue> queue) {
  std::lock_guard guard(lock_);
  sessionDelegateQueue_ = std::move(queue);
}
