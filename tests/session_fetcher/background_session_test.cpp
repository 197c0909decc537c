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
#include "session_fetcher/PKFSessionUploadFetcher.h"

namespace {

const std::string kPrefix = kPKFSessionIdentifierPrefix;

std::filesystem::path scratchFolder() {
  return std::filesystem::temp_directory_path() / ("pkf-bg-" + std::to_string(::getpid()));
}

// Removes the scratch folder when the test program ends.
class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override { std::filesystem::remove_all(scratchFolder()); }
};
[[maybe_unused]] ::testing::Environment* const kScratchCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// One defaults object in a scratch folder for the whole test program (the
// fetcher's defaults are chosen once per process).
std::shared_ptr<platform::UserDefaults> testDefaults() {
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

class BackgroundSessionList : public ::testing::Test {
 protected:
  void SetUp() override {
    // Chosen first: the order in which ASSERT_EQ evaluates its arguments is unspecified.
    const auto defaults = testDefaults();
    ASSERT_EQ(PKFBackgroundSessionList::fetcherUserDefaults(), defaults);
    defaults->removeValueForKey(kPKFSessionFetcherPersistedDestinationKey);
  }
  static std::shared_ptr<PKFSessionFetcher> liveFetcher(const std::string& uuid) {
    return PKFSessionFetcher::fetcherWithSessionIdentifier(PKFSessionIdentifierMake(uuid, std::nullopt));
  }
  static std::vector<std::string> stored() { return PKFBackgroundSessionList::storedIdentifiers(); }
};

TEST(SessionIdentifier, WithoutMetadataHasThreeParts) {
  const std::string identifier =
      PKFSessionIdentifierMake("UUID-1", PKFSessionIdentifierMergeMetadata(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(identifier, kPrefix + "_UUID-1");
  EXPECT_FALSE(PKFSessionIdentifierScan(identifier));
  EXPECT_FALSE(PKFSessionUserInfoFromMetadata(std::nullopt));
  EXPECT_FALSE(PKFSessionIdentifierDefaultMetadata(std::nullopt, std::nullopt));
}

TEST(SessionIdentifier, MetadataAndUserInfoRoundTrip) {
  const auto destination = platform::URL::fileURL("/tmp/some_dir/out file.bin");
  const platform::Dictionary userInfo{{"a", 1}};
  const auto metadata = PKFSessionIdentifierMergeMetadata(
      userInfo, std::nullopt, PKFSessionIdentifierDefaultMetadata(destination, std::nullopt));
  const std::string identifier = PKFSessionIdentifierMake("UUID-2", metadata);
  ASSERT_TRUE(identifier.starts_with(kPrefix + "_UUID-2_{"));
  auto json = platform::json::parseDictionary(identifier.substr((kPrefix + "_UUID-2_").size()));
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json.value()->size(), 2u);

  auto parts = PKFSessionIdentifierScan(identifier);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->uuid, "UUID-2");
  EXPECT_EQ(parts->metadata, metadata);
  EXPECT_EQ(PKFSessionUserInfoFromMetadata(parts->metadata), userInfo);
  const auto urls = PKFSessionIdentifierFileURLsFromMetadata(parts->metadata);
  ASSERT_TRUE(urls.destinationFileURL);
  EXPECT_EQ(urls.destinationFileURL->filePath(), destination.filePath());
  EXPECT_FALSE(urls.bodyFileURL);
}

TEST(SessionIdentifier, MergeOrderAndStoredURLsAreFileURLsOnly) {
  const auto merged = PKFSessionIdentifierMergeMetadata(
      platform::Dictionary{{"k", "user"}, {"_destURL", "user"}},
      platform::Dictionary{{"k", "given"}, {"_destURL", "given"}},
      PKFSessionIdentifierDefaultMetadata(platform::URL::fileURL("/tmp/d"), std::nullopt));
  EXPECT_EQ(merged.at("k").string(), "given");
  EXPECT_EQ(merged.at("_destURL").string(), platform::URL::fileURL("/tmp/d").absoluteString());

  platform::log::Recorder log;
  const auto urls = PKFSessionIdentifierFileURLsFromMetadata(
      platform::Dictionary{{"_destURL", "http://example.invalid/x"}, {"_bodyURL", "not a url"}});
  EXPECT_FALSE(urls.destinationFileURL);
  EXPECT_FALSE(urls.bodyFileURL);
  EXPECT_TRUE(log.contains("is no file URL"));
  // Text that is not JSON reads as no metadata.
  auto bad = PKFSessionIdentifierScan(kPrefix + "_U_{not json");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->metadata);
}

// The JSON part of an identifier made by a fetcher, parsed.
platform::Dictionary identifierJSON(const std::string& identifier) {
  const std::size_t second = identifier.find('_', kPrefix.size() + 1);
  EXPECT_NE(second, std::string::npos) << identifier;
  auto json = platform::json::parseDictionary(identifier.substr(second + 1));
  EXPECT_TRUE(json.ok() && json.value()) << identifier;
  return json.ok() && json.value() ? *json.value() : platform::Dictionary{};
}

