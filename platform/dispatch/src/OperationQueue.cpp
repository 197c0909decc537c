/*
 * Runs closures as operations on top of a dispatch queue, with a limit on how many count as
 * running at once. Adding an operation puts it in the pending list, and pump() moves operations
 * from there to the target queue while the limit allows. Each job handed over runs its operation,
 * frees the slot and may go on with the next pending one. A per-thread stack of running operations
 * tells the waits and current() what the calling thread is inside of. Queue state is guarded by
 * the queue's mutex, which is released before any closure runs.
 */
#include "platform/dispatch/OperationQueue.h"

#include <algorithm>
#include <limits>

#include "ThreadState.h"
#include "WaitUntil.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

namespace platform {

using dispatch_detail::threadState;

namespace {

// Marks the thread as running `operation` of `queue` for the scope's lifetime.
class OperationScope {
 public:
  OperationScope(const OperationQueue* queue, const Operation* operation) {
    threadState().operations.push_back({queue, operation});
  }
  ~OperationScope() { threadState().operations.pop_back(); }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
};

long runningHereFor(const OperationQueue* queue) {
  const auto& ops = threadState().operations;
  return std::count_if(ops.begin(), ops.end(), [&](const auto& r) { return r.queue == queue; });
}

bool isRunningHere(const Operation* operation) {
  const auto& ops = threadState().operations;
  return std::any_of(ops.begin(), ops.end(), [&](const auto& r) { return r.operation == operation; });
}

}  // namespace

// ---- Operation ----

bool Operation::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void Operation::run() {
  Work work = std::move(work_);
  // A cancelled operation skips its closure but is still marked finished below, so its waiters
  // wake.
  if (!isCancelled()) {
    executing_.store(true);
    dispatch_detail::runDetached("operation", "operation queue", work);
    executing_.store(false);
  }
  work = nullptr;  // captures die before waiters see the operation finished
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  finishedChanged_.notify_all();  // after unlocking: a woken waiter need not wait for the lock
}

void Operation::waitUntilFinished() {
  // An operation that waits for itself would never return, so this wait ends at once.
  if (isRunningHere(this)) return;
  // The main thread has to keep serving its queue here: blocked, it could never reach the
  // operation it waits for.
  if (onMain_ && DispatchQueue::isMainThread()) {
    RunLoop::main().runUntil([this] { return isFinished(); }, -1);
    return;
  }
  std::unique_lock lock(mutex_);
  // The predicate reads the flag directly because the lock is already held; isFinished() would
  // lock the same mutex again.
  dispatch_detail::waitWithTimeout(finishedChanged_, lock, -1, [&] { return finished_; });
}

// ---- OperationQueue ----

OperationQueue::OperationQueue(Token, std::string name, std::shared_ptr<DispatchQueue> target, long maxConcurrent)
    : target_(std::move(target)),
      isMain_(target_->kind() == DispatchQueue::Kind::Main),
      name_(std::move(name)),
      maxConcurrent_(maxConcurrent) {}

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name) {
  return std::make_shared<OperationQueue>(Token{}, std::move(name), DispatchQueue::global(), -1);
}

std::shared_ptr<OperationQueue> OperationQueue::main() {
  static const auto queue = std::make_shared<OperationQueue>(Token{}, "platform.main", DispatchQueue::main(), 1);
  return queue;
}

std::string OperationQueue::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void OperationQueue::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

long OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(mutex_);
  return maxConcurrent_;
}

void OperationQueue::setMaxConcurrentOperationCount(long count) {
  if (isMain_) return;
  {
    std::lock_guard lock(mutex_);
    // Zero and negative counts are stored as -1, which means no limit.
    maxConcurrent_ = count > 0 ? count : -1;
  }
  pump();
}

std::shared_ptr<Operation> OperationQueue::addOperation(Work work) {
  auto operation = std::make_shared<Operation>(std::move(work));
  // Set before the operation is queued, since another thread may take it as soon as the lock is
  // released.
  operation->onMain_ = isMain_;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(operation);
  }
  pump();
  return operation;
}

// The caller holds mutex_. The slot is taken here, before the operation starts: with a limit of 2
// and one running, the first call returns an operation and the second returns null.
std::shared_ptr<Operation> OperationQueue::takeNextLocked() {
  const long limit = maxConcurrent_ > 0 ? maxConcurrent_ : std::numeric_limits<long>::max();
  if (pending_.empty() || running_ >= limit) return nullptr;
  auto operation = std::move(pending_.front());
  pending_.pop_front();
  ++running_;
  return operation;
}

void OperationQueue::pump() {
  for (;;) {
    std::shared_ptr<Operation> operation;
    {
      std::lock_guard lock(mutex_);
      operation = takeNextLocked();
    }
    if (!operation) return;
    // The job owns a reference to the queue, which keeps it alive until its operations have run.
    target_->async([self = shared_from_this(), operation]() mutable { self->runFrom(std::move(operation)); });
  }
}

void OperationQueue::runFrom(std::shared_ptr<Operation> operation) {
  // The operations that wait behind this one run here, a batch at most, rather
  // than each in a job of its own: a queue of one operation at a time would
  // otherwise hand every operation to another pool thread. The main operation
  // queue keeps one main-queue item per operation, in line with the others.
  const int batch = isMain_ ? 1 : 32;
  // With a limit of 1 and 40 pending operations, the first job runs 32, then pump() submits a
  // second job that runs the other 8.
  for (int n = 1; operation; ++n) {
    {
      OperationScope scope(this, operation.get());
      operation->run();
    }
    // Drops this job's reference outside the lock and before the count falls; the null also ends
    // the loop when no successor is taken.
    operation.reset();
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (n < batch) operation = takeNextLocked();
    }
    changed_.notify_all();
  }
  pump();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  // Operations of this queue already on this thread's stack cannot end before this call returns,
  // so they are left out: called from inside one operation, the wait accepts a running count of 1.
  const long mine = runningHereFor(this);
  if (isMain_ && DispatchQueue::isMainThread()) {
    RunLoop::main().runUntil(
        [&] {
          std::lock_guard lock(mutex_);
          return pending_.empty() && running_ <= mine;
        },
        -1);
    return;
  }
  std::unique_lock lock(mutex_);
  dispatch_detail::waitWithTimeout(changed_, lock, -1, [&] { return pending_.empty() && running_ <= mine; });
}

bool OperationQueue::isCurrent() const {
  // Main-thread code counts as current even outside an operation.
  if (isMain_) return DispatchQueue::isMainThread();
  return runningHereFor(this) > 0;
}

std::shared_ptr<OperationQueue> OperationQueue::current() {
  const auto& ops = threadState().operations;
  if (!ops.empty()) return const_cast<OperationQueue*>(ops.back().queue)->shared_from_this();
  return DispatchQueue::isMainThread() ? main() : nullptr;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  // Includes operations handed to the target queue that have not started yet, as they already hold
  // a slot.
  return pending_.size() + static_cast<std::size_t>(running_);
}

}  // namespace platform
