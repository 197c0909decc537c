#pragma once
// Test doubles for fetcher tests: a scriptable fetcher service, a scriptable
// authorizer, a manual time source, and a completion recorder.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "session_fetcher/PKFFetcherAuthorizationProtocol.h"
#include "session_fetcher/PKFSessionFetcher.h"

namespace fetcher_test {

// Runs the main run loop until `done` or the timeout; true when done. The
// default limit is reached only by a failure, so it leaves a loaded machine room.
inline bool spinUntil(const std::function<bool()>& done, double timeout = 60.0) {
  return platform::RunLoop::main().runUntil(done, timeout);
}

// A service that admits or delays fetchers as told and records what it hears.
class StubService final : public PKFSessionFetcherServiceProtocol {
 public:
  std::atomic<bool> admit{true};
  std::function<void(const std::shared_ptr<PKFSessionFetcher>&)> onDidBegin;
  std::optional<platform::Date> stopAllDate;
  std::atomic<int> shouldBeginCalls{0}, didBeginCalls{0}, didStopCalls{0}, didCreateSessionCalls{0};

  bool fetcherShouldBeginFetching(const std::shared_ptr<PKFSessionFetcher>&) override {
    ++shouldBeginCalls;
    return admit;
  }
  void fetcherDidCreateSession(const std::shared_ptr<PKFSessionFetcher>&) override { ++didCreateSessionCalls; }
  void fetcherDidBeginFetching(const std::shared_ptr<PKFSessionFetcher>& fetcher) override {
    ++didBeginCalls;
    if (onDidBegin) onDidBegin(fetcher);
  }
  void fetcherDidStop(const std::shared_ptr<PKFSessionFetcher>&) override { ++didStopCalls; }
  std::shared_ptr<PKFSessionFetcher> fetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request) override {
    return PKFSessionFetcher::fetcherWithRequest(request);
  }
  bool isDelayingFetcher(const std::shared_ptr<PKFSessionFetcher>&) override { return !admit; }
  std::shared_ptr<platform::URLSession> session() override { return nullptr; }
  std::shared_ptr<platform::URLSession> sessionForFetcherCreation() override { return nullptr; }
  std::shared_ptr<platform::URLSessionDelegate> sessionDelegate() override { return nullptr; }
  std::optional<platform::Date> stoppedAllFetchersDate() override { return stopAllDate; }
  std::shared_ptr<platform::DispatchQueue> callbackQueue() override { return platform::DispatchQueue::main(); }
  void setCallbackQueue(std::shared_ptr<platform::DispatchQueue>) override {}
  bool reuseSession() override { return false; }
  void setReuseSession(bool) override {}
  std::shared_ptr<platform::OperationQueue> delegateQueue() override { return nullptr; }
};

// An authorizer that signs with a fixed header, optionally holding each
// authorization until the test answers it.
class StubAuthorizer final : public PKFFetcherAuthorizationProtocol {
 public:
  std::atomic<bool> alreadyAuthorized{false};
  std::atomic<bool> hold{false};
  std::atomic<bool> canPrime{false};
  platform::ErrorRef failWith;
  std::string token = "Bearer one";
  std::atomic<int> authorizeCalls{0}, primeCalls{0};