TEST(FetcherSessionIdentifier, WithoutUserInfoOrFilesHasThreePartsAndNoMetadata) {
  auto fetcher = PKFSessionFetcher::fetcherWithURLString("http://127.0.0.1:9/x");
  const std::string identifier = fetcher->createSessionIdentifierWithMetadata(std::nullopt);
  ASSERT_TRUE(identifier.starts_with(kPrefix + "_"));
  EXPECT_EQ(identifier.find('_', kPrefix.size() + 1), std::string::npos) << identifier;
  EXPECT_EQ(fetcher->sessionIdentifier(), identifier);
  EXPECT_FALSE(fetcher->sessionIdentifierMetadata());
  EXPECT_FALSE(fetcher->sessionUserInfo());
}

TEST(FetcherSessionIdentifier, UserInfoAndDestinationTravelToTheRecreatedFetcher) {
  const auto destination = platform::URL::fileURL("/tmp/pkf bg/dest_file.bin");
  std::string identifier;
  {
    auto fetcher = PKFSessionFetcher::fetcherWithURLString("http://127.0.0.1:9/x");
    fetcher->setSessionUserInfo(platform::Dictionary{{"a", 1}, {"k", "user"}});
    fetcher->setDestinationFileURL(destination);
    identifier = fetcher->createSessionIdentifierWithMetadata(
        platform::Dictionary{{"k", "given"}, {"_destURL", "given"}});
    ASSERT_EQ(identifier.back(), '}');
    const auto json = identifierJSON(identifier);
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json.at("a").intValue(), 1);
    EXPECT_EQ(json.at("k").string(), "given");
    EXPECT_EQ(json.at("_destURL").string(), destination.absoluteString());
    EXPECT_EQ(fetcher->sessionIdentifierMetadata(), json);
  }
  auto recreated = PKFSessionFetcher::fetcherWithSessionIdentifier(identifier);
  ASSERT_TRUE(recreated);
  EXPECT_TRUE(recreated->wasCreatedFromBackgroundSession());
  EXPECT_TRUE(recreated->isUsingBackgroundSession());
  EXPECT_FALSE(recreated->canShareSession());
  ASSERT_TRUE(recreated->destinationFileURL());
  EXPECT_EQ(recreated->destinationFileURL()->filePath(), destination.filePath());
  EXPECT_EQ(recreated->sessionUserInfo(), (platform::Dictionary{{"a", 1}, {"k", "given"}}));
  // The comment names the UUID scanned from the identifier.
  const std::string uuid = identifier.substr(kPrefix.size() + 1, 36);
  EXPECT_EQ(recreated->comment(), "Resuming " + uuid);
}

TEST(FetcherSessionIdentifier, MisuseIsLoggedAndGoesOn) {
  platform::log::Recorder log;
  auto fetcher = PKFSessionFetcher::fetcherWithURLString("http://127.0.0.1:9/x");
  fetcher->setSessionUserInfo(platform::Dictionary{{"a", 1}});
  const std::string first = fetcher->createSessionIdentifierWithMetadata(std::nullopt);
  fetcher->setSessionUserInfo(platform::Dictionary{{"b", 2}});
  EXPECT_TRUE(log.contains("Too late to assign userInfo"));
  EXPECT_EQ(fetcher->sessionUserInfo(), (platform::Dictionary{{"b", 2}}));
  EXPECT_EQ(fetcher->sessionIdentifier(), first);
  EXPECT_EQ(identifierJSON(first), (platform::Dictionary{{"a", 1}}));
  // A second identifier replaces the first and carries the new user info.
  const std::string second = fetcher->createSessionIdentifierWithMetadata(std::nullopt);
  EXPECT_TRUE(log.contains("Session identifier already created"));
  EXPECT_NE(second, first);
  EXPECT_EQ(identifierJSON(second), (platform::Dictionary{{"b", 2}}));

  fetcher->setSessionIdentifier(std::nullopt);
  EXPECT_TRUE(log.contains("Invalid session identifier"));
  EXPECT_FALSE(fetcher->sessionIdentifier());
}

