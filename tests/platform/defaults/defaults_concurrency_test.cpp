#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "platform/defaults/UserDefaults.h"

using namespace platform;
using defaults_test::TempFolder;

// Threads write through one shared object and through two separate objects on
// the same file (as two processes would); every key must arrive.
TEST(UserDefaultsConcurrency, ManyThreadsLoseNothing) {
  TempFolder folder;
  UserDefaults::Options options{folder.path(), {}};
  std::shared_ptr<UserDefaults> objects[] = {UserDefaults::create("com.example.host", options),
                                             UserDefaults::create("com.example.host", options)};
  constexpr int kThreads = 6, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto& d = objects[t % 2];
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        d->setInteger(i, key);
        EXPECT_EQ(d->integerForKey(key, -1), i);
        if (i % 5 == 4) {
          EXPECT_TRUE(d->synchronize().ok());
        }
      }
      EXPECT_TRUE(d->synchronize().ok());
    });
  }
  for (auto& th : threads) th.join();
  auto all = UserDefaults::create("com.example.host", options)->dictionaryRepresentation();
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kKeys));
  // Each object also sees the other's keys after its own next synchronize.
  ASSERT_TRUE(objects[0]->synchronize().ok());
  EXPECT_EQ(objects[0]->dictionaryRepresentation().size(), all.size());
}