  void authorizeRequest(const std::shared_ptr<platform::URLRequest>& request,
                        const std::shared_ptr<platform::Object>& delegate, const std::string& selector) override {
    ++authorizeCalls;
    std::unique_lock<std::mutex> lock(mutex_);
    handed_.push_back(request);
    pending_.push_back({request, delegate, selector});
    if (hold) return;
    lock.unlock();
    answerOldest();
  }
  // Answers the oldest pending authorization (off the caller's thread, as a
  // real authorizer answers from its own queue).
  void answerOldest() {
    Pending next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.empty()) return;
      next = pending_.front();
      pending_.pop_front();
    }
    auto self = std::static_pointer_cast<StubAuthorizer>(shared_from_this_());
    platform::DispatchQueue::global()->async([self, next] {
      auto target = std::dynamic_pointer_cast<PKFSelectorTarget>(next.delegate);
      if (!self->failWith) next.request->setValue(self->token, "Authorization");
      platform::Value error =
          self->failWith ? platform::Value(std::const_pointer_cast<platform::Error>(self->failWith)) : platform::Value();
      target->performSelector(next.selector, {platform::Value(self), platform::Value(next.request), error});
    });
  }
  void stopAuthorization() override {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
  }
  void stopAuthorizationForRequest(const std::shared_ptr<const platform::URLRequest>& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.push_back(request);
    std::erase_if(pending_, [&](const Pending& p) { return p.request == request; });
  }
  bool isAuthorizingRequest(const std::shared_ptr<const platform::URLRequest>& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.request == request; });
  }
  bool isAuthorizedRequest(const platform::URLRequest& request) override {
    return alreadyAuthorized || request.valueForHTTPHeaderField("Authorization").has_value();
  }
  std::optional<std::string> userEmail() override { return "user@example.com"; }
  bool primeForRefresh() override {
    ++primeCalls;
    if (canPrime) token = "Bearer two";
    return canPrime;
  }
  bool implementsOperation(std::string_view name) const override {
    return name == "primeForRefresh" || PKFFetcherAuthorizationProtocol::implementsOperation(name);
  }

  std::vector<std::shared_ptr<const platform::URLRequest>> handed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {handed_.begin(), handed_.end()};
  }
  std::vector<std::shared_ptr<const platform::URLRequest>> stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  std::size_t pendingCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
  }
  void setSelf(const std::shared_ptr<StubAuthorizer>& self) { self_ = self; }

 private:
  struct Pending {
    std::shared_ptr<platform::URLRequest> request;
    std::shared_ptr<platform::Object> delegate;
    std::string selector;
  };
  std::shared_ptr<platform::Object> shared_from_this_() { return self_.lock(); }
  std::mutex mutex_;
  std::deque<Pending> pending_;
  std::vector<std::shared_ptr<const platform::URLRequest>> handed_;
  std::vector<std::shared_ptr<const platform::URLRequest>> stopped_;
  std::weak_ptr<StubAuthorizer> self_;
};

inline std::shared_ptr<StubAuthorizer> makeAuthorizer() {
  auto auth = std::make_shared<StubAuthorizer>();
  auth->setSelf(auth);
  return auth;
}

// A clock the test moves and timers the test fires.
class ManualTimeSource final : public PKFFetcherTimeSource {
 public:
  struct Timer final : PKFFetcherTimer {
    double interval = 0;
    std::atomic<bool> valid{true};
    // Like the run loop's timers, an invalidated timer lets go of its block.
    void invalidate() override {
      std::function<void()> released;
      std::lock_guard<std::mutex> lock(mutex);
      valid = false;
      released = std::move(fire);
    }
    double timeInterval() const override { return interval; }
    std::function<void()> take() {
      std::lock_guard<std::mutex> lock(mutex);
      valid = false;
      return std::move(fire);
    }
    std::mutex mutex;
    std::function<void()> fire;
  };

  platform::Date now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void advance(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_.secondsSince1970 += seconds;
  }
  std::shared_ptr<PKFFetcherTimer> scheduleTimer(double interval, double, std::function<void()> fire) override {
    auto timer = std::make_shared<Timer>();
    timer->interval = interval;
    timer->fire = std::move(fire);
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.push_back(timer);
    return timer;
  }
  // The valid timer scheduled last, or nullptr.
  std::shared_ptr<Timer> pendingTimer() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = timers_.rbegin(); it != timers_.rend(); ++it) {
      if ((*it)->valid) return *it;
    }
    return nullptr;
  }
  // Moves the clock by the timer's interval and fires it (main thread).
  void fire(const std::shared_ptr<Timer>& timer) {
    advance(timer->interval);
    if (auto block = timer->take()) block();
  }
  std::size_t scheduledCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.size();
  }

 private:
  std::mutex mutex_;
  platform::Date now_{1'000'000'000};
  std::vector<std::shared_ptr<Timer>> timers_;
};

// Collects completions (any thread).
struct Completion {
  std::mutex mutex;
  int calls = 0;
  platform::BytesRef data;
  platform::ErrorRef error;

  PKFSessionFetcherCompletionHandler handler() {
    return [this](platform::BytesRef d, platform::ErrorRef e) {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      data = std::move(d);
      error = std::move(e);
    };
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  bool waitForCall(double timeout = 60.0) {
    return spinUntil([this] { return count() > 0; }, timeout);
  }
};

// Holds a queue until opened: `hold` puts a wait on the queue (bounded, so a
// test that never opens it still ends); `openOnMainQueue` opens it in a turn
// of the main queue, after whatever that turn follows.
struct QueueGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;

  void hold(const std::shared_ptr<platform::DispatchQueue>& queue) {
    queue->async([this] {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(60), [this] { return open; });
    });
  }
  void openOnMainQueue() {
    platform::DispatchQueue::main()->async([this] {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
      changed.notify_all();
    });
  }
  bool opened() {
    std::lock_guard<std::mutex> lock(mutex);
    return open;
  }
};

}  // namespace fetcher_test
