// Client callbacks (dispatch and suppression after a stop), notifications on
// the main thread, and waiting for a fetch to finish.

#include <chrono>
#include <thread>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionFetcherAssertValidSelector.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

namespace {

// Carries a fetcher's results back to its client as blocks on the client's callback queue, counted
// in callbackGroup_. The invoke methods all end in invokeOnCallbackQueue, which tests for a stop
// when the block runs, unless the caller asked for delivery after a stop.
// waitForCompletionWithTimeout watches that same group together with the task and the completion
// handler, which releaseCallbacks lets go of. lock_ guards the queue and the stop flag, while
// atomicMutex_ guards the handler.
platform::Value errorValue(const platform::ErrorRef& error) {
  return error ? platform::Value(std::const_pointer_cast<platform::Error>(error)) : platform::Value();
}

}  // namespace

void PKFSessionFetcher::invokeOnCallbackQueueUnlessStopped(platform::Work block) {
  invokeOnCallbackQueueAfterUserStoppedChecked(false, std::move(block), "invokeOnCallbackQueueUnlessStopped:");
}

void PKFSessionFetcher::invokeOnCallbackQueueAfterUserStopped(bool afterStopped, platform::Work block) {
  invokeOnCallbackQueueAfterUserStoppedChecked(afterStopped, std::move(block),
                                               "invokeOnCallbackQueueAfterUserStopped:block:");
}

// The caller must already hold lock_, because callbackQueue_ is read here without taking it.
void PKFSessionFetcher::invokeOnCallbackQueueAfterUserStoppedChecked(bool afterStopped, platform::Work block,
                                                                     const char* caller) {
  PKFSessionCheckSynchronized(this, caller);
  invokeOnCallbackQueue(callbackQueue_, afterStopped, std::move(block));
}

void PKFSessionFetcher::invokeOnCallbackUnsynchronizedQueueAfterUserStopped(bool afterStopped, platform::Work block) {
  // A plain (unreported) hold: callers may or may not hold the lock already.
  lock_.lock();
  // Copying the queue under the lock keeps it alive for the dispatch below, even if
  // releaseCallbacks runs in between.
  auto queue = callbackQueue_;
  lock_.unlock();
  invokeOnCallbackQueue(queue, afterStopped, std::move(block));
}

void PKFSessionFetcher::invokeOnCallbackQueue(const std::shared_ptr<platform::DispatchQueue>& queue, bool afterStopped,
                                              platform::Work block) {
  if (!queue) return;
  auto self = shared_from_this();
  queue->async(callbackGroup_, [self, afterStopped, block = std::move(block)] {
    if (!afterStopped) {
      // The tests are made when the callback comes to run, so a stop between
      // dispatch and run still suppresses it.
      auto fetchService = self->service();
      auto stoppedAll = fetchService ? fetchService->stoppedAllFetchersDate() : std::nullopt;
      platform::RecursiveLock::Guard guard(self->lock_, self.get(), "PKFSessionFetcher::invokeOnCallbackQueue");
      if (self->userStoppedFetching_) return;
      auto begun = self->initialBeginFetchDate();
      if (stoppedAll && begun && *begun <= *stoppedAll) return;
    }
    block();
  });
}

void PKFSessionFetcher::invokeFetchCallbacksOnCallbackQueueWithData(platform::BytesRef data, platform::ErrorRef error) {
  auto self = shared_from_this();
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::invokeFetchCallbacksOnCallbackQueueWithData");
  auto handler = completionHandler();
  if (!handler) return;
  invokeOnCallbackQueueUnlessStopped([self, handler, data, error] {
    handler(data, error);
    auto userInfo = platform::Value::dictionary();
    if (data) userInfo.set(kPKFSessionFetcherCompletionDataKey, data);
    if (error) userInfo.set(kPKFSessionFetcherCompletionErrorKey, errorValue(error));
    self->postNotificationOnMainThreadWithName(kPKFSessionFetcherCompletionInvokedNotification, userInfo, false);
  });
}

