/*
 * Gives authorizer operations inert defaults, so an implementer overrides just those it supports.
 * Queries answer false or null, and setters discard their argument.
 */
#include "session_fetcher/PKFFetcherAuthorizationProtocol.h"

#include <array>

// This default never calls the completion handler, so a caller must not wait on it unless the
// method is overridden.
void PKFFetcherAuthorizationProtocol::authorizeRequest(const std::shared_ptr<platform::URLRequest>&,
                                                       std::function<void(platform::ErrorRef)>) {}
bool PKFFetcherAuthorizationProtocol::primeForRefresh() { return false; }
bool PKFFetcherAuthorizationProtocol::canAuthorize() { return false; }
bool PKFFetcherAuthorizationProtocol::shouldAuthorizeAllRequests() { return false; }
void PKFFetcherAuthorizationProtocol::setShouldAuthorizeAllRequests(bool) {}
std::shared_ptr<PKFSessionFetcherServiceProtocol> PKFFetcherAuthorizationProtocol::fetcherService() { return nullptr; }
void PKFFetcherAuthorizationProtocol::setFetcherService(const std::shared_ptr<PKFSessionFetcherServiceProtocol>&) {}

// Compares the whole name, colons included; an operation outside the list, such as
// primeForRefresh, gets false.
bool PKFFetcherAuthorizationProtocol::implementsOperation(std::string_view operationName) const {
  static constexpr std::array<std::string_view, 6> kRequired = {
      "authorizeRequest:delegate:didFinishSelector:", "stopAuthorization", "stopAuthorizationForRequest:",
      "isAuthorizingRequest:", "isAuthorizedRequest:", "userEmail"};
  for (auto name : kRequired) {
    if (name == operationName) return true;
  }
  return false;
}
