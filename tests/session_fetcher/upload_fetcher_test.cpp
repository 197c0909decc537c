// The resumable upload fetcher against a loopback server that speaks the
// protocol: start headers, chunk plans, every byte source, recovery through
// offset queries, pause and resume, stop and cancel, final status and the
// upload-URL notification.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "fetcher_fixtures.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/files.h"
#include "session_fetcher/PKFSessionFetcherService.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"
#include "upload_server.h"

namespace {

using fetcher_test::Completion;
using fetcher_test::spinUntil;
using upload_test::bytesOf;
using upload_test::newUpload;
using upload_test::pattern;
using upload_test::ResumableServer;
using upload_test::text;
using upload_test::writeTempFile;
using test_support::RecordedRequest;
using test_support::Response;

// Chunks are begun on the main queue: waiting for a held answer must keep it running.
bool heldWhileServicingTheMainQueue(ResumableServer& server, const std::string& key) {
  return spinUntil([&] { return server.loopback().waitUntilHeld(key, 0); });
}

// Runs the upload to its completion on the main queue.
void runToCompletion(PKFSessionUploadFetcher& fetcher, Completion& completion, double timeout = 60.0) {
  fetcher.beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall(timeout)) << "upload did not complete";
}

TEST(UploadFetcher, StartRequestAnnouncesTheUpload) {
  ResumableServer server;
  auto fetcher = newUpload(server, 1000);
  auto data = bytesOf(pattern(1234));
  fetcher->setUploadData(data);
  auto request = fetcher->request();
  EXPECT_EQ(request->httpMethod(), "POST") << "GET becomes POST";
  EXPECT_EQ(request->valueForHTTPHeaderField("X-Quan-Upload-Protocol"), "resumable");
  EXPECT_EQ(request->valueForHTTPHeaderField("X-Quan-Upload-Command"), "start");
  EXPECT_EQ(request->valueForHTTPHeaderField("X-Quan-Upload-Content-Type"), "image/png");
  EXPECT_EQ(request->valueForHTTPHeaderField("X-Quan-Upload-Content-Length"), "1234");
  auto userAgent = request->valueForHTTPHeaderField("User-Agent").value_or("");
  EXPECT_TRUE(userAgent.ends_with(" (PKFSUF/1)")) << userAgent;

  // Another buffer remakes the headers; the marker is not added twice.
  fetcher->setUploadData(bytesOf(pattern(99)));
  request = fetcher->request();
  EXPECT_EQ(request->valueForHTTPHeaderField("X-Quan-Upload-Content-Length"), "99");
  auto again = request->valueForHTTPHeaderField("User-Agent").value_or("");
  EXPECT_EQ(again, userAgent);

  auto provided = newUpload(server, 1000);
  provided->setUploadDataLength(-1, [](std::int64_t, std::int64_t, PKFSessionUploadFetcherDataProviderResponse r) {
    r(nullptr, -1, nullptr);
  });
  EXPECT_EQ(provided->request()->valueForHTTPHeaderField("X-Quan-Upload-Content-Length"), "-1");
  EXPECT_EQ(provided->fullUploadLength(), -1);

  auto put = platform::URLRequest::create(platform::URL::parse(server.startURL()));
  put->setHTTPMethod("PUT");
  auto kept = PKFSessionUploadFetcher::uploadFetcherWithRequest(put, "text/plain", 10, nullptr);
  kept->setUploadData(data);
  EXPECT_EQ(kept->request()->httpMethod(), "PUT");
}

