// The upload task's lock as the batch uploads use it: per-file callbacks on
// several threads count down under it, record files and the last one goes
// on (re-entering the lock) exactly once.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/KARUploadTask.h"

namespace {
std::shared_ptr<KARUploadTask> emptyTask() {
  return KARUploadTask::initWithProject(nullptr, nullptr, true, "P", "C", false, {}, "");
}
}  // namespace

TEST(KARUploadTaskLockTest, HolderMayReenterWhileOtherThreadsWait) {
  auto task = emptyTask();
  auto outer = task->guard("outer");
  {
    auto inner = task->guard("inner");
    EXPECT_TRUE(task->lock().isHeldByCurrentThread());
  }
  EXPECT_TRUE(task->lock().isHeldByCurrentThread());
  bool otherGotIt = true;
  std::thread([&] {
    otherGotIt = task->lock().tryLock();
    if (otherGotIt) task->lock().unlock();
  }).join();
  EXPECT_FALSE(otherGotIt);
}

TEST(KARUploadTaskLockTest, CountingUnderTheLockCompletesOnceWithEveryFileRecorded) {
  constexpr int kThreads = 8;
  constexpr int kFilesPerThread = 250;
  auto task = emptyTask();
  int remaining = kThreads * kFilesPerThread;  // guarded by the task's lock
  int completions = 0;                          // likewise
  std::atomic<bool> stopReading{false};

  // A reader that looks at the task while files arrive.
  std::thread reader([&] {
    while (!stopReading.load()) {
      (void)task->uploadedFiles().size();
      (void)task->canceled();
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kFilesPerThread; ++i) {
        auto hold = task->guard("fileFinished");
        --remaining;
        task->addUploadedFile(BNXCobrinLumora_File::object());
        if (!task->canceled() && remaining <= 0) {
          // The batch completion goes on with the workflow on this thread.
          auto again = task->guard("batchCompleted");
          ++completions;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  stopReading = true;
  reader.join();

  EXPECT_EQ(completions, 1);
  EXPECT_EQ(task->uploadedFiles().size(), static_cast<std::size_t>(kThreads * kFilesPerThread));
  EXPECT_EQ(task->createdFiles().size(), task->uploadedFiles().size());
}
