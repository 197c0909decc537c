// A date-time's text and date may be read from several threads at once.

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rest_client/BNXDateTime.h"

TEST(BNXDateTimeTest, TextAndDateMayBeReadFromSeveralThreads) {
  auto dt = BNXDateTime::dateTimeWithRFC3339String("2019-01-02T10:20:30.5+05:30");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 200; ++j) {
        EXPECT_EQ(dt->RFC3339String(), "2019-01-02T10:20:30.500+05:30");
        EXPECT_GT(dt->date().secondsSince1970, 0);
      }
    });
  }
  for (auto& t : threads) t.join();
}