struct PlannedChunk {
  std::string command;
  long long offset;
  std::size_t length;
  bool operator==(const PlannedChunk&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PlannedChunk& c) {
  return out << "{" << c.command << " " << c.offset << "+" << c.length << "}";
}

TEST(UploadFetcher, ChunkPlanFollowsChunkSizeGranularityAndTheFinalChunkSlack) {
  struct Case {
    const char* name;
    std::size_t total;
    std::int64_t chunkSize;
    std::string granularity;
    std::vector<PlannedChunk> expected;
  };
  const std::vector<Case> cases = {
      {"remainder below 2500 travels along", 12499, 10000, "", {{"upload, finalize", 0, 12499}}},
      {"remainder of 2500 is a chunk of its own", 12500, 10000, "", {{"upload", 0, 10000}, {"upload, finalize", 10000, 2500}}},
      {"empty upload", 0, 10000, "", {{"finalize", 0, 0}}},
      {"size rounded down to the granularity", 20000, 10000, "4096",
       {{"upload", 0, 8192}, {"upload", 8192, 8192}, {"upload, finalize", 16384, 3616}}},
      {"size raised to the granularity", 9000, 1000, "4096", {{"upload", 0, 4096}, {"upload, finalize", 4096, 4904}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResumableServer server;
    server.granularity = c.granularity;
    auto fetcher = newUpload(server, c.chunkSize);
    const std::string body = pattern(c.total);
    fetcher->setUploadData(bytesOf(body));
    Completion completion;
    runToCompletion(*fetcher, completion);
    EXPECT_EQ(completion.error, nullptr) << (completion.error ? completion.error->description() : "");
    std::vector<PlannedChunk> seen;
    for (const auto& command : server.commands()) {
      seen.push_back({command.command, command.offset, command.length});
      EXPECT_FALSE(command.totalHeader.has_value()) << "bytes in memory never store their total";
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(server.received(), body);
  }
}

TEST(UploadFetcher, EverySourceDeliversTheSameBytes) {
  const std::string body = pattern(26000);
  const std::string path = writeTempFile(body);
  struct Case {
    const char* name;
    std::int64_t chunkSize;
    std::function<void(PKFSessionUploadFetcher&)> setSource;
    std::size_t expectedRequests;
  };
  const std::vector<Case> cases = {
      {"memory", 10000, [&](auto& f) { f.setUploadData(bytesOf(body)); }, 3},
      {"file URL in chunks", 10000, [&](auto& f) { f.setUploadFileURL(platform::URL::fileURL(path)); }, 3},
      {"file URL in one chunk from the file", kPKFSessionUploadFetcherStandardChunkSize,
       [&](auto& f) { f.setUploadFileURL(platform::URL::fileURL(path)); }, 1},
      {"file handle", 10000,
       [&](auto& f) {
         auto handle = platform::FileHandle::openForReading(path);
         ASSERT_TRUE(handle.ok());
         f.setUploadFileHandle(*handle);
       },
       3},
      {"provider with a known length", 10000,
       [&](auto& f) {
         f.setUploadDataLength(static_cast<std::int64_t>(body.size()),
                               [&](std::int64_t offset, std::int64_t length, PKFSessionUploadFetcherDataProviderResponse r) {
                                 // Answers from another thread, as providers may.
                                 platform::DispatchQueue::global()->async([&body, offset, length, r] {
                                   r(bytesOf(body.substr(offset, length)), -1, nullptr);
                                 });
                               });
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResumableServer server;
    auto fetcher = newUpload(server, c.chunkSize);
    fetcher->setUseBackgroundSession(false);
    c.setSource(*fetcher);
    Completion completion;
    runToCompletion(*fetcher, completion);
    EXPECT_EQ(completion.error, nullptr) << (completion.error ? completion.error->description() : "");
    EXPECT_EQ(server.received(), body);
    EXPECT_EQ(server.commands().size(), c.expectedRequests);
    EXPECT_EQ(server.commands().back().command, "upload, finalize");
  }
  (void)platform::files::removeItem(path);
}

TEST(UploadFetcher, FileChunksCarryTheTotalAndRunInBackgroundSessions) {
  const std::string body = pattern(15000);
  const std::string path = writeTempFile(body);
  ResumableServer server;
  auto fetcher = newUpload(server, 10000);
  ASSERT_TRUE(fetcher->useBackgroundSession()) << "the factories turn the flag on";
  fetcher->setUploadFileURL(platform::URL::fileURL(path));
  std::mutex identifiersMutex;
  std::vector<std::optional<std::string>> identifiers;
  std::vector<std::string> chunkFiles;
  server.override = [&](const RecordedRequest&, int) -> std::optional<Response> {
    auto chunk = fetcher->chunkFetcher();
    std::lock_guard<std::mutex> lock(identifiersMutex);
    identifiers.push_back(chunk ? chunk->sessionIdentifier() : std::nullopt);
    if (auto bodyFile = chunk ? chunk->bodyFileURL() : std::nullopt) chunkFiles.push_back(bodyFile->filePath());
    return std::nullopt;
  };
  Completion completion;
  runToCompletion(*fetcher, completion);
  EXPECT_EQ(completion.error, nullptr) << (completion.error ? completion.error->description() : "");
  EXPECT_EQ(server.received(), body);
  for (const auto& command : server.commands()) EXPECT_EQ(command.totalHeader, "15000");
  std::lock_guard<std::mutex> lock(identifiersMutex);
  // Chunks are read from their range of the upload file: no copy of the
  // bytes lands in a file anyone else could read.
  EXPECT_TRUE(chunkFiles.empty());
  ASSERT_EQ(identifiers.size(), 2u);
  ASSERT_TRUE(identifiers[0].has_value());
  EXPECT_NE(identifiers[0]->find("\"_upChunk\":true"), std::string::npos) << *identifiers[0];
  EXPECT_NE(identifiers[0]->find("\"_upFileLen\":15000"), std::string::npos) << *identifiers[0];
  (void)platform::files::removeItem(path);
}

TEST(UploadFetcher, AProviderWithoutATotalIsAskedUntilItReportsOne) {
  for (std::size_t total : {25000u, 20000u}) {
    SCOPED_TRACE(total);
    ResumableServer server;
    auto fetcher = newUpload(server, 10000);
    const std::string body = pattern(total);
    fetcher->setUploadDataLength(-1, [&body](std::int64_t offset, std::int64_t length,
                                             PKFSessionUploadFetcherDataProviderResponse r) {
      // The total is only told once a range passes the end.
      const bool last = offset + length > static_cast<std::int64_t>(body.size());
      auto slice = static_cast<std::size_t>(offset) < body.size() ? body.substr(offset, length) : std::string();
      r(bytesOf(slice), last ? static_cast<std::int64_t>(body.size()) : -1, nullptr);
    });
    EXPECT_EQ(fetcher->request()->valueForHTTPHeaderField("X-Quan-Upload-Content-Length"), "-1");
    Completion completion;
    runToCompletion(*fetcher, completion);
    EXPECT_EQ(completion.error, nullptr) << (completion.error ? completion.error->description() : "");
    EXPECT_EQ(server.received(), body);
    auto commands = server.commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].command, "upload");
    EXPECT_FALSE(commands[0].totalHeader.has_value());
    EXPECT_EQ(commands[1].command, "upload");
    EXPECT_EQ(commands[2].command, total == 20000 ? "finalize" : "upload, finalize");
    EXPECT_EQ(commands[2].length, total - 20000);
    EXPECT_EQ(commands[2].totalHeader, std::to_string(total));
  }
}

TEST(UploadFetcher, ARefusedChunkIsFollowedByAQueryAndTheUploadGoesOnAtTheServersOffset) {
  ResumableServer server;
  auto fetcher = newUpload(server, 10000);
  const std::string body = pattern(30000);
  fetcher->setUploadData(bytesOf(body));
  server.override = [](const RecordedRequest&, int index) -> std::optional<Response> {
    if (index != 1) return std::nullopt;
    Response refused = Response::text(400, "try again");
    refused.header("X-Quan-Upload-Status", "active");
    return refused;
  };
  Completion completion;
  runToCompletion(*fetcher, completion);
  EXPECT_EQ(completion.error, nullptr) << (completion.error ? completion.error->description() : "");
  EXPECT_EQ(server.commandNames(),
            (std::vector<std::string>{"upload", "upload", "query", "upload", "upload, finalize"}));
  EXPECT_EQ(server.received(), body);
}

TEST(UploadFetcher, ARetryableChunkFailureIsNotRetriedButRecoveredAtTheQueriedOffset) {
  ResumableServer server;
  auto fetcher = newUpload(server, 10000);
  fetcher->setRetryEnabled(true);
  const std::string body = pattern(30000);
  fetcher->setUploadData(bytesOf(body));
  std::atomic<int> retryQuestions{0};
  fetcher->setRetryBlock([&](bool suggested, platform::ErrorRef, PKFSessionFetcherRetryResponse response) {
    ++retryQuestions;
    response(suggested);
  });
  server.override = [&server](const RecordedRequest&, int index) -> std::optional<Response> {
    if (index != 1) return std::nullopt;
    // The server lost part of the first chunk and is briefly unavailable.
    server.dropTail(3000);
    return Response::text(503, "busy");
  };
  Completion completion;
  runToCompletion(*fetcher, completion);
  EXPECT_EQ(completion.error, nullptr) << (completion.error ? completion.error->description() : "");
  auto commands = server.commands();
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[2].command, "query") << "no retry of the failed chunk";
  EXPECT_EQ(commands[3].offset, 7000) << "continues where the server is";
  EXPECT_EQ(retryQuestions, 1);
  EXPECT_EQ(server.received(), body);
}

TEST(UploadFetcher, ChunkFailuresWithoutRecoveryEndTheUploadAndKeepItsURL) {
  ResumableServer server;
  auto fetcher = newUpload(server, 10000);
  fetcher->setUploadData(bytesOf(pattern(30000)));
  server.override = [](const RecordedRequest&, int index) -> std::optional<Response> {
    if (index != 1) return std::nullopt;
    return Response::text(404, "gone");
  };
  Completion completion;
  runToCompletion(*fetcher, completion);
  ASSERT_NE(completion.error, nullptr);
  EXPECT_EQ(completion.error->domain(), "com.quandor.HTTPStatus");
  EXPECT_EQ(completion.error->code(), 404);
  EXPECT_EQ(text(completion.data), "gone");
  ASSERT_TRUE(fetcher->uploadLocationURL().has_value());
  EXPECT_EQ(fetcher->uploadLocationURL()->absoluteString(), server.uploadURL());
  EXPECT_EQ(server.commandNames(), (std::vector<std::string>{"upload", "upload"}));
}

TEST(UploadFetcher, AServerThatKeepsRefusingTheSameChunkCannotKeepTheUploadGoing) {
  ResumableServer server;
  auto fetcher = newUpload(server, 10000);
  fetcher->setUploadData(bytesOf(pattern(30000)));
  server.override = [](const RecordedRequest& request, int) -> std::optional<Response> {
    if (request.header("X-Quan-Upload-Command") == "query") return std::nullopt;
    Response refused = Response::text(400, "never");
    refused.header("X-Quan-Upload-Status", "active");
    return refused;
  };
  Completion completion;
  runToCompletion(*fetcher, completion);
  ASSERT_NE(completion.error, nullptr);
  EXPECT_EQ(completion.error->code(), 400);
  EXPECT_LE(server.commands().size(), 12u);
}

TEST(UploadFetcher, AQueryReportingEveryByteWithoutFinalGetsOneFinalizeThenFails) {
  const std::string body = pattern(5000);
  const std::string path = writeTempFile(body);
  ResumableServer server;
  auto fetcher = PKFSessionUploadFetcher::uploadFetcherWithLocation(*platform::URL::parse(server.uploadURL()),
                                                                    "image/png", 10000, nullptr);
  fetcher->setAllowLocalhostRequest(true);
  fetcher->setUseBackgroundSession(false);
  fetcher->setUploadFileURL(platform::URL::fileURL(path));
  EXPECT_TRUE(fetcher->isRestartedUpload());
  server.override = [](const RecordedRequest&, int) -> std::optional<Response> {
    Response active = Response::text(200, "");
    active.header("X-Quan-Upload-Status", "active").header("X-Quan-Upload-Size-Received", "5000");
    return active;
  };
  Completion completion;
  runToCompletion(*fetcher, completion);
  ASSERT_NE(completion.error, nullptr);
  EXPECT_EQ(completion.error->code(), 501);
  EXPECT_EQ(server.commandNames(), (std::vector<std::string>{"query", "finalize", "query"}));
  EXPECT_EQ(server.startCount(), 0u) << "a resumed upload sends no start request";
  (void)platform::files::removeItem(path);
}

TEST(UploadFetcher, AResumedUploadQueriesFirstAndContinuesAtTheServersOffset) {
  const std::string body = pattern(25000);
  const std::string path = writeTempFile(body);
  ResumableServer server;
  // A first upload ends part-way (its third chunk is refused for good).
  {
    auto first = newUpload(server, 10000);
    first->setUseBackgroundSession(false);
    first->setUploadFileURL(platform::URL::fileURL(path));
    server.override = [](const RecordedRequest&, int index) -> std::optional<Response> {
      if (index != 1) return std::nullopt;
      return Response::text(404, "later");
    };
    Completion completion;
    runToCompletion(*first, completion);
    ASSERT_NE(completion.error, nullptr);
    ASSERT_TRUE(first->uploadLocationURL().has_value());
  }
  server.override = nullptr;
  auto resumed = PKFSessionUploadFetcher::uploadFetcherWithLocation(*platform::URL::parse(server.uploadURL()),
                                                                    "image/png", 10000, nullptr);
  resumed->setAllowLocalhostRequest(true);
  resumed->setUseBackgroundSession(false);
  resumed->setUploadFileURL(platform::URL::fileURL(path));
  Completion completion;
  runToCompletion(*resumed, completion);
  EXPECT_EQ(completion.error, nullptr) << (completion.error ? completion.error->description() : "");
  auto commands = server.commands();
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[2].command, "query");
  EXPECT_EQ(commands[3].offset, 10000);
  EXPECT_EQ(commands[3].command, "upload");
  EXPECT_EQ(commands[4].command, "upload, finalize");
  EXPECT_EQ(server.received(), body);
  (void)platform::files::removeItem(path);
}

TEST(UploadFetcher, PauseBeforeBeginSendsTheStartOnlyAndResumeQueries) {
  ResumableServer server;
  auto fetcher = newUpload(server, 10000);
  const std::string body = pattern(15000);
  fetcher->setUploadData(bytesOf(body));
  fetcher->pauseFetching();
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(spinUntil([&] { return server.startCount() == 1 && !fetcher->isFetching(); }));
  spinUntil([] { return false; }, 0.1);
  EXPECT_TRUE(server.commands().empty()) << "no chunk while paused";
  EXPECT_TRUE(fetcher->isPaused());
  fetcher->resumeFetching();
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_EQ(completion.error, nullptr);
  EXPECT_EQ(server.commandNames(), (std::vector<std::string>{"query", "upload", "upload, finalize"}));
  EXPECT_EQ(server.received(), body);
  fetcher->resumeFetching();
  spinUntil([] { return false; }, 0.05);
  EXPECT_EQ(server.commands().size(), 3u) << "resume without a pause sends nothing";
}

TEST(UploadFetcher, PauseStopsTheChunkInFlightAndResumeContinues) {
  ResumableServer server;
  auto fetcher = newUpload(server, 10000);
  const std::string body = pattern(30000);
  fetcher->setUploadData(bytesOf(body));
  // The first chunk is taken, but its answer is held until the test lets it go.
  server.holdIndex = 0;
  server.holdKey = "first";
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(heldWhileServicingTheMainQueue(server, "first"));
  ASSERT_TRUE(spinUntil([&] { return fetcher->chunkFetcher() != nullptr; }));
  fetcher->pauseFetching();
  server.loopback().release("first");
  EXPECT_EQ(fetcher->chunkFetcher(), nullptr);
  EXPECT_FALSE(fetcher->isFetching());
  spinUntil([] { return false; }, 0.2);
  EXPECT_EQ(completion.count(), 0);
  const std::size_t sentWhilePaused = server.commands().size();
  EXPECT_LE(sentWhilePaused, 1u);
  fetcher->resumeFetching();
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_EQ(completion.error, nullptr) << (completion.error ? completion.error->description() : "");
  auto names = server.commandNames();
  ASSERT_GT(names.size(), sentWhilePaused);
  EXPECT_EQ(names[sentWhilePaused], "query");
  EXPECT_EQ(server.received(), body);
}

TEST(UploadFetcher, StopWithAnUploadURLSendsOneCancelAndRunsTheHandlerOnce) {
  ResumableServer server;
  auto fetcher = newUpload(server, 10000);
  fetcher->setUploadData(bytesOf(pattern(30000)));
  server.override = [](const RecordedRequest& request, int) -> std::optional<Response> {
    if (request.header("X-Quan-Upload-Command") == "cancel") return std::nullopt;
    Response held = Response::text(200, "");
    held.header("X-Quan-Upload-Status", "active");
    held.holdKey = "chunk";
    return held;
  };
  std::atomic<int> handlerRuns{0};
  std::shared_ptr<PKFSessionFetcher> handlerFetcher;
  platform::ErrorRef handlerError;
  fetcher->setCancellationHandler([&](const std::shared_ptr<PKFSessionFetcher>& f, platform::BytesRef, platform::ErrorRef e) {
    ++handlerRuns;
    handlerFetcher = f;
    handlerError = e;
  });
  std::atomic<int> progressAfterStop{0};
  std::atomic<bool> stopped{false};
  fetcher->setSendProgressBlock([&](std::int64_t, std::int64_t, std::int64_t) {
    if (stopped) ++progressAfterStop;
  });
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(heldWhileServicingTheMainQueue(server, "chunk"));
  stopped = true;
  fetcher->stopFetching();
  fetcher->stopFetching();
  server.loopback().release("chunk");
  ASSERT_TRUE(spinUntil([&] { return handlerRuns > 0; }));
  spinUntil([] { return false; }, 0.2);
  EXPECT_EQ(handlerRuns, 1);
  ASSERT_NE(handlerFetcher, nullptr) << "the handler has the cancel request's answer";
  EXPECT_EQ(handlerError, nullptr);
  EXPECT_EQ(handlerFetcher->request()->valueForHTTPHeaderField("X-Quan-Upload-Command"), "cancel");
  EXPECT_EQ(completion.count(), 0);
  EXPECT_EQ(progressAfterStop, 0);
  auto names = server.commandNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "cancel"), 1);
}

