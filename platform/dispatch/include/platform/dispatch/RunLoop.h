#pragma once
// The main thread's run loop. It runs the main queue's items and the timers,
// only on the main thread and only while one of the run calls below is active.
//
// There is one mode: timers and main-queue items fire inside modal runs and
// nested runs just as in a plain run(), so a delay scheduled before a modal
// window opens still fires while it is open.
//
// Runs nest: a callback may start another run, which must end before the outer
// one continues. The run calls throw DispatchMisuseError off the main thread;
// stop() and stopModal() may be called from any thread and have no effect when
// no matching run is active. Callbacks run with no lock of this layer held.

#include <functional>
#include <memory>

namespace platform {

namespace dispatch_detail {
class MainLoop;
}

class RunLoop {
 public:
  // What runModal() returns when stop() ended it rather than stopModal().
  static constexpr long kModalStopped = -1000;

  [[nodiscard]] static RunLoop& main();

  // Runs until stop() ends this run.
  void run();
  // Ends the innermost active run, whatever its variant.
  void stop();
  // Runs until `done()` answers true (checked after every callback and every
  // few milliseconds while idle, so it may depend on other threads), stop()
  // ends this run, or the timeout passes (negative: none). Answers done()'s
  // last answer.
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
  // Runs for `seconds` (or until stop()).
  void runFor(double seconds);
  // Runs until no main-queue item waits and the shared pool neither runs nor
  // holds any work (timers and delayed items not yet due aside), or the
  // timeout passes; answers whether all was idle. For the end of a process:
  // the last work of released objects finishes before anything is torn down.
  bool runUntilIdle(double timeoutSeconds);
  // Runs a modal session until stopModal() (or stop()) ends it; answers the
  // code given to stopModal(), or kModalStopped.
  long runModal();
  // Ends the innermost active modal run with `code`.
  void stopModal(long code);
  [[nodiscard]] bool isInModalRun() const;

  // Lets the calling thread's queued main-thread work progress for `seconds`:
  // on the main thread runs this loop for that long; elsewhere (no run loop
  // there) sleeps.
  static void runCurrentFor(double seconds);

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

 private:
  RunLoop();
  std::unique_ptr<dispatch_detail::MainLoop> loop_;
  friend class RunLoopAccess;
};

}  // namespace platform
