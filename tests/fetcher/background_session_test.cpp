// Background-session identifiers with their metadata, the list of sessions in
// progress in the user defaults, and the restore at package start.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "platform/json/JSONReader.h"
#include "platform/log.h"
#include "session_fetcher/PKFBackgroundSessionList.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionFetcherBackgroundSessions.h"
#include "session_fetcher/PKFSessionIdentifier.h"

namespace {

// Checks how a session identifier carries data through a restart: metadata is packed into the
// identifier as JSON, the identifier is listed in the user defaults, and a restore builds fetchers
// from that list again. The tests go from the plain identifier functions through the identifiers
// that fetchers make for themselves to the stored list and its restore. The list tests share one
// defaults object in a scratch folder, and their SetUp empties the list key before each of them.
const std::string kPrefix = kPKFSessionIdentifierPrefix;

// The process ID in the name keeps test programs that run at the same time out of each other's
// defaults; within one process the path stays the same.
std::filesystem::path scratchFolder() {
  return std::filesystem::temp_directory_path() / ("pkf-bg-" + std::to_string(::getpid()));
}

// Removes the scratch folder when the test program ends.
class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override { std::filesystem::remove_all(scratchFolder()); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kScratchCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// One defaults object in a scratch folder for the whole test program (the
// fetcher's defaults are chosen once per process).
std::shared_ptr<platform::UserDefaults> testDefaults() {
  // Initialised at the first call, and once even if several threads arrive together. The factory
  // returns this same object, so code under test and tests see the same stored values.
  static const auto defaults = [] {
    auto folder = scratchFolder();
    std::filesystem::create_directories(folder);
    platform::UserDefaults::Options options;
    options.directory = folder.string();
    auto made = platform::UserDefaults::create("com.quandor.fetchertests", options);
    PKFBackgroundSessionList::setUserDefaultsFactory([made] { return made; });
    return made;
  }();
  return defaults;
}

// Works on the stored list itself. A fetcher must be kept alive by the test for as long as its
// entry should count, because adding an entry also drops those whose fetchers no longer exist.
class BackgroundSessionList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PKFBackgroundSessionList::fetcherUserDefaults(), testDefaults());
    testDefaults()->removeValueForKey(kPKFSessionFetcherPersistedDestinationKey);
  }
  // Builds a fetcher from an identifier without metadata, so the entry expected in the list is
  // simply the prefix, an underscore and the given text.
  static std::shared_ptr<PKFSessionFetcher> liveFetcher(const std::string& uuid) {
    return PKFSessionFetcher::fetcherWithSessionIdentifier(PKFSessionIdentifierMake(uuid, std::nullopt));
  }
  static std::vector<std::string> stored() { return PKFBackgroundSessionList::storedIdentifiers(); }
};

TEST(SessionIdentifier, WithoutMetadataHasThreeParts) {
  const std::string identifier =
      PKFSessionIdentifierMake("UUID-1", PKFSessionIdentifierMergeMetadata(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(identifier, kPrefix + "_UUID-1");
  // An identifier without a metadata section gives no parts at all, so callers must not expect to
  // get its UUID from the scan.
  EXPECT_FALSE(PKFSessionIdentifierScan(identifier));
  EXPECT_FALSE(PKFSessionUserInfoFromMetadata(std::nullopt));
  EXPECT_FALSE(PKFSessionIdentifierDefaultMetadata(std::nullopt, std::nullopt));
}

TEST(SessionIdentifier, MetadataAndUserInfoRoundTrip) {
  // The path contains both an underscore, which also separates the parts of an identifier, and a
  // space, so the round trip covers a URL in which these characters could be misread.
  const auto destination = platform::URL::fileURL("/tmp/some_dir/out file.bin");
  const platform::Dictionary userInfo{{"a", 1}};
  const auto metadata = PKFSessionIdentifierMergeMetadata(
      userInfo, std::nullopt, PKFSessionIdentifierDefaultMetadata(destination, std::nullopt));
  const std::string identifier = PKFSessionIdentifierMake("UUID-2", metadata);
  ASSERT_TRUE(identifier.starts_with(kPrefix + "_UUID-2_{"));
  auto json = platform::json::parseDictionary(identifier.substr((kPrefix + "_UUID-2_").size()));
  ASSERT_TRUE(json.ok());
  // The two keys are the user's own entry and the destination. The body file that was not given
  // leaves no key behind, not even an empty one.
  EXPECT_EQ(json.value()->size(), 2u);

  auto parts = PKFSessionIdentifierScan(identifier);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->uuid, "UUID-2");
  EXPECT_EQ(parts->metadata, metadata);
  // The user info comes back without the destination entry, although both travel in the same
  // dictionary.
  EXPECT_EQ(PKFSessionUserInfoFromMetadata(parts->metadata), userInfo);
  const auto urls = PKFSessionIdentifierFileURLsFromMetadata(parts->metadata);
  ASSERT_TRUE(urls.destinationFileURL);
  EXPECT_EQ(urls.destinationFileURL->filePath(), destination.filePath());
  EXPECT_FALSE(urls.bodyFileURL);
}

TEST(SessionIdentifier, MergeOrderAndStoredURLsAreFileURLsOnly) {
  // The same key is given in several places to show which one wins: k takes the second dictionary
  // over the first, and _destURL takes the default metadata over both.
  const auto merged = PKFSessionIdentifierMergeMetadata(
      platform::Dictionary{{"k", "user"}, {"_destURL", "user"}},
      platform::Dictionary{{"k", "given"}, {"_destURL", "given"}},
      PKFSessionIdentifierDefaultMetadata(platform::URL::fileURL("/tmp/d"), std::nullopt));
  EXPECT_EQ(merged.at("k").string(), "given");
  EXPECT_EQ(merged.at("_destURL").string(), platform::URL::fileURL("/tmp/d").absoluteString());

  // The recorder has to exist before the call whose message it should catch.
  platform::log::Recorder log;
  // Both stored values are refused, one because it is a web address and one because it is no URL,
  // so neither can be taken for a local path.
  const auto urls = PKFSessionIdentifierFileURLsFromMetadata(
      platform::Dictionary{{"_destURL", "http://example.invalid/x"}, {"_bodyURL", "not a url"}});
  EXPECT_FALSE(urls.destinationFileURL);
  EXPECT_FALSE(urls.bodyFileURL);
  EXPECT_TRUE(log.contains("is no file URL"));
  // Text that is not JSON reads as no metadata.
  auto bad = PKFSessionIdentifierScan(kPrefix + "_U_{not json");
  // The scan itself still succeeds, so a damaged metadata section does not make the whole
  // identifier unusable.
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->metadata);
}