TEST(UploadFetcher, StopBeforeTheStartResponseSendsNoCancelAndRunsTheHandlerWithNothing) {
  ResumableServer server;
  server.overrideStart = [](const RecordedRequest&) -> std::optional<Response> {
    Response held = Response::text(200, "");
    held.header("X-Quan-Upload-Status", "active").header("X-Quan-Upload-URL", "http://127.0.0.1:1/never");
    held.holdKey = "start";
    return held;
  };
  auto fetcher = newUpload(server, 10000);
  fetcher->setUploadData(bytesOf(pattern(100)));
  std::atomic<int> handlerRuns{0};
  bool gotNothing = false;
  fetcher->setCancellationHandler([&](const std::shared_ptr<PKFSessionFetcher>& f, platform::BytesRef d, platform::ErrorRef e) {
    ++handlerRuns;
    gotNothing = !f && !d && !e;
  });
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(server.loopback().waitUntilHeld("start", 60));
  EXPECT_TRUE(fetcher->isFetching());
  fetcher->stopFetching();
  server.loopback().release("start");
  ASSERT_TRUE(spinUntil([&] { return handlerRuns > 0; }));
  spinUntil([] { return false; }, 0.1);
  EXPECT_EQ(handlerRuns, 1);
  EXPECT_TRUE(gotNothing);
  EXPECT_TRUE(server.commands().empty());
  EXPECT_EQ(completion.count(), 0);
  EXPECT_FALSE(fetcher->isFetching());
}

