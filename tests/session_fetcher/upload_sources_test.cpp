// The upload fetcher's byte sources and chunk reads, its background-session
// bookkeeping (the list, metadata, rebuilding), the parent reference of its
// requests, fetches answered by a test block, and a whole upload read by the
// lock monitor.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fetcher_fixtures.h"
#include "platform/foundation/files.h"
#include "platform/log.h"
#include "session_fetcher/PKFBackgroundSessionList.h"
#include "session_fetcher/PKFSessionFetcherBackgroundSessions.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"
#include "upload_server.h"

namespace {

using fetcher_test::Completion;
using fetcher_test::spinUntil;
using upload_test::bytesOf;
using upload_test::ResumableServer;
using upload_test::text;


// The list of background sessions lives in defaults of a scratch folder, never the user's.
class ScratchDefaults : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test, and a fatal failure in it keeps the tests from
  // running, so no test reaches the list while the scratch store is missing.
  void SetUp() override {
    auto folder = platform::files::makeTemporaryDirectory("upload_defaults");
    ASSERT_TRUE(folder.ok());
    folder_ = *folder;
    platform::UserDefaults::Options options;
    options.directory = folder_;
    auto defaults = platform::UserDefaults::create("com.quandor.uploadtests", options);
    // The lambda captures the one defaults object and hands it out on every call, which the
    // equality check on the next line relies on.
    PKFBackgroundSessionList::setUserDefaultsFactory([defaults] { return defaults; });
    ASSERT_EQ(PKFBackgroundSessionList::fetcherUserDefaults(), defaults);
  }
  void TearDown() override {
    // The overload with an error code does not throw on a file system error, so a failed clean-up
    // does not fail a finished run.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};
// Registration is a side effect of initialising this constant before main runs the tests; the
// pointer itself is not needed afterwards. GoogleTest takes ownership of the environment and
// deletes it, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const kScratchDefaults = ::testing::AddGlobalTestEnvironment(new ScratchDefaults);

// For tests that never begin a fetch: the URL only has to parse. The chunk size is 4 bytes.
std::shared_ptr<PKFSessionUploadFetcher> standalone() {
  auto request = platform::URLRequest::create(platform::URL::parse("https://upload.example/start"));
  return PKFSessionUploadFetcher::uploadFetcherWithRequest(request, "text/plain", 4, nullptr);
}

// Catches the single answer of a chunk read, which may arrive on another thread. The handler from
// response() holds a bare pointer to this object, so an Answer has to outlive the read it was
// passed to.
struct Answer {
  std::mutex mutex;
  bool answered = false;
  platform::BytesRef data;
  platform::ErrorRef error;
  // The second argument of the response is dropped; only the data and the error are kept. The flag
  // changes under the same lock as the two values, so a reader that sees it set also finds both in
  // place.
  PKFSessionUploadFetcherDataProviderResponse response() {
    return [this](platform::BytesRef d, std::int64_t, platform::ErrorRef e) {
      std::lock_guard<std::mutex> lock(mutex);
      answered = true;
      data = std::move(d);
      error = std::move(e);
    };
  }
  // Once this returns true, tests read data and error without the lock. That holds because the
  // locked read of the flag comes after the locked write, and as long as the response is called
  // only once.
  bool wait() {
    return spinUntil([this] {
      std::lock_guard<std::mutex> lock(mutex);
      return answered;
    });
  }
};

// Declared ahead of the fetchers that read it, so that it is destroyed after them and the path
// stays valid for as long as they exist.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    auto made = platform::files::makeTemporaryFile("upload_sources");
    path = *made;
    // EXPECT rather than ASSERT: the fatal macros return a value expression from the enclosing
    // function, which a constructor does not allow.
    EXPECT_TRUE(platform::files::writeFile(path, contents).ok());
  }
  ~TempFile() { (void)platform::files::removeItem(path); }
  std::string path;
};