TEST_F(BackgroundSessionList, KeepsEachIdentifierOnceAndEmptiesAsFetchersFinish) {
  auto first = liveFetcher("L1");
  auto second = liveFetcher("L2");
  PKFSessionFetcherAddPersistedBackgroundSession(*first);
  // The same fetcher is added twice on purpose; the list must still hold L1 once, in the place
  // where it was first added.
  PKFSessionFetcherAddPersistedBackgroundSession(*first);
  PKFSessionFetcherAddPersistedBackgroundSession(*second);
  EXPECT_EQ(stored(), (std::vector<std::string>{kPrefix + "_L1", kPrefix + "_L2"}));
  EXPECT_EQ(PKFSessionFetcherActivePersistedBackgroundSessions(), stored());

  PKFSessionFetcherRemovePersistedBackgroundSession(*first);
  EXPECT_EQ(stored(), (std::vector<std::string>{kPrefix + "_L2"}));
  PKFSessionFetcherRemovePersistedBackgroundSession(*second);
  // Removing the last entry removes the key itself instead of storing an empty array, so an absent
  // value is how an empty list looks, and the query below then returns nothing.
  EXPECT_TRUE(testDefaults()->valueForKey(kPKFSessionFetcherPersistedDestinationKey).isAbsent());
  EXPECT_FALSE(PKFSessionFetcherActivePersistedBackgroundSessions());

  // An addition drops identifiers whose fetchers are gone.
  {
    auto gone = liveFetcher("L3");
    PKFSessionFetcherAddPersistedBackgroundSession(*gone);
  }
  // L1 was taken off the list but its fetcher is still held, so it can be added again. L3 has lost
  // its fetcher at the end of the block above and is dropped by this same write.
  PKFSessionFetcherAddPersistedBackgroundSession(*first);
  EXPECT_EQ(stored(), (std::vector<std::string>{kPrefix + "_L1"}));
}

TEST_F(BackgroundSessionList, ConcurrentFetchersLoseNoEntry) {
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<PKFSessionFetcher>> fetchers;
  // All fetchers are made before a thread starts and the vector does not change afterwards, so the
  // threads can read it without a lock, each using its own element.
  for (int i = 0; i < kThreads; ++i) fetchers.push_back(liveFetcher("C" + std::to_string(i)));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { PKFSessionFetcherAddPersistedBackgroundSession(*fetchers[i]); });
  }
  for (auto& t : threads) t.join();
  // Adding an entry means reading the list, changing it and writing it back. If two threads did
  // this at once without protection, one write would replace the other and fewer than 8 entries
  // would remain.
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(kThreads));
  // The joined thread objects are spent, so the vector is emptied before the removals start new
  // ones.
  threads.clear();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { PKFSessionFetcherRemovePersistedBackgroundSession(*fetchers[i]); });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(stored().empty());
}

TEST_F(BackgroundSessionList, RestoreRecreatesListedFetchersAndSkipsForeignOnes) {
  const auto destination = platform::URL::fileURL("/tmp/pkf-restore-dest");
  const std::string listed = PKFSessionIdentifierMake(
      "R1", PKFSessionIdentifierMergeMetadata(platform::Dictionary{{"who", "me"}}, std::nullopt,
                                              PKFSessionIdentifierDefaultMetadata(destination, std::nullopt)));
  testDefaults()->setValue(platform::Value(platform::Array{listed, "other.prefix_x"}),
                           kPKFSessionFetcherPersistedDestinationKey);
  platform::log::Recorder log;
  auto fetchers = PKFSessionFetcherFetchersForBackgroundSessions();
  ASSERT_EQ(fetchers.size(), 1u);
  EXPECT_TRUE(log.contains("Unexpected invalid session identifier: other.prefix_x"));
  EXPECT_EQ(fetchers[0]->sessionIdentifier(), listed);
  EXPECT_TRUE(fetchers[0]->wasCreatedFromBackgroundSession());
  ASSERT_TRUE(fetchers[0]->destinationFileURL());
  EXPECT_EQ(fetchers[0]->destinationFileURL()->filePath(), destination.filePath());
  // A second restore finds the same fetcher registered.
  auto again = PKFSessionFetcherFetchersForBackgroundSessions();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], fetchers[0]);
  // The re-opened session holds no task: the fetcher ends after a second.
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !fetchers[0]->isFetching(); }, 5));
  // Let the closed session's invalidation run, so its thread ends with it.
  platform::RunLoop::runCurrentFor(0.2);
}

}  // namespace
