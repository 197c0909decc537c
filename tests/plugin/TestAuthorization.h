#pragma once
// Test stand-ins for the sign-in side of the façade:
// - TestAuthorization signs every request with a fixed bearer token (and can
//   swap in a second token when asked to refresh after a 401), until it is
//   ended (as a refused refresh ends a real one);
// - FakeAuthorizerAdapter is the sign-in adapter: a stored authorization,
//   a log of what was saved, and sign-ins answered by the test.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "plugin/KARServiceManagerAuthorizer.h"
#include "session_fetcher/PKFSelectorTarget.h"

namespace plugin_test {

class TestAuthorization final : public PKFFetcherAuthorizationProtocol,
                                public std::enable_shared_from_this<TestAuthorization> {
 public:
  TestAuthorization(std::string email, std::string token, bool canAuthorize = true)
      : email_(std::move(email)), token_(std::move(token)), canAuthorize_(canAuthorize) {}
  [[nodiscard]] static std::shared_ptr<TestAuthorization> create(std::string email, std::string token = "t",
                                                                 bool canAuthorize = true) {
    return std::make_shared<TestAuthorization>(std::move(email), std::move(token), canAuthorize);
  }

  // The token a refresh after a 401 switches to (none: no refresh).
  void setRefreshedToken(std::optional<std::string> token) {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshed_ = std::move(token);
  }
  [[nodiscard]] int authorizeCount() const { return authorizeCount_; }
  // From now on it cannot authorize, as after a refresh the identity
  // provider refused.
  void end() { canAuthorize_ = false; }

  void authorizeRequest(const std::shared_ptr<platform::URLRequest>& request,
                        const std::shared_ptr<platform::Object>& delegate, const std::string& selector) override {
    ++authorizeCount_;
    std::string token;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      token = token_;
    }
    auto self = shared_from_this();
    // Answer from another queue, as a real authorizer does.
    platform::DispatchQueue::global()->async([self, request, delegate, selector, token] {
      request->setValue("Bearer " + token, "Authorization");
      if (auto target = std::dynamic_pointer_cast<PKFSelectorTarget>(delegate)) {
        target->performSelector(selector, {platform::Value(std::static_pointer_cast<platform::Object>(self)),
                                           platform::Value(std::static_pointer_cast<platform::Object>(request)),
                                           platform::Value()});
      }
    });
  }
  void stopAuthorization() override {}
  void stopAuthorizationForRequest(const std::shared_ptr<const platform::URLRequest>&) override {}
  bool isAuthorizingRequest(const std::shared_ptr<const platform::URLRequest>&) override { return false; }
  bool isAuthorizedRequest(const platform::URLRequest& request) override {
    return request.valueForHTTPHeaderField("Authorization").has_value();
  }
  std::optional<std::string> userEmail() override { return email_; }
  bool canAuthorize() override { return canAuthorize_; }
  bool primeForRefresh() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!refreshed_) return false;
    token_ = *refreshed_;
    refreshed_.reset();
    return true;
  }
  bool implementsOperation(std::string_view name) const override {
    return name == "primeForRefresh" || name == "canAuthorize" ||
           PKFFetcherAuthorizationProtocol::implementsOperation(name);
  }

 private:
  const std::string email_;
  std::mutex mutex_;
  std::string token_;
  std::optional<std::string> refreshed_;
  std::atomic<bool> canAuthorize_;
  std::atomic<int> authorizeCount_{0};
};

class FakeAuthorizerAdapter final : public KARServiceManagerAuthorizer {
 public:
  explicit FakeAuthorizerAdapter(AuthorizationRef stored = nullptr) : stored_(std::move(stored)) {}

  void authorizeWithCompletion(AuthorizationCompletion completion) override { pending_ = std::move(completion); }
  AuthorizationRef loadAuthorization() override { return stored_; }
  void saveAuthorization(const AuthorizationRef& authorization) override {
    saved.push_back(authorization);
    stored_ = authorization && authorization->canAuthorize() ? authorization : nullptr;
  }
  void authorizationRefused(const AuthorizationRef& authorization, const platform::ErrorRef& error) override {
    refused.push_back(error);
    if (auto test = std::dynamic_pointer_cast<TestAuthorization>(authorization)) test->end();
  }
  [[nodiscard]] const AuthorizationRef& stored() const { return stored_; }

  // Answers the pending sign-in as the real adapter does: on the main queue, later.
  void answerSignIn(AuthorizationRef authorization, platform::ErrorRef error) {
    auto completion = std::move(pending_);
    pending_ = nullptr;
    platform::DispatchQueue::main()->async([completion, authorization, error] {
      if (completion) completion(authorization, error);
    });
  }
  [[nodiscard]] bool signInPending() const { return static_cast<bool>(pending_); }

  std::vector<AuthorizationRef> saved;
  std::vector<platform::ErrorRef> refused;  // the errors authorizationRefused was told

 private:
  AuthorizationRef stored_;
  AuthorizationCompletion pending_;
};

}  // namespace plugin_test
