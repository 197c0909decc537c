#pragma once
// Delivers a session's events as operations on its delegate queue, one at a
// time and in the order they were posted, whatever the queue's concurrency.
// post() is thread-safe and never runs the event itself; a batch posted at
// once costs one lock and at most one operation.
//
// The frequent events of a transfer (send progress, data, write progress, an
// already allowed response, completion) are plain records: a turn's events
// move through vectors whose storage is kept, so delivering them allocates
// nothing per event. Every other event carries its own work.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/OperationQueue.h"
#include "platform/url_session/URLSessionDelegate.h"

namespace platform::url_session_detail {

class SessionCore;

struct Event {
  enum class Kind : std::uint8_t { Work, SentBodyData, ReceivedData, WroteData, AllowedResponse, Completed };

  static Event of(Work work) {
    Event e;
    e.work = std::move(work);
    return e;
  }
  // Runs it on the delegate queue: a record reaches the core's delegate.
  void deliver();

  Kind kind = Kind::Work;
  std::shared_ptr<SessionCore> core;  // records only
  std::shared_ptr<URLSessionTask> task;
  BytesRef data;
  std::shared_ptr<URLResponse> response;
  ErrorRef error;
  std::int64_t step = 0, total = 0, expected = 0;
  Work work;
};

class EventPump : public std::enable_shared_from_this<EventPump> {
 public:
  explicit EventPump(std::shared_ptr<OperationQueue> queue) : queue_(std::move(queue)) {}
  void post(Event event);
  void post(std::vector<Event>& batch);  // takes every event, in order, and leaves `batch` empty
  [[nodiscard]] const std::shared_ptr<OperationQueue>& queue() const { return queue_; }

 private:
  void schedule();
  void runNext();
  const std::shared_ptr<OperationQueue> queue_;
  std::mutex mutex_;
  std::vector<Event> pending_;  // guarded by mutex_
  bool scheduled_ = false;      // guarded by mutex_
  // The events being delivered and how far (the pump's operation only; one
  // runs at a time). Both vectors keep their storage from batch to batch.
  std::vector<Event> running_;
  std::size_t next_ = 0;
};

}  // namespace platform::url_session_detail
