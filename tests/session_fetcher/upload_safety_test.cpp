// What an upload must never do, whatever its source or its server: send a
// declared length it does not send, report a shrunken file as uploaded,
// start without a readable file, destroy a failed upload the caller could
// resume, call itself complete while paused, report less expected than sent,
// follow an upload URL elsewhere than https (or loopback http), or begin a
// request after a stop or pause from another thread.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fetcher_fixtures.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/files.h"
#include "platform/url_session/URLSessionTask.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"
#include "upload_server.h"

namespace {

using fetcher_test::Completion;
using fetcher_test::spinUntil;
using test_support::RecordedRequest;
using test_support::Response;
using upload_test::bytesOf;
using upload_test::newUpload;
using upload_test::pattern;
using upload_test::ResumableServer;
using upload_test::writeTempFile;

// Turns a null error into fixed text, so the failure messages below can stream it without a null
// dereference.
std::string describe(const platform::ErrorRef& error) { return error ? error->description() : "(no error)"; }

// A provider over `body` that never tells the total: it answers what it has.
PKFSessionUploadFetcherDataProvider providerWithoutTotal(const std::string& body) {
  // The lambda holds its own copy of the body, so it stays usable after this function returns and
  // for as long as the fetcher keeps the provider.
  return [body](std::int64_t offset, std::int64_t length, PKFSessionUploadFetcherDataProviderResponse response) {
    // substr throws when its start lies beyond the end, so the offset is capped at the size. A
    // start equal to the size is allowed and gives an empty answer: with 20000 bytes, offset 20000
    // yields nothing.
    const auto from = std::min<std::size_t>(static_cast<std::size_t>(offset), body.size());
    // substr also stops at the end by itself: with 25000 bytes, offset 20000 and length 10000 give
    // 5000 bytes. The -1 says the total is still unknown, and the null that no error occurred.
    response(bytesOf(body.substr(from, static_cast<std::size_t>(length))), -1, nullptr);
  };
}

// With no total announced, the end of the data shows only in what the provider answers. Either an
// empty or a short answer must end the upload, and neither may be taken for an error.
TEST(UploadSafety, AProviderThatRunsOutEndsTheUploadWithTheBytesItGave) {
  struct Case {
    const char* name;
    std::size_t total;
    std::vector<std::string> commands;
  };
  // 20000 bytes fill two chunks exactly, so only a third, empty answer reveals the end and the
  // finalize travels alone. With 25000 the third answer has 5000 of 10000 bytes, so the same
  // request carries data and finalize.
  const std::vector<Case> cases = {
      {"an empty answer finalizes", 20000, {"upload", "upload", "finalize"}},
      {"a short answer is the last chunk", 25000, {"upload", "upload", "upload, finalize"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResumableServer server;
    auto fetcher = newUpload(server, 10000);
    const std::string body = pattern(c.total);
    fetcher->setUploadDataLength(-1, providerWithoutTotal(body));
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall()) << "the upload ends";
    EXPECT_EQ(completion.error, nullptr) << describe(completion.error);
    EXPECT_EQ(server.received(), body);
    EXPECT_EQ(server.commandNames(), c.commands) << "one request per chunk, no refusals";
    for (const auto& command : server.commands()) {
      // Each command must reach the next chunk border or the end of the data. For the lone
      // finalize at offset 20000 with length 0 that is min(30000, 20000) = 20000; for the short
      // chunk it is min(30000, 25000) = 25000.
      EXPECT_EQ(command.offset + static_cast<long long>(command.length),
                std::min<long long>(command.offset + 10000, static_cast<long long>(c.total)));
    }
  }
}

// Unlike a source of unknown length, these have a length known up front, so running short is an
// error and not the end of the data.
TEST(UploadSafety, ASourceThatHoldsLessThanAChunkEndsTheUploadWithAReadError) {
  const std::string body = pattern(25000);
  struct Case {
    const char* name;
    // Sets the source; `shrink` cuts it to 15000 bytes once the first chunk is in.
    std::function<void(PKFSessionUploadFetcher&, const std::string& path)> setSource;
  };
  const std::vector<Case> cases = {
      {"file URL", [](auto& f, const auto& path) { f.setUploadFileURL(platform::URL::fileURL(path)); }},
      {"file handle",
       [](auto& f, const auto& path) { f.setUploadFileHandle(*platform::FileHandle::openForReading(path)); }},
      {"provider with a known total",
       [&body](auto& f, const auto&) {
         // 25000 bytes are promised, so the 5000 handed over for the second chunk cannot pass as a
         // last chunk. This case ignores the file and does its own shortening.
         f.setUploadDataLength(25000, [&body](std::int64_t offset, std::int64_t length,
                                              PKFSessionUploadFetcherDataProviderResponse response) {
           // Past the first chunk it has only 5000 of the 10000 bytes asked for.
           const auto given = offset == 0 ? length : 5000;
           response(bytesOf(body.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(given))), -1,
                    nullptr);
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for every case, because the override below cuts the file down during the run.
    const std::string path = writeTempFile(body);
    ResumableServer server;
    // The cut happens while the server handles the first command, so chunk one has already been
    // read in full. The second chunk then wants bytes 10000 to 20000 and finds only 5000.
    // Returning nullopt leaves the reply to the server's normal handling.
    server.override = [&](const RecordedRequest&, int index) -> std::optional<Response> {
      if (index == 0) {
        EXPECT_TRUE(platform::files::writeFile(path, body.substr(0, 15000)).ok());
      }
      return std::nullopt;
    };
    auto fetcher = newUpload(server, 10000);
    fetcher->setUseBackgroundSession(false);
    c.setSource(*fetcher, path);
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall());
    // A fatal check, because the lines after it dereference the error.
    ASSERT_NE(completion.error, nullptr) << "never reported as uploaded";
    EXPECT_EQ(completion.error->domain(), "com.quandor.PKFSessionFetcher");
    EXPECT_EQ(completion.error->code(), -2);
    EXPECT_EQ(server.received(), body.substr(0, 10000));
    // A single command means the short second chunk was noticed before its request went out, not
    // after the server had seen a wrong length.
    EXPECT_EQ(server.commandNames(), (std::vector<std::string>{"upload"}));
    (void)platform::files::removeItem(path);
  }
}

TEST(UploadSafety, AFileThatCannotBeReadFailsBeforeAnyRequest) {
  auto folder = platform::files::makeTemporaryDirectory("upload_unreadable");
  ASSERT_TRUE(folder.ok());
  struct Case {
    const char* name;
    std::string path;
    bool resumed;
  };
  // The folder exists but has no bytes to read as a file, so a check for existence alone would let
  // it through. The resumed case already has an upload URL and skips the start request, so it must
  // fail before its first command instead.
  const std::vector<Case> cases = {
      {"missing file", *folder + "/missing.png", false},
      {"a folder", *folder, false},
      {"missing file of a resumed upload", *folder + "/missing.png", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResumableServer server;
    auto fetcher = c.resumed ? PKFSessionUploadFetcher::uploadFetcherWithLocation(
                                   *platform::URL::parse(server.uploadURL()), "image/png", 10000, nullptr)
                             : newUpload(server, 10000);
    // The fetcher built from a location does not come from newUpload, so it is given permission to
    // reach the loopback server here.
    fetcher->setAllowLocalhostRequest(true);
    fetcher->setUploadFileURL(platform::URL::fileURL(c.path));
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall());
    ASSERT_NE(completion.error, nullptr);
    EXPECT_EQ(completion.error->domain(), "NSPOSIXErrorDomain") << describe(completion.error);
    EXPECT_EQ(server.startCount(), 0u);
    EXPECT_TRUE(server.commands().empty());
    // A new upload gets its URL from the start reply, which never came, so it has none. The
    // resumed one was created with its URL and must still have it after the failure.
    EXPECT_EQ(fetcher->uploadLocationURL().has_value(), c.resumed) << "a resumed upload keeps its URL";
    EXPECT_FALSE(fetcher->isFetching());
  }
  (void)platform::files::removeItem(*folder);
}

TEST(UploadSafety, StoppingAnUploadThatAlreadyFailedSendsNothingAndKeepsItsURL) {
  ResumableServer server;
  server.override = [](const RecordedRequest&, int index) -> std::optional<Response> {
    // Index 1 is the second of three chunks, so the upload fails midway, with 10000 bytes accepted
    // and a URL that is worth resuming.
    if (index == 1) return Response::text(404, "later");
    return std::nullopt;
  };
  auto fetcher = newUpload(server, 10000);
  fetcher->setUploadData(bytesOf(pattern(30000)));
  std::atomic<int> cancellations{0};
  fetcher->setCancellationHandler([&](const auto&, platform::BytesRef, platform::ErrorRef) { ++cancellations; });
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  ASSERT_NE(completion.error, nullptr);
  // Stopping a running upload sends a cancel, which would end the upload on the server. Here the
  // upload has already finished with an error, so the stop must leave it alone.
  fetcher->stopFetching();
  // A cancel would be the request in flight as soon as the stop returns.
  EXPECT_EQ(fetcher->fetcherInFlight(), nullptr);
  EXPECT_FALSE(fetcher->isFetching());
  // The refused chunk is counted too, since the server records it even when the override answers.
  // A cancel would show up as a third entry.
  EXPECT_EQ(server.commandNames(), (std::vector<std::string>{"upload", "upload"}));
  EXPECT_TRUE(fetcher->uploadLocationURL().has_value()) << "the caller can still resume there";
  EXPECT_EQ(cancellations, 0);
}

TEST(UploadSafety, WaitingForAPausedUploadDoesNotAnswerComplete) {
  ResumableServer server;
  auto fetcher = newUpload(server, 10000);
  fetcher->setUploadData(bytesOf(pattern(15000)));
  // Paused before it begins: the start request still goes out, but no chunk follows until the
  // resume.
  fetcher->pauseFetching();
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  // Both conditions are needed. The start count alone can be reached while that request is still
  // being answered, and an idle fetcher alone could mean that nothing was sent yet.
  ASSERT_TRUE(spinUntil([&] { return server.startCount() == 1 && !fetcher->isFetching(); }));
  // False means the wait ran into its time limit. A wait that only looked at whether a request is
  // in flight would return true here.
  EXPECT_FALSE(fetcher->waitForCompletionWithTimeout(0.2)) << "paused is not finished";
  fetcher->resumeFetching();
  EXPECT_TRUE(fetcher->waitForCompletionWithTimeout(60));
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_EQ(completion.error, nullptr) << describe(completion.error);
}

TEST(UploadSafety, ProgressNeverExpectsLessThanWasSent) {
  ResumableServer server;
  auto start = platform::URLRequest::create(platform::URL::parse(server.startURL()));
  start->setHTTPBody(bytesOf(std::string(100, 'm')));  // metadata the start request carries
  // Built directly and not through newUpload, because the start request needs a body of its own.
  // Those 100 bytes are sent before any chunk and belong to no chunk.
  auto fetcher = PKFSessionUploadFetcher::uploadFetcherWithRequest(start, "image/png", 10000, nullptr);
  fetcher->setAllowLocalhostRequest(true);
  const std::string body = pattern(25000);
  fetcher->setUploadDataLength(-1, providerWithoutTotal(body));
  // The progress block and the final check may run on different threads, so both take this lock
  // around the list.
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  fetcher->setSendProgressBlock([&](std::int64_t, std::int64_t sent, std::int64_t expected) {
    std::lock_guard<std::mutex> lock(mutex);
    reports.emplace_back(sent, expected);
  });
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_EQ(completion.error, nullptr) << describe(completion.error);
  // Held through the loop, so that a report arriving late cannot grow the vector while it is being
  // read.
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(reports.empty());
  for (const auto& [sent, expected] : reports) {
    // Unknown is reported as unknown (-1), never as a number below what went out.
    EXPECT_TRUE(expected == -1 || expected >= sent) << sent << " sent of " << expected << " expected";
  }
}

TEST(UploadSafety, AnUploadURLThatIsNotAbsoluteHttpsIsRefused) {
  const std::vector<std::string> locations = {
      "/upload",                             // relative to the start URL
      "ftp://127.0.0.1/upload",              // another scheme
      "http://upload.example/upload",        // plain http elsewhere
      "http://127.attacker.example/upload",  // only looks like loopback
      "http://127.0.0.1@upload.example/u",   // so does its user information
      "//127.0.0.1/upload",                  // relative to the start URL's scheme
      "https:upload",                        // https without a host
  };
  for (const auto& location : locations) {
    SCOPED_TRACE(location);
    ResumableServer server;
    server.overrideStart = [&](const RecordedRequest&) -> std::optional<Response> {
      // Status and headers are those of a successful start, so the location is the one thing left
      // to refuse.
      Response answer = Response::text(200, "");
      answer.header("X-Quan-Upload-Status", "active").header("X-Quan-Upload-URL", location);
      return answer;
    };
    auto fetcher = newUpload(server, 10000);
    // Both schemes are allowed explicitly, so a refusal has to come from the check on the upload
    // URL and not from the general rule on insecure requests.
    fetcher->setAllowedInsecureSchemes(std::vector<std::string>{"http", "ftp"});
    fetcher->setUploadData(bytesOf(pattern(100)));
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall());
    ASSERT_NE(completion.error, nullptr);
    EXPECT_EQ(completion.error->domain(), "com.quandor.PKFSessionFetcher");
    EXPECT_EQ(completion.error->code(), -5);
    // The refused location must not be stored either, or a later resume could still use it.
    EXPECT_FALSE(fetcher->uploadLocationURL().has_value());
    EXPECT_TRUE(server.commands().empty());
    // Counts every request that reached the loopback server, including ones that are not upload
    // commands.
    EXPECT_EQ(server.loopback().requests().size(), 1u) << "nothing but the start request";
  }
}

TEST(UploadSafety, AStopWhileAChunkIsBeingBegunKeepsThatChunkOffTheWire) {
  ResumableServer server;
  auto fetcher = newUpload(server, 1000);
  fetcher->setUploadData(bytesOf(pattern(10000)));
  std::atomic<int> cancellations{0};
  fetcher->setCancellationHandler([&](const auto&, platform::BytesRef, platform::ErrorRef) { ++cancellations; });
  // While the third chunk's session is made (inside its begin), another
  // thread stops the upload and returns.
  std::shared_ptr<PKFSessionFetcher> caught;
  fetcher->setConfigurationBlock([&](const std::shared_ptr<PKFSessionFetcher>& f, platform::URLSessionConfiguration&) {
    // The block runs for other requests of the upload too, so the offset picks out the third
    // chunk: chunks of 1000 start at 0, 1000 and 2000. The test on caught keeps the stop from
    // being issued twice.
    if (caught || f->request()->valueForHTTPHeaderField("X-Quan-Upload-Offset") != "2000") return;
    caught = f;
    // The join holds up the begin until stopFetching has returned, which fixes the order of the
    // two threads. It also means that a stop waiting for this begin to finish would hang here.
    std::thread([&fetcher] { fetcher->stopFetching(); }).join();
  });
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  // Waiting for an idle fetcher as well as the callback lets the cancel request finish before the
  // server's list is read.
  ASSERT_TRUE(spinUntil([&] { return cancellations > 0 && !fetcher->isFetching(); }));
  ASSERT_NE(caught, nullptr);
  auto task = caught->sessionTask();
  // Having no task is fine too, as the begin may give up before it makes one. What matters is that
  // a task, if made, was not started.
  EXPECT_TRUE(!task || task->state() != platform::URLSessionTaskState::Running) << "its task never runs";
  for (const auto& command : server.commands()) EXPECT_NE(command.offset, 2000) << command.command;
  EXPECT_EQ(server.commandNames(), (std::vector<std::string>{"upload", "upload", "cancel"}));
  // A stopped upload reports through the cancellation handler alone.
  EXPECT_EQ(completion.count(), 0);
}

// Chunks run on the main queue while another thread stops or pauses the
// upload after a varying number of chunks. No request of the upload may
// begin (post its start notification) once the call has returned, unless it
// was itself stopped by then; a stop sends one cancel and nothing completes.
TEST(UploadSafety, StopOrPauseFromAnotherThreadBeginsNoFurtherRequest) {
  enum class Action { Stop, Pause };
  for (const Action action : {Action::Stop, Action::Pause}) {
    // The upload has 30 chunks, so acting after one to six of them leaves plenty still to send.
    // Varying the number makes the call land at different moments of a chunk's life.
    for (std::size_t round = 1; round <= 6; ++round) {
      SCOPED_TRACE(std::string(action == Action::Stop ? "stop" : "pause") + " after " + std::to_string(round));
      ResumableServer server;
      auto fetcher = newUpload(server, 1000);
      const std::string body = pattern(30000);
      fetcher->setUploadData(bytesOf(body));
      std::atomic<int> cancellations{0};
      fetcher->setCancellationHandler([&](const auto&, platform::BytesRef, platform::ErrorRef) { ++cancellations; });
      // Set only after the stop or pause has returned. Requests that begin while the call is still
      // running are legitimate and are not counted.
      std::atomic<bool> called{false};
      std::atomic<int> lateBegins{0};
      auto token = platform::NotificationCenter::defaultCenter().addObserver(
          kPKFSessionFetcherStartedNotification, nullptr, nullptr, [&](const platform::Notification& note) {
            auto started = std::dynamic_pointer_cast<PKFSessionFetcher>(note.object);
            // A fetcher that was stopped before its notification arrived does not count as a late
            // begin.
            if (!started || !called || started->userStoppedFetching()) return;
            // The notification is posted by other fetchers as well, so only those that belong to
            // this upload are considered.
            if (PKFSessionFetcherParentUploadFetcher(*started) != fetcher) return;
            // The cancel is the one request a stop is expected to begin afterwards.
            if (started->request()->valueForHTTPHeaderField("X-Quan-Upload-Command") == "cancel") return;
            ++lateBegins;
          });
      Completion completion;
      fetcher->beginFetchWithCompletionHandler(completion.handler());
      std::thread other([&] {
        // Bounded: the server sees a chunk every few milliseconds.
        for (int i = 0; i < 5'000'000 && server.commands().size() < round; ++i) std::this_thread::yield();
        if (action == Action::Stop) {
          fetcher->stopFetching();
        } else {
          fetcher->pauseFetching();
        }
        called = true;
      });
      // The main loop runs while the other thread waits (chunks are made on
      // the main queue); the thread is joined before any assertion can return.
      const bool acted = spinUntil([&] { return called.load(); });
      // Joined before the assertion because ASSERT_TRUE returns on failure, and destroying a
      // thread that is still joinable terminates the process.
      other.join();
      ASSERT_TRUE(acted);
      if (action == Action::Stop) {
        ASSERT_TRUE(spinUntil([&] { return cancellations > 0 && !fetcher->isFetching(); }));
        EXPECT_EQ(cancellations, 1);
        EXPECT_EQ(completion.count(), 0);
        auto names = server.commandNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), "cancel"), 1);
      } else {
        ASSERT_TRUE(spinUntil([&] { return !fetcher->isFetching(); }));
        EXPECT_EQ(completion.count(), 0);
        // Cleared before the resume, because the chunks that follow are wanted and would otherwise
        // be counted as late.
        called = false;
        fetcher->resumeFetching();
        ASSERT_TRUE(completion.waitForCall());
        EXPECT_EQ(completion.error, nullptr) << describe(completion.error);
        // Comparing the whole body shows that the chunk interrupted by the pause was neither lost
        // nor stored twice.
        EXPECT_EQ(server.received(), body);
      }
      platform::NotificationCenter::defaultCenter().removeObserver(token);
      EXPECT_EQ(lateBegins, 0);
    }
  }
}

}  // namespace
