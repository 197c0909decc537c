#pragma once
// The shared worker threads behind the global queues and the serial queues.
//
// A few threads (about the core count, capped) run jobs from four priority
// lanes, highest first. When workers block in this layer's waits, or stop
// making progress for a while with work pending (blocked elsewhere), extra
// threads are started so queued work can never starve behind blocked work;
// extra threads end after a few idle seconds. The pool also keeps the delayed
// items of asyncAfter() for non-main queues and hands them to their queue when
// due. The pool lives for the whole process and is never destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace platform::dispatch_detail {

struct Job {
  std::shared_ptr<DispatchQueue> queue;
  Work work;  // empty: drain the serial queue `queue`
};

// Runs one job on a pool thread (defined with the queues).
void runJob(Job& job);

class Pool {
 public:
  static Pool& shared();

  void submit(DispatchQueue::Priority priority, Job job);
  void submitAfter(double seconds, std::shared_ptr<DispatchQueue> queue, Work work);

  // Bracket a blocking wait of this layer; no effect off pool threads.
  void willBlock();
  void didUnblock();

  // No job waits or runs (delayed items not yet due aside).
  [[nodiscard]] bool isIdle();


 private:
  using Clock = std::chrono::steady_clock;
  struct Delayed {
    Clock::time_point due;
    std::uint64_t seq;
    std::shared_ptr<DispatchQueue> queue;
    Work work;
    bool operator>(const Delayed& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };

  Pool();
  void spawnLocked();
  // True when the manager must be woken (after the lock is released).
  bool maybeSpawnLocked();
  void workerLoop();
  // Watches for a job a little while before the worker sleeps (the lock is
  // released meanwhile): the next hop of a chain of work usually comes
  // within microseconds, and a spinning worker takes it without a wake-up.
  void spinForWork(std::unique_lock<std::mutex>& lock);
  void managerLoop();

  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable managerWake_;
  std::deque<Job> lanes_[4];
  // Changed under mutex_; a spinning worker reads it without the lock.
  std::atomic<std::size_t> pending_ = 0;
  int threads_ = 0;
  int idle_ = 0;      // sleeping on workAvailable_
  int spinning_ = 0;  // at most one: more would only burn cores
  int blocked_ = 0;
  std::uint64_t completed_ = 0;
  const int target_;
  static constexpr int kMaxThreads = 128;
  bool managerStarted_ = false;
  bool managerWatching_ = false;  // the manager's next wake-up checks for a stall
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
  std::uint64_t delayedSeq_ = 0;
};

// Brackets a blocking wait (RAII).
class BlockingScope {
 public:
  BlockingScope() { Pool::shared().willBlock(); }
  ~BlockingScope() { Pool::shared().didUnblock(); }
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;
};

}  // namespace platform::dispatch_detail
