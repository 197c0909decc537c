/*
 * Runs the in-memory keychain through the shared contract, then checks how it serves as the
 * injected default, what its errors reveal and how it behaves under concurrent adds. Each test
 * creates its own instance, so the counts start from zero; only the default keychain is
 * process-wide state.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "KeychainContract.h"
#include "platform/keychain/MemoryKeychain.h"

namespace {

using namespace platform::keychain;
using keychain_test::bytesOf;

TEST(MemoryKeychain, KeepsTheKeychainContract) {
  auto keychain = MemoryKeychain::create();
  keychain_test::exerciseContract(*keychain, "");
  EXPECT_EQ(keychain->count(), 0u);
}

TEST(MemoryKeychain, InjectedDefaultIsTheOneAnsweredAndCanBeReset) {
  auto keychain = MemoryKeychain::create();
  Keychain::setDefaultKeychain(keychain);
  EXPECT_EQ(Keychain::defaultKeychain(), keychain);
  ASSERT_TRUE(Keychain::defaultKeychain()->addGenericPassword("s", "a", bytesOf("x")).ok());
  EXPECT_EQ(keychain->count(), 1u);
  // Takes the injected keychain out again, so that it does not stay the default for whatever runs
  // next.
  Keychain::setDefaultKeychain(nullptr);
  EXPECT_NE(Keychain::defaultKeychain(), keychain);
}

TEST(MemoryKeychain, StatusErrorsNameTheCallButNoData) {
  auto keychain = MemoryKeychain::create();
  ASSERT_TRUE(keychain->addGenericPassword("s", "a", bytesOf("hunter2-secret")).ok());
  const auto error = keychain->addGenericPassword("s", "a", bytesOf("hunter2-secret")).error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "The specified item already exists in the keychain.");
  EXPECT_EQ(error->description().find("hunter2"), std::string::npos);
}

// Many threads adding the same item: exactly one wins.
TEST(MemoryKeychainConcurrency, OneOfManyConcurrentAddsWins) {
  auto keychain = MemoryKeychain::create();
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it. The references stay
    // valid, as all threads are joined before the test ends.
    threads.emplace_back([&, i] {
      if (keychain->addGenericPassword("authorization", "OAuth", bytesOf(std::to_string(i))).ok()) ++wins;
      (void)keychain->findGenericPassword("authorization", "OAuth");
    });
  }
  for (auto& t : threads) t.join();
  // The other seven adds must be refused, whichever thread comes first.
  EXPECT_EQ(wins.load(), 1);
  EXPECT_EQ(keychain->count(), 1u);
}

}  // namespace
