#pragma once
// FIFO queues of work items.
//
// - The main queue runs its items only on the main thread, one at a time, while
//   the main run loop runs (any variant of RunLoop::main(), modal runs too).
// - A serial queue runs its items one at a time, in order. It owns no thread:
//   it is scheduled onto the shared pool while it has work, so hundreds of
//   serial queues cost no idle threads.
// - The global queues (one per priority) run items concurrently on the pool.
//
// Work items run with no lock of this layer held. An exception that escapes an
// asynchronous item is logged and dropped; one that escapes a sync() item
// reaches the caller of sync().
//
// The main thread is the thread that initialised this library, i.e. the
// process's main thread (static initialisation runs there before main()).

#include <memory>
#include <string>

#include "platform/dispatch/Work.h"

namespace platform {

class DispatchGroup;

namespace dispatch_detail {
struct SerialState;
}

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Priority { High, Default, Low, Background };
  enum class Kind { Main, Serial, Global };

  [[nodiscard]] static std::shared_ptr<DispatchQueue> main();
  [[nodiscard]] static std::shared_ptr<DispatchQueue> createSerial(std::string label);
  [[nodiscard]] static std::shared_ptr<DispatchQueue> global(Priority priority = Priority::Default);

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] Kind kind() const { return kind_; }

  // Any thread. Never runs `work` inline.
  void async(Work work);
  // Enters `group` now and leaves it after `work` has run.
  void async(const std::shared_ptr<DispatchGroup>& group, Work work);
  // Runs `work` on this queue no earlier than `seconds` from now (<= 0: now).
  void asyncAfter(double seconds, Work work);

  // Runs `work` on this queue and waits for it.
  // - Serial queue: waits until the queue is free, then runs `work` on the
  //   calling thread as the queue's current item. Called from inside an item
  //   of this queue (or of a sync() onto it further up the stack) it runs
  //   `work` inline instead of deadlocking.
  // - Global queue: runs `work` inline.
  // - Main queue: on the main thread runs `work` inline; elsewhere hands it to
  //   the main run loop and waits (so the main thread must be running it).
  void sync(Work work);

  // True while the calling thread works for this queue: inside one of its
  // items or a sync() onto it (directly or further up the stack). For the main
  // queue: true on the main thread. By identity, never by label.
  [[nodiscard]] bool isCurrent() const;

  // The queue of the innermost item running on this thread; on the main thread
  // outside any other queue's item, main(); elsewhere nullptr.
  [[nodiscard]] static std::shared_ptr<DispatchQueue> current();
  [[nodiscard]] static bool isMainThread();

  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;
  ~DispatchQueue();

 private:
  struct Token {};

 public:
  DispatchQueue(Token, Kind kind, std::string label, Priority priority);

 private:
  friend struct dispatch_detail::SerialState;
  friend class DispatchQueueAccess;

  Kind kind_;
  std::string label_;
  Priority priority_;
  std::unique_ptr<dispatch_detail::SerialState> serial_;
};

}  // namespace platform