void PKFSessionFetcher::releaseCallbacks() {
  std::shared_ptr<platform::DispatchQueue> queue;
  PKFSessionFetcherCompletionHandler handler;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::releaseCallbacks");
    queue = std::move(callbackQueue_);
  }
  handler = completionHandler_.exchange(nullptr);
  setConfigurationBlock(nullptr);
  setDidReceiveResponseBlock(nullptr);
  setChallengeBlock(nullptr);
  setWillRedirectBlock(nullptr);
  setSendProgressBlock(nullptr);
  setReceivedProgressBlock(nullptr);
  setDownloadProgressBlock(nullptr);
  setAccumulateDataBlock(nullptr);
  setWillCacheURLResponseBlock(nullptr);
  setRetryBlock(nullptr);
  setTestBlock(nullptr);
  setResumeDataBlock(nullptr);
}

void PKFSessionFetcher::postNotificationOnMainThreadWithName(const std::string& name, platform::Value userInfo,
                                                             bool requireAsync) {
  platform::ObjectRef object = shared_from_this();
  if (platform::DispatchQueue::isMainThread() && !requireAsync) {
    // On this path observers run inside post, before this method returns, so the caller must not
    // hold the lock.
    PKFSessionCheckNotSynchronized(this, "postNotificationOnMainThreadWithName:userInfo:requireAsync:");
    platform::NotificationCenter::defaultCenter().post(name, object, std::move(userInfo));
    return;
  }
  platform::DispatchQueue::main()->async([name, object, userInfo = std::move(userInfo)] {
    platform::NotificationCenter::defaultCenter().post(name, object, userInfo);
  });
}

bool PKFSessionFetcher::waitForCompletionWithTimeout(double timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  // On the main thread the wait runs the main run loop: the retry timer, test
  // block playback and main-queue callbacks need it, whatever the callback queue.
  const bool spin = platform::DispatchQueue::isMainThread();
  for (;;) {
    auto task = sessionTask();
    const bool taskInProgress = task && task->state() != platform::URLSessionTaskState::Completed;
    const bool needsToCallCompletion = static_cast<bool>(completionHandler());
    // Blocking the main thread cannot let a main-queue callback finish, so a
    // spinning wait only looks at the group.
    const bool callbackInProgress = !callbackGroup_->wait(spin ? 0.0 : 0.1);
    if (!taskInProgress && !needsToCallCompletion && !callbackInProgress) return true;
    if (Clock::now() >= deadline) {
      char timeout[32];
      std::snprintf(timeout, sizeof timeout, "%0.1f", timeoutSeconds);
      platform::log::warning(std::string("PKFSessionFetcher waitForCompletionWithTimeout:") + timeout + " expired -- " +
                             (taskInProgress ? "taskInProgress " : "") +
                             (needsToCallCompletion ? "needsToCallCompletion " : "") +
                             (callbackInProgress ? "isCallbackInProgress" : ""));
      return false;
    }
    if (spin) {
      platform::RunLoop::main().runFor(0.001);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

PKFSessionFetcherCompletionHandler PKFSessionFetcher::completionHandlerWithTarget(
    const std::shared_ptr<platform::Object>& target, const std::string& didFinishSelector) {
  // The three object arguments checked here are the fetcher, the data and the error passed to
  // performSelector below; missing data or a missing error goes as an empty Value.
  PKFSessionFetcherAssertValidSelector(target, &didFinishSelector, {"@", "@", "@"});
  // Holds the target and the fetcher until the callback itself is released.
  auto self = shared_from_this();
  return [target, self, didFinishSelector](platform::BytesRef data, platform::ErrorRef error) {
    auto* callable = dynamic_cast<PKFSelectorTarget*>(target.get());
    if (!callable) return;
    callable->performSelector(didFinishSelector,
                              {platform::Value(self), data ? platform::Value(data) : platform::Value(), errorValue(error)});
  };
}