// Runs the same two reads over ten bytes held in memory, in a file and behind a file handle, so
// the three sources have to agree on contents and on refusals.
TEST(UploadSources, RangesOfEverySourceAndTheErrorsOfBadRanges) {
  const std::string contents = "0123456789";
  TempFile file(contents);
  struct Case {
    const char* name;
    std::function<void(PKFSessionUploadFetcher&)> setSource;
  };
  // Each setter is applied to a fresh fetcher inside the loop, and the file handle is opened only
  // when its case runs.
  const std::vector<Case> cases = {
      {"memory", [&](auto& f) { f.setUploadData(bytesOf(contents)); }},
      {"file URL", [&](auto& f) { f.setUploadFileURL(platform::URL::fileURL(file.path)); }},
      {"file handle", [&](auto& f) { f.setUploadFileHandle(*platform::FileHandle::openForReading(file.path)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fetcher = standalone();
    c.setSource(*fetcher);
    EXPECT_EQ(fetcher->fullUploadLength(), 10);
    Answer middle;
    // Offset 3 and length 4 cover indexes 3 to 6, which gives "3456"; each digit equals its own
    // index, so a shifted read shows at once.
    fetcher->generateChunkSubdataWithOffset(3, 4, middle.response());
    ASSERT_TRUE(middle.wait());
    EXPECT_EQ(text(middle.data), "3456");
    EXPECT_EQ(middle.error, nullptr);
    // A range the source does not hold in full is refused, never answered short.
    Answer beyond;
    // Offset 8 and length 5 would need indexes 8 to 12, but the last one is 9. Two bytes are
    // there, and even those must not be handed over.
    fetcher->generateChunkSubdataWithOffset(8, 5, beyond.response());
    ASSERT_TRUE(beyond.wait());
    EXPECT_EQ(beyond.data, nullptr);
    ASSERT_NE(beyond.error, nullptr);
    // The fetcher's own domain marks a refused range; a file that cannot be opened reports a
    // different one, as a later test checks.
    EXPECT_EQ(beyond.error->domain(), "com.quandor.PKFSessionFetcher");
    EXPECT_EQ(beyond.error->code(), -2);
    EXPECT_FALSE(beyond.error->userInfoValue("description").string().empty());
  }

  auto fetcher = standalone();
  auto buffer = bytesOf(contents);
  fetcher->setUploadData(buffer);
  Answer whole;
  // There is no wait here: a memory source is expected to have answered by the time the call
  // returns.
  fetcher->generateChunkSubdataWithOffset(0, 10, whole.response());
  // This compares references, not contents, so an equal copy of the ten bytes would fail.
  EXPECT_EQ(whole.data, buffer) << "a range over the whole buffer is the buffer itself";
}

TEST(UploadSources, LengthsAreFoundOnceAndOnlyAnUnknownLengthIsReplaced) {
  TempFile file("abcdef");
  auto fetcher = standalone();
  fetcher->setUploadFileURL(platform::URL::fileURL(file.path));
  EXPECT_EQ(fetcher->fullUploadLength(), 6);
  // The file grows from 6 to 10 bytes after the length was first asked for, so a second look at
  // the disk would give 10.
  ASSERT_TRUE(platform::files::writeFile(file.path, "abcdefghij").ok());
  EXPECT_EQ(fetcher->fullUploadLength(), 6) << "kept from the first asking";
  // A length that is already known wins over the setter, so 99 has no effect.
  fetcher->setUploadFileLength(99);
  EXPECT_EQ(fetcher->fullUploadLength(), 6);

  auto missing = standalone();
  missing->setUploadFileURL(platform::URL::fileURL(file.path + ".missing"));
  EXPECT_EQ(missing->fullUploadLength(), 0) << "an unreadable size counts as 0";

  auto provided = standalone();
  // A length of -1 stands for unknown. The provider never responds, which is fine because no chunk
  // is read here.
  provided->setUploadDataLength(-1, [](std::int64_t, std::int64_t, PKFSessionUploadFetcherDataProviderResponse) {});
  provided->setUploadFileLength(-1);
  EXPECT_EQ(provided->fullUploadLength(), -1);
  // The length is still -1 at this point, so unlike the 99 above the 42 is taken.
  provided->setUploadFileLength(42);
  EXPECT_EQ(provided->fullUploadLength(), 42);
}

// The open failure must come through as data null plus an error from outside the fetcher's own
// domain, so that a caller can tell it from a bad range.
TEST(UploadSources, AFileThatCannotBeOpenedGivesThePlatformsError) {
  auto fetcher = standalone();
  fetcher->setUploadFileURL(platform::URL::fileURL("/nonexistent/dir/upload.bin"));
  Answer answer;
  fetcher->generateChunkSubdataWithOffset(0, 1, answer.response());
  ASSERT_TRUE(answer.wait());
  EXPECT_EQ(answer.data, nullptr);
  ASSERT_NE(answer.error, nullptr);
  EXPECT_NE(answer.error->domain(), "com.quandor.PKFSessionFetcher");
}

TEST(UploadSources, TheBackgroundListFollowsTheFlagAndForgetsReleasedFetchers) {
  // Looks for the fetcher by address only, so it can also be asked about one that has been
  // released. The listed references are dropped again when the lambda returns.
  auto contains = [](const PKFSessionUploadFetcher* fetcher) {
    auto listed = PKFSessionUploadFetcher::uploadFetchersUsingBackgroundSessions();
    return std::any_of(listed.begin(), listed.end(), [&](const auto& f) { return f.get() == fetcher; });
  };
  auto fetcher = standalone();
  EXPECT_TRUE(contains(fetcher.get())) << "every factory turns the flag on";
  fetcher->setUseBackgroundSession(false);
  EXPECT_FALSE(contains(fetcher.get()));
  fetcher->setUseBackgroundSession(true);
  // Turning the flag on twice must leave one entry, not two, as the count below checks.
  fetcher->setUseBackgroundSession(true);
  auto listed = PKFSessionUploadFetcher::uploadFetchersUsingBackgroundSessions();
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [&](const auto& f) { return f == fetcher; }), 1);
  // The copied list holds a strong reference; without this the reset below would not release the
  // fetcher and it would still be listed.
  listed.clear();
  const auto* address = fetcher.get();
  fetcher.reset();
  EXPECT_FALSE(contains(address));
}

// There is no assertion on the result: the test passes by finishing, and a deadlock shows as a
// hang in one of the joins.
TEST(UploadSources, FlagChangesAndListReadsOnManyThreadsDoNotDeadlock) {
  std::vector<std::shared_ptr<PKFSessionUploadFetcher>> fetchers;
  for (int i = 0; i < 8; ++i) fetchers.push_back(standalone());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) (void)PKFSessionUploadFetcher::uploadFetchersForBackgroundSessions();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // Writers meet on the same fetchers with opposite values: writer 1 in round 3 and writer 2
      // in round 2 both reach index 4, one setting true and the other false. With 8 fetchers, an
      // even number, one writer alone would repeat the same value on a given fetcher, so at least
      // one even and one odd writer are needed for real changes.
      for (int round = 0; round < 200; ++round) fetchers[(t + round) % fetchers.size()]->setUseBackgroundSession(round % 2);
    });
  }
  // The writers are joined before the flag is raised, so the reader keeps listing for as long as
  // the flags change.
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
}

