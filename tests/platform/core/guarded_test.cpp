// platform::Guarded: indivisible reads and writes from several threads, and
// the replaced value dies outside the lock.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/guarded.h"

namespace {

// A value whose destructor reads the Guarded that held it, as a callback
// holding its owner would: under the lock this would deadlock.
struct ReadsBackWhenDestroyed {
  platform::Guarded<std::shared_ptr<ReadsBackWhenDestroyed>>* owner = nullptr;
  std::atomic<int>* readsBack = nullptr;
  ~ReadsBackWhenDestroyed() {
    if (owner) {
      (void)owner->get();
      ++*readsBack;
    }
  }
};

TEST(Guarded, TheReplacedValueDiesOutsideTheLock) {
  platform::Guarded<std::shared_ptr<ReadsBackWhenDestroyed>> slot;
  std::atomic<int> readsBack{0};
  auto make = [&] {
    auto value = std::make_shared<ReadsBackWhenDestroyed>();
    value->owner = &slot;
    value->readsBack = &readsBack;
    return value;
  };
  slot.set(make());
  slot.set(make());  // the first value dies here, reading the slot back
  EXPECT_EQ(readsBack, 1);
  {
    auto old = slot.exchange(nullptr);
    EXPECT_TRUE(old);
    EXPECT_EQ(readsBack, 1) << "exchange hands the old value over alive";
  }
  EXPECT_EQ(readsBack, 2);
  EXPECT_FALSE(slot.get());
}

TEST(Guarded, ReadersSeeWholeValuesWhileWritersReplaceThem) {
  platform::Guarded<std::string> text(std::string(64, 'a'));
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string mine(64 + t, static_cast<char>('b' + t));
      for (int i = 0; i < 2000; ++i) {
        if (t % 2) {
          text.set(mine);
        } else {
          const std::string seen = text.get();
          if (seen.find_first_not_of(seen.front()) != std::string::npos) torn = true;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);
}

}  // namespace
