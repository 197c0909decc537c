#pragma once
// The contract between a fetcher and the object that signs its requests (the
// authorizer). The request authorization package implements it.
//
// Threads: authorizeRequest, stopAuthorizationForRequest and
// isAuthorizedRequest are called on whatever thread begins or stops a fetch,
// never with the fetcher's lock held, possibly from several threads at once:
// an implementation guards its pending authorizations itself. fetcherService()
// and setFetcherService(nullptr) are called while the fetcher service holds
// its own lock, so they must not call back into that service.
//
// Optional operations: a caller first asks implementsOperation() with the
// operation's name ("primeForRefresh", "canAuthorize", ...); the defaults
// below answer true only for the six required operations.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/url_session/URLRequest.h"

class PKFSessionFetcherServiceProtocol;

class PKFFetcherAuthorizationProtocol : public platform::Object {
 public:
  // The selector a fetcher passes as its completion operation.
  static constexpr const char* kFetcherFinishedSelector = "authorizer:request:finishedWithError:";

  // --- Required ---
  // Starts authorizing `request` (kept by identity). When done, calls the
  // delegate's operation `didFinishSelector` (a PKFSelectorTarget; check it
  // with PKFSessionFetcherAssertValidSelector and three "@" codes) with
  // (this authorizer, the request, an error or none), exactly once unless the
  // authorization was withdrawn first, on any thread but never while the
  // fetcher's lock is held. The delegate may be held weakly.
  virtual void authorizeRequest(const std::shared_ptr<platform::URLRequest>& request,
                                const std::shared_ptr<platform::Object>& delegate,
                                const std::string& didFinishSelector) = 0;
  // Withdraws every pending authorization; none calls back afterwards.
  virtual void stopAuthorization() = 0;
  // Withdraws the pending authorization of that very request object.
  virtual void stopAuthorizationForRequest(const std::shared_ptr<const platform::URLRequest>& request) = 0;
  // True while an authorization of that very request object is pending.
  [[nodiscard]] virtual bool isAuthorizingRequest(const std::shared_ptr<const platform::URLRequest>& request) = 0;
  // True when the request already carries its authorization.
  [[nodiscard]] virtual bool isAuthorizedRequest(const platform::URLRequest& request) = 0;
  [[nodiscard]] virtual std::optional<std::string> userEmail() = 0;

  // --- Optional ---
  // The required operation with a callback in place of the delegate.
  virtual void authorizeRequest(const std::shared_ptr<platform::URLRequest>& request,
                                std::function<void(platform::ErrorRef)> completionHandler);
  // Prepares a token refresh for the next authorization; true when arranged.
  [[nodiscard]] virtual bool primeForRefresh();
  [[nodiscard]] virtual bool canAuthorize();
  [[nodiscard]] virtual bool shouldAuthorizeAllRequests();
  virtual void setShouldAuthorizeAllRequests(bool all);
  // The service that holds this authorizer, as a weak back reference.
  [[nodiscard]] virtual std::shared_ptr<PKFSessionFetcherServiceProtocol> fetcherService();
  virtual void setFetcherService(const std::shared_ptr<PKFSessionFetcherServiceProtocol>& service);

  // Whether the named operation (required or optional) is implemented.
  [[nodiscard]] virtual bool implementsOperation(std::string_view operationName) const;
};
