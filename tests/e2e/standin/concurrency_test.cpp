// Concurrent clients: every rank -1 is assigned once, and lists stay whole
// while files are being added.
#include "StandinFixture.h"

#include <set>
#include <thread>

namespace standin_test {
namespace {

using ConcurrencyTest = StandinTest;

// Four threads work on one iteration at once, each repeating an upload, a create with rank -1 and
// a list, so creates and reads overlap. Each thread keeps the ranks it was given, and after the
// joins they are merged to show that together they are 1 to 20.
TEST_F(ConcurrencyTest, ParallelUploadsGetDistinctRanks) {
  const std::string project = createProject("P");
  const std::string collection = createCollection(project, "C")["name"];
  const std::string iteration = createIteration(project, collection)["name"];
  constexpr int kThreads = 4;
  constexpr int kFiles = 5;
  std::vector<std::vector<long long>> ranks(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        const std::string url = upload(project, "thread " + std::to_string(t));
        ranks[t].push_back(createImage(project, iteration, url, -1)["rank"]);
        const Json list = ok(api("GET", "v1beta1/" + project + "/files", {{"filter", "parent_name==" + iteration}}));
        // A lower bound, since other threads add files too: at i = 2 this thread alone has made
        // three.
        EXPECT_GE(list["files"].size(), static_cast<std::size_t>(i + 1));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<long long> all;
  for (const auto& mine : ranks) all.insert(mine.begin(), mine.end());
  // A rank given twice would collapse in the set and leave fewer than 20.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kFiles));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kFiles);
}

}  // namespace
}  // namespace standin_test