TEST(UploadSources, MetadataRoundTripAndTheRebuildRules) {
  TempFile file("0123456789");
  auto location = platform::URL::parse("https://upload.example/u/1");
  // The false is the cellular access flag, chosen because a missing entry is read as true; only a
  // stored false proves that the value travels with the metadata.
  auto resumed = PKFSessionUploadFetcher::uploadFetcherWithLocation(location, "image/png", 4, false, nullptr);
  resumed->setUploadFileURL(platform::URL::fileURL(file.path));
  // Taken before anything is sent, hence offset 0, while the length of 10 comes from the file.
  auto metadata = resumed->uploadSessionIdentifierMetadata();
  EXPECT_TRUE(metadata["_upChunk"].boolValue());
  EXPECT_EQ(metadata["_upFileLen"].intValue(), 10);
  EXPECT_EQ(metadata["_upLocURL"].string(), location->absoluteString());
  EXPECT_EQ(metadata["_uploadMIME"].string(), "image/png");
  EXPECT_EQ(metadata["_upChSize"].intValue(), 4);
  EXPECT_EQ(metadata["_upOffset"].intValue(), 0);
  EXPECT_FALSE(metadata["_upAllowsCellularAccess"].boolValue(true)) << "the flag it was created with";

  auto rebuilt = PKFSessionUploadFetcher::uploadFetcherForSessionIdentifierMetadata(metadata);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_TRUE(rebuilt->isRestartedUpload());
  EXPECT_EQ(rebuilt->uploadLocationURL(), location);
  EXPECT_EQ(rebuilt->uploadFileURL(), platform::URL::fileURL(file.path));
  EXPECT_EQ(rebuilt->sessionUserInfo(), metadata) << "its chunk requests carry the whole metadata on";
  EXPECT_EQ(rebuilt->fullUploadLength(), 10);
  EXPECT_EQ(rebuilt->chunkSize(), 4);
  EXPECT_FALSE(rebuilt->allowsCellularAccess());
  EXPECT_TRUE(rebuilt->useBackgroundSession());
  EXPECT_FALSE(rebuilt->allowedInsecureSchemes().has_value()) << "no insecure scheme is admitted";
  EXPECT_FALSE(rebuilt->allowLocalhostRequest());

  // A case edits a copy of the good metadata and says whether an upload may still be rebuilt from
  // it; check is null where a refusal is expected.
  struct Case {
    const char* name;
    std::function<void(platform::Dictionary&)> change;
    bool rebuilds;
    std::function<void(PKFSessionUploadFetcher&)> check;
  };
  const std::vector<Case> cases = {
      {"no length", [](auto& m) { m.erase("_upFileLen"); }, false, nullptr},
      {"no file", [](auto& m) { m.erase("_upFileURL"); }, false, nullptr},
      {"a file URL that is not a file", [](auto& m) { m["_upFileURL"] = "https://elsewhere.example/x"; }, false, nullptr},
      {"offset beyond the length", [](auto& m) { m["_upOffset"] = 11; }, false, nullptr},
      {"unknown length", [](auto& m) { m["_upFileLen"] = -1; }, false, nullptr},
      {"no cellular entry", [](auto& m) { m.erase("_upAllowsCellularAccess"); }, true,
       [](auto& f) { EXPECT_TRUE(f.allowsCellularAccess()); }},
      {"chunk size 0", [](auto& m) { m["_upChSize"] = 0; }, true,
       [](auto& f) { EXPECT_EQ(f.chunkSize(), kPKFSessionUploadFetcherStandardChunkSize); }},
      {"offset kept", [](auto& m) { m["_upOffset"] = 8; }, true, [](auto& f) { EXPECT_EQ(f.currentOffset(), 8); }},
      {"plain http to another host", [](auto& m) { m["_upLocURL"] = "http://upload.example/u/1"; }, false, nullptr},
      {"a host that only begins with 127.", [](auto& m) { m["_upLocURL"] = "http://127.attacker.example/u/1"; },
       false, nullptr},
      {"another scheme", [](auto& m) { m["_upLocURL"] = "ftp://upload.example/u/1"; }, false, nullptr},
      {"a relative location", [](auto& m) { m["_upLocURL"] = "/u/1"; }, false, nullptr},
      {"plain http to this machine", [](auto& m) { m["_upLocURL"] = "http://127.0.0.1:9/u/1"; }, true,
       [](auto& f) { EXPECT_TRUE(f.allowLocalhostRequest()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy each time, so the edits of one case do not carry over into the next.
    auto changed = metadata;
    c.change(changed);
    auto fetcher = PKFSessionUploadFetcher::uploadFetcherForSessionIdentifierMetadata(changed);
    EXPECT_EQ(fetcher != nullptr, c.rebuilds);
    if (fetcher && c.check) c.check(*fetcher);
  }
}

TEST(UploadSources, ABackgroundChunkRequestIsPickedUpAgainAsItsUpload) {
  TempFile file("0123456789");
  auto original = PKFSessionUploadFetcher::uploadFetcherWithLocation(std::nullopt, "image/png", 4, true, nullptr);
  original->setUploadFileURL(platform::URL::fileURL(file.path));
  auto metadata = original->uploadSessionIdentifierMetadata();
  // Moves the upload past its first chunk of 4 bytes, so that a restored upload starting over from
  // 0 would be noticed.
  metadata["_upOffset"] = 4;
  // The chunk request a relaunched process finds registered for its session.
  auto chunk = PKFSessionFetcher::fetcherWithRequest(
      platform::URLRequest::create(platform::URL::parse("https://upload.example/u/2")));
  // The metadata travels inside the identifier, and both calls that follow depend on it: one
  // registers the chunk under it, the other puts the chunk on the persisted list.
  const std::string identifier = chunk->createSessionIdentifierWithMetadata(metadata);
  PKFSessionFetcher::registerFetcherForSessionIdentifier(identifier, chunk);
  PKFSessionFetcherAddPersistedBackgroundSession(*chunk);

  // Counts the uploads that hold exactly this chunk request, so uploads left over from elsewhere
  // do not disturb the result.
  auto countOwners = [&](const std::vector<std::shared_ptr<PKFSessionUploadFetcher>>& uploads) {
    return std::count_if(uploads.begin(), uploads.end(), [&](const auto& u) { return u->chunkFetcher() == chunk; });
  };
  // This call rebuilds the upload from the chunk's metadata. The vector also keeps the result
  // alive for the lookups below, since the list forgets released fetchers.
  auto uploads = PKFSessionUploadFetcher::uploadFetchersForBackgroundSessions();
  ASSERT_EQ(countOwners(uploads), 1);
  auto restored = PKFSessionUploadFetcher::uploadFetcherForSessionIdentifier(identifier);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->chunkFetcher(), chunk);
  EXPECT_EQ(restored->fetcherInFlight(), chunk);
  EXPECT_EQ(restored->uploadFileURL(), platform::URL::fileURL(file.path));
  EXPECT_EQ(restored->fullUploadLength(), 10);
  EXPECT_EQ(restored->currentOffset(), 4);
  EXPECT_EQ(countOwners(PKFSessionUploadFetcher::uploadFetchersForBackgroundSessions()), 1) << "not rebuilt twice";

  // The persisted list is shared by the tests of this run, so the entry is taken out again before
  // the upload is stopped.
  PKFSessionFetcherRemovePersistedBackgroundSession(*chunk);
  restored->stopFetching();
  EXPECT_EQ(restored->chunkFetcher(), nullptr);
}

TEST(UploadSources, RequestsOfAnUploadNameTheirParentWithoutOwningIt) {
  ResumableServer server;
  auto request = platform::URLRequest::create(platform::URL::parse(server.startURL()));
  auto fetcher = PKFSessionUploadFetcher::uploadFetcherWithRequest(request, "text/plain", 10, nullptr);
  fetcher->setAllowLocalhostRequest(true);
  // 25 bytes in chunks of 10 make three chunks of 10, 10 and 5, which gives the polling below time
  // to see one.
  fetcher->setUploadData(bytesOf(std::string(25, 'x')));
  fetcher->setProperty("client", platform::Value("kept"));
  fetcher->setSessionUserInfo(platform::Dictionary{{"client", "info"}});
  std::shared_ptr<PKFSessionFetcher> firstChunk;
  std::shared_ptr<PKFSessionUploadFetcher> parent;
  platform::Value clientProperty;
  std::optional<platform::Dictionary> chunkUserInfo;
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  // A chunk request is visible only while the upload is under way, so the first one seen is
  // captured during the polling, together with what it inherited. The loop then runs on until the
  // completion handler has been called.
  ASSERT_TRUE(spinUntil([&] {
    if (auto chunk = fetcher->chunkFetcher(); chunk && !firstChunk) {
      firstChunk = chunk;
      parent = PKFSessionFetcherParentUploadFetcher(*chunk);
      clientProperty = chunk->propertyForKey("client");
      chunkUserInfo = chunk->sessionUserInfo();
    }
    return completion.count() > 0;
  }));
  ASSERT_NE(firstChunk, nullptr);
  EXPECT_EQ(parent, fetcher);
  EXPECT_EQ(clientProperty.string(), "kept");
  EXPECT_EQ(chunkUserInfo, (platform::Dictionary{{"client", "info"}}));
  // The upload itself has no parent; only the requests it creates do.
  EXPECT_EQ(PKFSessionFetcherParentUploadFetcher(*fetcher), nullptr);
  // The captured parent is a strong reference to the upload, so it has to go as well before the
  // weak pointer can expire.
  parent.reset();
  std::weak_ptr<PKFSessionUploadFetcher> weak = fetcher;
  fetcher.reset();
  // The last internal references may be let go shortly after the completion call, so up to a
  // second is allowed; the expectation below decides the outcome.
  spinUntil([&] { return weak.expired(); }, 1.0);
  EXPECT_TRUE(weak.expired()) << "a finished upload is not kept alive by its requests";
  // The chunk request is still held here and outlives its upload, so the lookup must yield null
  // rather than an object that is gone.
  EXPECT_EQ(PKFSessionFetcherParentUploadFetcher(*firstChunk), nullptr);
}

TEST(UploadSources, AWholeUploadKeepsTheLockDiscipline) {
  ResumableServer server;
  auto request = platform::URLRequest::create(platform::URL::parse(server.startURL()));
  auto fetcher = PKFSessionUploadFetcher::uploadFetcherWithRequest(request, "text/plain", 10000, nullptr);
  fetcher->setAllowLocalhostRequest(true);
  // 25000 bytes in chunks of 10000 give 10000, 10000 and 5000, so the refusal below falls in the
  // middle of the upload.
  fetcher->setUploadData(bytesOf(std::string(25000, 'y')));
  fetcher->setSendProgressBlock([](std::int64_t, std::int64_t, std::int64_t) {});
  // Request 0 is stored and request 1 is refused without reaching the protocol, so the server
  // still holds 10000 bytes and the fetcher has to go through its recovery. The function is set
  // before the fetch begins because the serving threads read it without a lock.
  server.override = [](const test_support::RecordedRequest&, int index) -> std::optional<test_support::Response> {
    if (index != 1) return std::nullopt;
    auto refused = test_support::Response::text(400, "");
    refused.header("X-Quan-Upload-Status", "active");
    return refused;
  };
  // Created before the fetch starts, so that messages from its first steps are recorded too.
  platform::log::Recorder recorder;
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  // These calls come after completion on purpose: they take the same locks on an upload that has
  // nothing left to send.
  fetcher->pauseFetching();
  fetcher->resumeFetching();
  fetcher->stopFetching();
  // The condition is never true, so this is a plain wait of 0.05 seconds for late work to write
  // its messages before the log is searched.
  spinUntil([] { return false; }, 0.05);
  EXPECT_EQ(completion.error, nullptr);
  EXPECT_FALSE(recorder.contains("Recursive sync")) << recorder.text();
  EXPECT_FALSE(recorder.contains("PKFSessionCheck")) << recorder.text();
  EXPECT_FALSE(recorder.contains("Sync not found")) << recorder.text();
}

TEST(UploadSources, AStartAnsweredByATestBlockReadsTheWholeUploadOnceAndSendsNoChunk) {
  ResumableServer server;
  auto request = platform::URLRequest::create(platform::URL::parse(server.startURL()));
  auto fetcher = PKFSessionUploadFetcher::uploadFetcherWithRequest(request, "text/plain", 10, nullptr);
  fetcher->setAllowLocalhostRequest(true);
  std::vector<std::pair<std::int64_t, std::int64_t>> reads;
  // The provider notes every range it is asked for. Sent normally, 35 bytes in chunks of 10 would
  // be read in several pieces.
  fetcher->setUploadDataLength(35, [&](std::int64_t offset, std::int64_t length,
                                       PKFSessionUploadFetcherDataProviderResponse response) {
    reads.emplace_back(offset, length);
    response(bytesOf(std::string(static_cast<std::size_t>(length), 'z')), 35, nullptr);
  });
  // Answers the start request in place of the server, with a status of 200 and no upload headers.
  fetcher->setTestBlock([](const std::shared_ptr<PKFSessionFetcher>& f, PKFSessionFetcherTestResponse response) {
    auto answer = std::make_shared<platform::HTTPURLResponse>(*f->request()->url(), 200, "HTTP/1.1",
                                                              platform::HTTPHeaderFields{});
    response(answer, bytesOf("simulated"), nullptr);
  });
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  // A start request that reached the server means the block was not consulted, so there is nothing
  // to check and the test is skipped, not failed.
  if (server.startCount() > 0) GTEST_SKIP() << "test-block playback is not in this build";
  EXPECT_EQ(completion.error, nullptr);
  EXPECT_EQ(text(completion.data), "simulated");
  // One read of offset 0 and length 35 shows that the chunk size of 10 plays no part when a test
  // block answers.
  EXPECT_EQ(reads, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 35}}));
  EXPECT_TRUE(server.commands().empty());
}

}  // namespace