TEST_F(BackgroundSessionList, KeepsEachIdentifierOnceAndEmptiesAsFetchersFinish) {
  auto first = liveFetcher("L1");
  auto second = liveFetcher("L2");
  PKFSessionFetcherAddPersistedBackgroundSession(*first);
  PKFSessionFetcherAddPersistedBackgroundSession(*first);
  PKFSessionFetcherAddPersistedBackgroundSession(*second);
  EXPECT_EQ(stored(), (std::vector<std::string>{kPrefix + "_L1", kPrefix + "_L2"}));
  EXPECT_EQ(PKFSessionFetcherActivePersistedBackgroundSessions(), stored());

  PKFSessionFetcherRemovePersistedBackgroundSession(*first);
  EXPECT_EQ(stored(), (std::vector<std::string>{kPrefix + "_L2"}));
  PKFSessionFetcherRemovePersistedBackgroundSession(*second);
  EXPECT_TRUE(testDefaults()->valueForKey(kPKFSessionFetcherPersistedDestinationKey).isAbsent());
  EXPECT_FALSE(PKFSessionFetcherActivePersistedBackgroundSessions());

  // An addition drops identifiers whose fetchers are gone.
  {
    auto gone = liveFetcher("L3");
    PKFSessionFetcherAddPersistedBackgroundSession(*gone);
  }
  PKFSessionFetcherAddPersistedBackgroundSession(*first);
  EXPECT_EQ(stored(), (std::vector<std::string>{kPrefix + "_L1"}));
}

TEST_F(BackgroundSessionList, ConcurrentFetchersLoseNoEntry) {
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<PKFSessionFetcher>> fetchers;
  for (int i = 0; i < kThreads; ++i) fetchers.push_back(liveFetcher("C" + std::to_string(i)));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { PKFSessionFetcherAddPersistedBackgroundSession(*fetchers[i]); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(kThreads));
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
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !fetchers[0]->isFetching(); }, 60));
  // Let the closed session's invalidation run, so its thread ends with it.
  platform::RunLoop::runCurrentFor(0.2);
}

TEST_F(BackgroundSessionList, StartUpRestoreRunsOnceRecreatesListedSessionsAndEmptiesTheList) {
  EXPECT_EQ(PKFSessionFetcher::fetcherUserDefaults(), testDefaults());
  const auto destination = platform::URL::fileURL("/tmp/pkf-startup-dest");
  const std::string plain = PKFSessionIdentifierMake(
      "S1", PKFSessionIdentifierMergeMetadata(platform::Dictionary{{"who", "me"}}, std::nullopt,
                                              PKFSessionIdentifierDefaultMetadata(destination, std::nullopt)));
  // A chunk request whose upload cannot be rebuilt (offset past the end):
  // the upload step stops the re-created fetcher at once.
  const std::string chunk = PKFSessionIdentifierMake(
      "S2", platform::Dictionary{{kPKFSessionIdentifierIsUploadChunkFetcherMetadataKey, true},
                                 {kPKFSessionIdentifierUploadFileURLMetadataKey,
                                  platform::URL::fileURL("/tmp/pkf-startup-upload").absoluteString()},
                                 {kPKFSessionIdentifierUploadFileLengthMetadataKey, 10},
                                 {kPKFSessionIdentifierUploadCurrentOffsetMetadataKey, 20}});
  testDefaults()->setValue(platform::Value(platform::Array{plain, "other.prefix_y", chunk}),
                           kPKFSessionFetcherPersistedDestinationKey);
  platform::log::Recorder log;

  auto restored = PKFSessionFetcherRestoreBackgroundSessions();
  ASSERT_EQ(restored.fetchers.size(), 2u);
  EXPECT_TRUE(restored.uploadFetchers.empty());
  EXPECT_TRUE(log.contains("Unexpected invalid session identifier: other.prefix_y"));
  EXPECT_TRUE(log.contains("CurrentOffset (20) exceeds UploadFileSize (10)"));
  const auto& recreated = restored.fetchers[0];
  EXPECT_EQ(recreated->sessionIdentifier(), plain);
  EXPECT_EQ(recreated->sessionUserInfo(), (platform::Dictionary{{"who", "me"}}));
  ASSERT_TRUE(recreated->destinationFileURL());
  EXPECT_EQ(recreated->destinationFileURL()->filePath(), destination.filePath());
  EXPECT_EQ(restored.fetchers[1]->sessionIdentifier(), chunk);
  EXPECT_FALSE(restored.fetchers[1]->isFetching());

  // Once per process: a second call re-creates nothing.
  auto again = PKFSessionFetcherRestoreBackgroundSessions();
  EXPECT_TRUE(again.fetchers.empty());
  EXPECT_TRUE(again.uploadFetchers.empty());

  // Its session holds no task: the fetcher fails a second later and leaves
  // the list, which is then empty (the foreign entry goes with the write).
  // A client may take the fetcher up and hear how it ends.
  platform::ErrorRef failure;
  bool finished = false;
  recreated->setCompletionHandler([&](platform::BytesRef, platform::ErrorRef error) {
    failure = error;
    finished = true;
  });
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return finished; }, 60));
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->domain(), kPKFSessionFetcherErrorDomain);
  EXPECT_EQ(failure->code(), PKFSessionFetcherErrorBackgroundFetchFailed);
  EXPECT_FALSE(recreated->isFetching());
  EXPECT_TRUE(testDefaults()->valueForKey(kPKFSessionFetcherPersistedDestinationKey).isAbsent());
  EXPECT_FALSE(PKFSessionFetcher::activePersistedBackgroundSessions());
  platform::RunLoop::runCurrentFor(0.2);
}

}  // namespace
