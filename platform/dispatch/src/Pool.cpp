#include "Pool.h"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "ThreadState.h"

namespace platform::dispatch_detail {

namespace {
constexpr auto kStallCheck = std::chrono::milliseconds(50);
constexpr auto kExtraThreadIdle = std::chrono::seconds(5);
// Idle workers look for work this often even unwoken: a wake-up lost by the C
// library (glibc 2.36 can lose a condition-variable signal) costs at most this.
constexpr auto kIdleRecheck = std::chrono::milliseconds(100);
// How long a worker that ran out of work watches for more before it sleeps:
// about a thread's wake-up on a busy machine, so a reply hop that comes back
// to the pool finds it awake, and short enough that an idle pool costs no core.
constexpr auto kSpin = std::chrono::microseconds(30);

int targetThreads() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 2, 6);
}
}  // namespace

Pool& Pool::shared() {
  // Never destroyed: detached workers may still wait on it at exit.
  static Pool* const pool = new Pool();
  return *pool;
}

Pool::Pool() : target_(targetThreads()) {}

void Pool::submit(DispatchQueue::Priority priority, Job job) {
  bool wakeWorker, wakeManager = false;
  {
    std::lock_guard lock(mutex_);
    lanes_[static_cast<int>(priority)].push_back(std::move(job));
    const std::size_t pending = ++pending_;
    if (static_cast<std::size_t>(idle_ + spinning_) < pending) wakeManager = maybeSpawnLocked();
    // A spinning worker takes a job without being woken.
    wakeWorker = idle_ > 0 && pending > static_cast<std::size_t>(spinning_);
  }
  // Signalled after unlocking, so the woken thread does not wait for our lock.
  if (wakeWorker) workAvailable_.notify_one();
  if (wakeManager) managerWake_.notify_all();
}

void Pool::submitAfter(double seconds, std::shared_ptr<DispatchQueue> queue, Work work) {
  const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::lock_guard lock(mutex_);
  delayed_.push(Delayed{due, delayedSeq_++, std::move(queue), std::move(work)});
  if (!managerStarted_) {
    managerStarted_ = true;
    std::thread(&Pool::managerLoop, this).detach();
  }
  managerWake_.notify_all();
}

void Pool::willBlock() {
  if (!threadState().poolWorker) return;
  bool wakeManager = false;
  {
    std::lock_guard lock(mutex_);
    ++blocked_;
    if (pending_ > static_cast<std::size_t>(idle_ + spinning_)) wakeManager = maybeSpawnLocked();
  }
  if (wakeManager) managerWake_.notify_all();
}

void Pool::didUnblock() {
  if (!threadState().poolWorker) return;
  std::lock_guard lock(mutex_);
  --blocked_;
}

bool Pool::isIdle() {
  std::lock_guard lock(mutex_);
  return pending_ == 0 && idle_ + spinning_ == threads_;
}

bool Pool::maybeSpawnLocked() {
  if (threads_ - blocked_ < target_ && threads_ < kMaxThreads) {
    spawnLocked();
    return false;
  }
  // Every worker is busy: let the manager watch for a stall (a manager that
  // watches already needs no wake-up for each new item).
  if (!managerStarted_) {
    managerStarted_ = true;
    std::thread(&Pool::managerLoop, this).detach();
  }
  return !managerWatching_;
}

void Pool::spawnLocked() {
  ++threads_;
  std::thread(&Pool::workerLoop, this).detach();
}

void Pool::workerLoop() {
  threadState().poolWorker = true;
  pthread_setname_np(pthread_self(), "dispatch-pool");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_ == 0 && spinning_ == 0) spinForWork(lock);
    const auto idleSince = Clock::now();
    while (pending_ == 0) {
      ++idle_;
      workAvailable_.wait_for(lock, kIdleRecheck);
      --idle_;
      if (pending_ == 0 && threads_ > target_ && Clock::now() - idleSince >= kExtraThreadIdle) {
        --threads_;
        return;
      }
    }
    Job job;
    for (auto& lane : lanes_) {
      if (!lane.empty()) {
        job = std::move(lane.front());
        lane.pop_front();
        break;
      }
    }
    --pending_;
    lock.unlock();
    runJob(job);
    job = Job{};  // captures die outside the pool's lock
    lock.lock();
    ++completed_;
  }
}

void Pool::spinForWork(std::unique_lock<std::mutex>& lock) {
  ++spinning_;
  lock.unlock();
  const auto until = Clock::now() + kSpin;
  while (pending_.load(std::memory_order_relaxed) == 0 && Clock::now() < until) std::this_thread::yield();
  lock.lock();
  --spinning_;
}

void Pool::managerLoop() {
  std::unique_lock lock(mutex_);
  std::uint64_t lastCompleted = completed_;
  auto lastCheck = Clock::now();
  for (;;) {
    auto now = Clock::now();
    while (!delayed_.empty() && delayed_.top().due <= now) {
      Delayed item = std::move(const_cast<Delayed&>(delayed_.top()));
      delayed_.pop();
      lock.unlock();
      item.queue->async(std::move(item.work));
      item = Delayed{};
      lock.lock();
      now = Clock::now();
    }
    const bool starving = pending_ > 0 && idle_ + spinning_ == 0;
    if (now - lastCheck >= kStallCheck) {
      // Work waits, every worker is busy and none finished anything for a
      // while: they are blocked somewhere this pool cannot see.
      if (starving && completed_ == lastCompleted && threads_ < kMaxThreads) spawnLocked();
      lastCompleted = completed_;
      lastCheck = now;
    }
    std::optional<Clock::time_point> wake;
    if (starving) wake = lastCheck + kStallCheck;
    managerWatching_ = starving;
    if (!delayed_.empty() && (!wake || delayed_.top().due < *wake)) wake = delayed_.top().due;
    if (wake) {
      managerWake_.wait_until(lock, *wake);
    } else {
      managerWake_.wait(lock);
    }
  }
}

}  // namespace platform::dispatch_detail
