#include "platform/dispatch/DispatchQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "MainLoop.h"
#include "Pool.h"
#include "ThreadState.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/Timer.h"

namespace platform {

namespace {

std::thread::id mainThreadId() {
  static const std::thread::id id = std::this_thread::get_id();
  return id;
}
// Static initialisation runs on the process's main thread: record it there.
const std::thread::id gMainThreadAtInit = mainThreadId();

// A serial queue drains this many items before letting other queues' jobs run.
constexpr int kDrainBatch = 32;

struct Completion {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::exception_ptr error;

  void finish(std::exception_ptr e = nullptr) {
    std::lock_guard lock(mutex);
    finished = true;
    error = std::move(e);
    done.notify_all();
  }
  void wait() {
    dispatch_detail::BlockingScope blocking;
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
  }
};

}  // namespace

namespace dispatch_detail {

// A serial queue's items and who runs it: `owned` is true while a drain job
// (or a sync() caller that took the queue over) works for it; items are only
// ever waiting while it is owned.
struct SerialState {
  struct Item {
    Work work;
    std::shared_ptr<Completion> handoff;  // a sync() caller waiting for its turn
  };
  std::mutex mutex;
  std::deque<Item> items;
  bool owned = false;

  // Gives the queue up, or schedules a drain when work came meanwhile.
  static void release(DispatchQueue& queue) {
    auto& s = *queue.serial_;
    {
      std::lock_guard lock(s.mutex);
      if (s.items.empty()) {
        s.owned = false;
        return;
      }
    }
    Pool::shared().submit(queue.priority_, Job{queue.shared_from_this(), {}});
  }

  static void drain(DispatchQueue& queue) {
    auto& s = *queue.serial_;
    for (int n = 0; n < kDrainBatch; ++n) {
      Item item;
      {
        std::lock_guard lock(s.mutex);
        if (s.items.empty()) {
          s.owned = false;
          return;
        }
        item = std::move(s.items.front());
        s.items.pop_front();
      }
      if (item.handoff) {
        // The queue passes to the sync() caller, which releases it after.
        item.handoff->finish();
        return;
      }
      QueueScope scope(&queue);
      runDetached("serial queue", queue.label_.c_str(), item.work);
    }
    release(queue);
  }
};

void runJob(Job& job) {
  if (!job.work) {
    SerialState::drain(*job.queue);
    return;
  }
  QueueScope scope(job.queue.get());
  runDetached("global queue", job.queue->label().c_str(), job.work);
}

}  // namespace dispatch_detail

using dispatch_detail::MainLoop;
using dispatch_detail::Pool;
using dispatch_detail::QueueScope;
using dispatch_detail::SerialState;

DispatchQueue::DispatchQueue(Token, Kind kind, std::string label, Priority priority)
    : kind_(kind), label_(std::move(label)), priority_(priority) {
  if (kind_ == Kind::Serial) serial_ = std::make_unique<SerialState>();
}

DispatchQueue::~DispatchQueue() = default;

// The main and global queues are never destroyed: pool threads still finishing
// work at process exit may ask for them after static destruction has begun.
std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  static const auto* const queue = new std::shared_ptr<DispatchQueue>(
      std::make_shared<DispatchQueue>(Token{}, Kind::Main, "platform.main", Priority::High));
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(std::string label) {
  return std::make_shared<DispatchQueue>(Token{}, Kind::Serial, std::move(label), Priority::Default);
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(Priority priority) {
  static const auto* const queues = new std::shared_ptr<DispatchQueue>[4]{
      std::make_shared<DispatchQueue>(Token{}, Kind::Global, "platform.global.high", Priority::High),
      std::make_shared<DispatchQueue>(Token{}, Kind::Global, "platform.global.default", Priority::Default),
      std::make_shared<DispatchQueue>(Token{}, Kind::Global, "platform.global.low", Priority::Low),
      std::make_shared<DispatchQueue>(Token{}, Kind::Global, "platform.global.background", Priority::Background),
  };
  return queues[static_cast<int>(priority)];
}

bool DispatchQueue::isMainThread() { return std::this_thread::get_id() == mainThreadId(); }

bool DispatchQueue::isCurrent() const {
  if (kind_ == Kind::Main) return isMainThread();
  return dispatch_detail::isOnChain(this);
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
  const auto& queues = dispatch_detail::threadState().queues;
  if (!queues.empty()) return const_cast<DispatchQueue*>(queues.back())->shared_from_this();
  return isMainThread() ? main() : nullptr;
}

void DispatchQueue::async(Work work) {
  switch (kind_) {
    case Kind::Main:
      MainLoop::shared().enqueue(std::move(work));
      return;
    case Kind::Global:
      Pool::shared().submit(priority_, dispatch_detail::Job{shared_from_this(), std::move(work)});
      return;
    case Kind::Serial: {
      auto& s = *serial_;
      {
        std::lock_guard lock(s.mutex);
        s.items.push_back(SerialState::Item{std::move(work), nullptr});
        if (s.owned) return;
        s.owned = true;
      }
      Pool::shared().submit(priority_, dispatch_detail::Job{shared_from_this(), {}});
      return;
    }
  }
}

void DispatchQueue::async(const std::shared_ptr<DispatchGroup>& group, Work work) {
  group->enter();
  async([group, work = std::move(work)] {
    struct Leave {
      DispatchGroup& g;
      ~Leave() { g.leave(); }
    } leave{*group};
    work();
  });
}

void DispatchQueue::asyncAfter(double seconds, Work work) {
  if (!(seconds > 0)) {
    async(std::move(work));
  } else if (kind_ == Kind::Main) {
    // A main-loop timer, so delays and timers fire in one order.
    (void)Timer::scheduled(seconds, false, [work = std::move(work)](const std::shared_ptr<Timer>&) { work(); });
  } else {
    Pool::shared().submitAfter(seconds, shared_from_this(), std::move(work));
  }
}

void DispatchQueue::sync(Work work) {
  if (kind_ == Kind::Global || (kind_ == Kind::Main && isMainThread()) ||
      (kind_ == Kind::Serial && dispatch_detail::isOnChain(this))) {
    QueueScope scope(this);
    work();
    return;
  }
  if (kind_ == Kind::Main) {
    auto completion = std::make_shared<Completion>();
    MainLoop::shared().enqueue([completion, &work] {
      try {
        work();
        completion->finish();
      } catch (...) {
        completion->finish(std::current_exception());
      }
    });
    completion->wait();
    if (completion->error) std::rethrow_exception(completion->error);
    return;
  }
  auto& s = *serial_;
  std::shared_ptr<Completion> handoff;
  {
    std::lock_guard lock(s.mutex);
    if (s.owned) {
      handoff = std::make_shared<Completion>();
      s.items.push_back(SerialState::Item{{}, handoff});
    } else {
      s.owned = true;
    }
  }
  if (handoff) handoff->wait();
  struct Release {
    DispatchQueue& q;
    ~Release() { SerialState::release(q); }
  } release{*this};
  QueueScope scope(this);
  work();
}

}  // namespace platform
