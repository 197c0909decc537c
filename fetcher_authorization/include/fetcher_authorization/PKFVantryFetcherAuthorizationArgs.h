#pragma once
// One pending authorization of PKFVantryFetcherAuthorization: the request to
// sign (kept by identity), a weakly held delegate with the name of its
// completion operation, or a completion callback, and the outcome once the
// token arrived. It carries a delegate or a callback, never both.
//
// Not synchronised: the authorization touches it under its pending-list lock
// and hands it, settled, to one callback block.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/url_session/URLRequest.h"

class PKFVantryFetcherAuthorizationArgs {
 public:
  using CompletionHandler = std::function<void(platform::ErrorRef)>;

  [[nodiscard]] static std::shared_ptr<PKFVantryFetcherAuthorizationArgs> argsWithRequest(
      std::shared_ptr<platform::URLRequest> request, const std::shared_ptr<platform::Object>& delegate,
      std::optional<std::string> selector, CompletionHandler completionHandler);

  [[nodiscard]] const std::shared_ptr<platform::URLRequest>& request() const { return request_; }
  void setRequest(std::shared_ptr<platform::URLRequest> request) { request_ = std::move(request); }
  // The delegate while it is still alive, else null.
  [[nodiscard]] std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<platform::Object>& delegate) { delegate_ = delegate; }
  [[nodiscard]] const std::optional<std::string>& selector() const { return selector_; }
  void setSelector(std::optional<std::string> selector) { selector_ = std::move(selector); }
  [[nodiscard]] const CompletionHandler& completionHandler() const { return completionHandler_; }
  void setCompletionHandler(CompletionHandler handler) { completionHandler_ = std::move(handler); }
  [[nodiscard]] const platform::ErrorRef& error() const { return error_; }
  void setError(platform::ErrorRef error) { error_ = std::move(error); }

 private:
  std::shared_ptr<platform::URLRequest> request_;
  std::weak_ptr<platform::Object> delegate_;
  std::optional<std::string> selector_;
  CompletionHandler completionHandler_;
  platform::ErrorRef error_;
};
