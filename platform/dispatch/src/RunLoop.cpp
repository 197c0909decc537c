#include "platform/dispatch/RunLoop.h"

#include <chrono>
#include <thread>

#include "MainLoop.h"
#include "Pool.h"
#include "platform/dispatch/DispatchError.h"
#include "platform/dispatch/DispatchQueue.h"

namespace platform {

using dispatch_detail::MainLoop;

namespace {
void requireMainThread(const char* operation) {
  if (!DispatchQueue::isMainThread()) {
    throw DispatchMisuseError(std::string("RunLoop::") + operation + " called off the main thread");
  }
}

std::optional<double> deadlineAfter(double seconds) {
  if (seconds < 0) return std::nullopt;
  return MainLoop::steadyNow() + seconds;
}
}  // namespace

RunLoop::RunLoop() = default;

RunLoop& RunLoop::main() {
  static RunLoop* const loop = new RunLoop();
  return *loop;
}

void RunLoop::run() {
  requireMainThread("run");
  MainLoop::Frame frame;
  MainLoop::shared().run(frame, nullptr, std::nullopt);
}

void RunLoop::stop() { MainLoop::shared().stopInnermost(); }

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  requireMainThread("runUntil");
  MainLoop::Frame frame;
  MainLoop::shared().run(frame, &done, deadlineAfter(timeoutSeconds));
  return done();
}

bool RunLoop::runUntilIdle(double timeoutSeconds) {
  // The pool is asked first: a pool job may hand work to the main queue and
  // end between the two questions, and only in this order does that hand-over
  // stay in sight (an idle pool has nothing left to hand over).
  return runUntil([] { return dispatch_detail::Pool::shared().isIdle() && !MainLoop::shared().hasItems(); },
                  timeoutSeconds);
}

void RunLoop::runFor(double seconds) {
  requireMainThread("runFor");
  MainLoop::Frame frame;
  MainLoop::shared().run(frame, nullptr, MainLoop::steadyNow() + std::max(seconds, 0.0));
}

long RunLoop::runModal() {
  requireMainThread("runModal");
  MainLoop::Frame frame;
  frame.modal = true;
  frame.code = kModalStopped;
  MainLoop::shared().run(frame, nullptr, std::nullopt);
  return frame.code;
}

void RunLoop::stopModal(long code) { MainLoop::shared().stopInnermostModal(code); }

bool RunLoop::isInModalRun() const { return MainLoop::shared().inModalRun(); }

void RunLoop::runCurrentFor(double seconds) {
  if (DispatchQueue::isMainThread()) {
    main().runFor(seconds);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(seconds, 0.0)));
  }
}

}  // namespace platform