TEST(UploadFetcher, StartAnswersDecideWhetherTheUploadProceeds) {
  struct Case {
    const char* name;
    std::optional<std::string> status;
    bool withURL;
    bool proceeds;
  };
  const std::vector<Case> cases = {
      {"final", "final", true, false},
      {"cancelled", "cancelled", true, false},
      {"no upload URL", "active", false, false},
      {"no status but an upload URL", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResumableServer server;
    server.overrideStart = [&](const RecordedRequest&) -> std::optional<Response> {
      Response answer = Response::text(200, c.proceeds ? "" : "nope");
      if (c.status) answer.header("X-Quan-Upload-Status", *c.status);
      if (c.withURL) answer.header("X-Quan-Upload-URL", server.uploadURL());
      return answer;
    };
    auto fetcher = newUpload(server, 10000);
    fetcher->setUploadData(bytesOf(pattern(100)));
    Completion completion;
    runToCompletion(*fetcher, completion);
    if (c.proceeds) {
      EXPECT_EQ(completion.error, nullptr);
      EXPECT_EQ(server.received(), pattern(100));
      continue;
    }
    ASSERT_NE(completion.error, nullptr);
    EXPECT_EQ(completion.error->domain(), "com.quandor.HTTPStatus");
    EXPECT_EQ(completion.error->code(), 501);
    EXPECT_EQ(text(completion.error->userInfoValue("data").bytes()), "nope");
    EXPECT_EQ(completion.data, nullptr);
    EXPECT_FALSE(fetcher->uploadLocationURL().has_value());
    EXPECT_TRUE(server.commands().empty());
  }
}

TEST(UploadFetcher, TheFinalAnswerGivesStatusBodyHeadersProgressAndTheLocationNotification) {
  ResumableServer server;
  server.finalStatus = "201";
  auto fetcher = newUpload(server, 10000);
  const std::string body = pattern(25000);
  fetcher->setUploadData(bytesOf(body));
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  fetcher->setSendProgressBlock([&](std::int64_t, std::int64_t total, std::int64_t expected) {
    progress.emplace_back(total, expected);
  });
  std::atomic<int> notified{0};
  platform::ObjectRef notifiedObject;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kPKFSessionFetcherUploadLocationObtainedNotification, nullptr, nullptr,
      [&](const platform::Notification& note) {
        ++notified;
        notifiedObject = note.object;
      });
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  EXPECT_TRUE(fetcher->waitForCompletionWithTimeout(60));
  ASSERT_TRUE(completion.waitForCall());
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(completion.error, nullptr);
  EXPECT_EQ(text(completion.data), "{\"done\":true}");
  EXPECT_EQ(fetcher->statusCode(), 201);
  EXPECT_EQ(PKFSessionUploadFetcher::uploadStatusFromResponseHeaders(fetcher->responseHeaders()), kStatusFinal);
  EXPECT_FALSE(fetcher->uploadLocationURL().has_value());
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(notifiedObject.get(), static_cast<platform::Object*>(fetcher.get()));
  ASSERT_FALSE(progress.empty());
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{25000, 25000}));
}

