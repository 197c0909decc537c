/*
 * Bundles one request with its delegate, selector and completion handler, so that they can wait in
 * the authorization queue together and later carry the outcome to the callback.
 */
#include "fetcher_authorization/PKFVantryFetcherAuthorizationArgs.h"

std::shared_ptr<PKFVantryFetcherAuthorizationArgs> PKFVantryFetcherAuthorizationArgs::argsWithRequest(
    std::shared_ptr<platform::URLRequest> request, const std::shared_ptr<platform::Object>& delegate,
    std::optional<std::string> selector, CompletionHandler completionHandler) {
  auto args = std::make_shared<PKFVantryFetcherAuthorizationArgs>();
  args->setRequest(std::move(request));
  args->setDelegate(delegate);
  args->setSelector(std::move(selector));
  args->setCompletionHandler(std::move(completionHandler));
  return args;
}