// A chunk request lets go of its callbacks as it completes, on the session's
// queue, while its last progress report may still wait on the callback queue.
// The callback queue is held from the final chunk's begin until that chunk
// has completed: the caller must still hear of every byte, before the end.
TEST(UploadFetcher, TheLastReportBeforeTheCompletionCoversEveryByteWhenTheChunkEndsFirst) {
  ResumableServer server;
  auto fetcher = newUpload(server, 10000);
  fetcher->setUploadData(bytesOf(pattern(25000)));
  auto callbacks = platform::DispatchQueue::createSerial("upload.test.callbacks");
  fetcher->setCallbackQueue(callbacks);
  std::vector<std::int64_t> progress;  // touched on the callback queue only until the completion
  std::size_t reportsAtCompletion = 0;
  fetcher->setSendProgressBlock([&](std::int64_t, std::int64_t total, std::int64_t) { progress.push_back(total); });

  fetcher_test::QueueGate gate;
  auto isFinalChunk = [](const platform::Notification& note) {
    auto chunk = std::dynamic_pointer_cast<PKFSessionFetcher>(note.object);
    auto request = chunk ? chunk->request() : nullptr;
    auto command = request ? request->valueForHTTPHeaderField(kPKFSessionHeaderXQuanUploadCommand) : std::nullopt;
    return command && command->find("finalize") != std::string::npos;
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  auto started = center.addObserver(kPKFSessionFetcherStartedNotification, nullptr, nullptr, [&](const auto& note) {
    if (isFinalChunk(note)) gate.hold(callbacks);
  });
  auto stopped = center.addObserver(kPKFSessionFetcherStoppedNotification, nullptr, nullptr, [&](const auto& note) {
    // Posted while the chunk completes: opened once that has run to its end.
    if (isFinalChunk(note)) gate.openOnMainQueue();
  });
  Completion completion;
  auto recordCompletion = completion.handler();
  fetcher->beginFetchWithCompletionHandler([&](platform::BytesRef data, platform::ErrorRef error) {
    reportsAtCompletion = progress.size();
    recordCompletion(std::move(data), std::move(error));
  });
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_TRUE(fetcher->waitForCompletionWithTimeout(60));
  center.removeObserver(started);
  center.removeObserver(stopped);
  EXPECT_TRUE(gate.opened()) << "the final chunk never completed";
  EXPECT_EQ(completion.error, nullptr);
  EXPECT_EQ(server.received(), pattern(25000));
  ASSERT_GT(reportsAtCompletion, 0U);
  EXPECT_EQ(progress[reportsAtCompletion - 1], 25000);
  EXPECT_EQ(progress.size(), reportsAtCompletion) << "a report came after the completion";
}

TEST(UploadFetcher, StatusCodeIsTheStartRequestsUntilAChunkEndsTheUpload) {
  ResumableServer server;
  auto fetcher = newUpload(server, 10000);
  fetcher->setUploadData(bytesOf(pattern(15000)));
  server.override = [](const RecordedRequest&, int) -> std::optional<Response> { return Response::text(404, ""); };
  Completion completion;
  runToCompletion(*fetcher, completion);
  ASSERT_NE(completion.error, nullptr);
  EXPECT_EQ(fetcher->statusCode(), 200) << "the start request's status after an error";
}

TEST(UploadFetcher, AStartRequestIsRetriedAsAnyFetchAndTheUploadThenProceeds) {
  ResumableServer server;
  std::atomic<int> starts{0};
  server.overrideStart = [&](const RecordedRequest&) -> std::optional<Response> {
    if (starts++ == 0) return Response::unavailable("1");
    return std::nullopt;
  };
  auto fetcher = newUpload(server, 10000);
  auto clock = std::make_shared<fetcher_test::ManualTimeSource>();
  fetcher->setTimeSource(clock);
  fetcher->setRetryEnabled(true);
  fetcher->setUploadData(bytesOf(pattern(500)));
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  std::shared_ptr<fetcher_test::ManualTimeSource::Timer> timer;
  ASSERT_TRUE(spinUntil([&] { return (timer = clock->pendingTimer()) != nullptr; }));
  EXPECT_TRUE(fetcher->isFetching()) << "the start is still the request in flight during the delay";
  EXPECT_EQ(completion.count(), 0);
  clock->fire(timer);
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_EQ(completion.error, nullptr) << (completion.error ? completion.error->description() : "");
  EXPECT_EQ(server.startCount(), 2u);
  EXPECT_EQ(server.received(), pattern(500));
}

TEST(UploadFetcher, AStartThatCannotBeginReachesTheCallerAsItsError) {
  // Plain http to a host that is not this machine never leaves the process.
  auto request = platform::URLRequest::create(platform::URL::parse("http://upload.example/start"));
  auto fetcher = PKFSessionUploadFetcher::uploadFetcherWithRequest(request, "image/png", 10, nullptr);
  fetcher->setUploadData(bytesOf("abc"));
  Completion completion;
  runToCompletion(*fetcher, completion);
  ASSERT_NE(completion.error, nullptr);
  EXPECT_EQ(completion.error->domain(), "com.quandor.PKFSessionFetcher");
  EXPECT_EQ(completion.error->code(), -5);
  EXPECT_FALSE(fetcher->isFetching());
}

TEST(UploadFetcher, AServiceMadeUploadStartsWithTheServicesSettingsAndItsChunksCarryTheUserAgent) {
  ResumableServer server;
  auto service = PKFSessionFetcherService::create();
  service->setAllowLocalhostRequest(true);
  service->setUserAgent("Lumora-Test/2.0");
  auto request = platform::URLRequest::create(platform::URL::parse(server.startURL()));
  auto fetcher = PKFSessionUploadFetcher::uploadFetcherWithRequest(request, "image/png", 10000, service);
  EXPECT_EQ(fetcher->service(), service);
  fetcher->setUploadData(bytesOf(pattern(12000)));
  Completion completion;
  runToCompletion(*fetcher, completion);
  EXPECT_EQ(completion.error, nullptr) << (completion.error ? completion.error->description() : "");
  for (const auto& recorded : server.loopback().requests()) {
    EXPECT_EQ(recorded.header("User-Agent"), "Lumora-Test/2.0 (PKFSUF/1)") << recorded.path;
    EXPECT_EQ(recorded.header("X-Quan-Upload-Protocol"), "resumable");
  }
  EXPECT_EQ(server.received(), pattern(12000));
}

}  // namespace
