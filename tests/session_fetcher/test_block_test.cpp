// Fetches answered by a test block: declining, the global block, playback
// order and progress, HTTP failures, files, mock services and waiting for all
// fetchers of a service.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/files.h"
#include "platform/url_session/HTTPURLResponse.h"
#include "service_fixtures.h"

namespace {

using namespace service_test;

platform::BytesRef bytes(std::string_view text) { return std::make_shared<const platform::Bytes>(text.begin(), text.end()); }
std::string text(const platform::BytesRef& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

std::shared_ptr<platform::HTTPURLResponse> httpResponse(int status) {
  return platform::HTTPURLResponse::create(*platform::URL::parse("https://example.com/t"), status, "HTTP/1.1", {});
}

// A test block that answers at once and counts its calls.
struct Answer {
  Answer(std::shared_ptr<platform::URLResponse> r = nullptr, platform::BytesRef d = nullptr, platform::ErrorRef e = nullptr)
      : response(std::move(r)), data(std::move(d)), error(std::move(e)) {}
  std::shared_ptr<platform::URLResponse> response;
  platform::BytesRef data;
  platform::ErrorRef error;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::function<void()> beforeAnswer;
  PKFSessionFetcherTestBlock block() const {
    return [*this](const std::shared_ptr<PKFSessionFetcher>&, PKFSessionFetcherTestResponse respond) {
      ++*calls;
      if (beforeAnswer) beforeAnswer();
      respond(response, data, error);
    };
  }
};

std::shared_ptr<PKFSessionFetcher> serialFetcher(const std::string& url) {
  auto fetcher = PKFSessionFetcher::fetcherWithURLString(url);
  fetcher->setCallbackQueue(platform::DispatchQueue::createSerial("testblock.callbacks"));
  fetcher->setAllowLocalhostRequest(true);
  return fetcher;
}

TEST(FetcherTestBlock, DecliningMakesARealFetch) {
  auto server = holdingServer();
  auto fetcher = serialFetcher(server->url("/ok"));
  Answer decline;
  fetcher->setTestBlock(decline.block());
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_FALSE(completion.error);
  EXPECT_EQ(text(completion.data), "ok");
  EXPECT_EQ(server->requestCount(), 1u);
  EXPECT_EQ(*decline.calls, 1);
  EXPECT_FALSE(fetcher->isUsingTestBlock());
}

TEST(FetcherTestBlock, OwnBlockBeatsTheGlobalOne) {
  Answer global{httpResponse(200), bytes("global"), nullptr};
  Answer own{httpResponse(200), bytes("own"), nullptr};
  PKFSessionFetcher::setGlobalTestBlock(global.block());
  auto withOwn = serialFetcher("https://example.com/own");
  withOwn->setTestBlock(own.block());
  auto withoutOwn = serialFetcher("https://example.com/global");
  Completion first, second;
  withOwn->beginFetchWithCompletionHandler(first.handler());
  withoutOwn->beginFetchWithCompletionHandler(second.handler());
  PKFSessionFetcher::setGlobalTestBlock(nullptr);  // fetches already begun keep theirs
  ASSERT_TRUE(fetcher_test::spinUntil([&] { return first.count() == 1 && second.count() == 1; }));
  EXPECT_EQ(text(first.data), "own");
  EXPECT_EQ(text(second.data), "global");
  EXPECT_EQ(*global.calls, 1);
}

TEST(FetcherTestBlock, PlaybackOrderAndProgress) {
  auto fetcher = serialFetcher("https://example.com/upload");
  std::mutex mutex;
  std::vector<std::string> events;
  auto note = [&](std::string event) {
    std::lock_guard<std::mutex> hold(mutex);
    events.push_back(std::move(event));
  };
  fetcher->setBodyData(bytes("abcdefghij"));
  fetcher->setWillRedirectBlock([&](auto, auto, auto) { note("redirect"); });
  fetcher->setChallengeBlock([&](auto, const auto& challenge, auto) {
    note("challenge " + challenge->protectionSpace()->host() + " " + challenge->protectionSpace()->authenticationMethod());
  });
  fetcher->setDidReceiveResponseBlock([&](auto, auto) { note("response"); });
  fetcher->setSendProgressBlock([&](std::int64_t step, std::int64_t total, std::int64_t expected) {
    note("sent " + std::to_string(step) + "," + std::to_string(total) + "," + std::to_string(expected));
  });
  fetcher->setReceivedProgressBlock([&](std::int64_t step, std::int64_t total) {
    note("received " + std::to_string(step) + "," + std::to_string(total));
  });
  std::string accumulated;
  fetcher->setAccumulateDataBlock([&](platform::BytesRef chunk) { accumulated += text(chunk); });
  fetcher->setTestBlockAccumulateDataChunkCount(3);
  fetcher->setTestBlock(Answer{httpResponse(200), bytes("0123456789"), nullptr}.block());
  Completion completion;
  fetcher->beginFetchWithCompletionHandler([&](platform::BytesRef data, platform::ErrorRef error) {
    note("completion");
    completion.handler()(std::move(data), std::move(error));
  });
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_FALSE(completion.error);
  EXPECT_EQ(events, (std::vector<std::string>{"redirect", "challenge example.com NSURLAuthenticationMethodHTTPBasic",
                                              "response", "sent 4,4,10", "sent 4,8,10", "sent 2,10,10",
                                              "received 4,4", "received 4,8", "received 2,10", "completion"}));
  EXPECT_EQ(accumulated, "0123456789");
  EXPECT_FALSE(fetcher->downloadedData());  // the accumulator took the bytes
  EXPECT_EQ(fetcher->statusCode(), 200);
}

TEST(FetcherTestBlock, OutcomesOfAnswers) {
  struct Case {
    const char* name;
    Answer answer;
    bool retryEnabled;
    std::optional<std::pair<std::string, std::int64_t>> failure;  // none: success
    bool retryAsked;
  };
  const std::vector<Case> cases = {
      {"404 with data fails with the status error, no retry decision",
       Answer(httpResponse(404), bytes("missing"), nullptr), true, std::pair<std::string, std::int64_t>{kPKFSessionFetcherStatusDomain, 404}, false},
      {"an error coded 503 goes through the retry decision",
       Answer(httpResponse(503), nullptr, platform::Error::make("test.domain", 503)), true, std::pair<std::string, std::int64_t>{"test.domain", 503}, true},
      {"an error coded 204 completes with that error",
       Answer(httpResponse(200), bytes("x"), platform::Error::make("test.domain", 204)), false,
       std::pair<std::string, std::int64_t>{"test.domain", 204}, false},
      {"a 304 status error completes with that error",
       Answer(httpResponse(304), nullptr, platform::Error::make(kPKFSessionFetcherStatusDomain, 304)), true,
       std::pair<std::string, std::int64_t>{kPKFSessionFetcherStatusDomain, 304}, true},
      {"code 256 of another domain completes with that error",
       Answer(httpResponse(200), bytes("x"), platform::Error::make("other.domain", 256)), false,
       std::pair<std::string, std::int64_t>{"other.domain", 256}, false},
  };
  for (const auto& c : cases) {
    auto fetcher = serialFetcher("https://example.com/outcome");
    fetcher->setRetryEnabled(c.retryEnabled);
    std::atomic<int> retryAsked{0};
    fetcher->setRetryBlock([&](bool, platform::ErrorRef, PKFSessionFetcherRetryResponse respond) {
      ++retryAsked;
      respond(false);
    });
    fetcher->setTestBlock(c.answer.block());
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall()) << c.name;
    if (c.failure) {
      ASSERT_TRUE(completion.error) << c.name;
      EXPECT_TRUE(completion.error->is(c.failure->first, c.failure->second)) << c.name;
    } else {
      EXPECT_FALSE(completion.error) << c.name;
    }
    EXPECT_EQ(retryAsked > 0, c.retryAsked) << c.name;
  }
}

TEST(FetcherTestBlock, BodyFileAndDestinationFile) {
  const auto folder = std::filesystem::temp_directory_path() / ("pkf-testblock-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string bodyPath = (folder / "body.bin").string();

  // The body file vanishes before the answer: the completion's error.
  auto errorWithVanishedBodyFile = [&](Answer answer) {
    EXPECT_TRUE(platform::files::writeAtomically(bodyPath, std::string_view("file body")).ok());
    auto fetcher = serialFetcher("https://example.com/file");
    fetcher->setBodyFileURL(platform::URL::fileURL(bodyPath));
    answer.beforeAnswer = [&] { std::filesystem::remove(bodyPath); };
    fetcher->setTestBlock(answer.block());
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    EXPECT_TRUE(completion.waitForCall());
    return completion.error;
  };
  // The answer's own error is kept even though the body file cannot be read.
  auto kept = errorWithVanishedBodyFile(Answer{httpResponse(200), nullptr, platform::Error::make("answer.domain", 7)});
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->is("answer.domain", 7));
  // Without an error of its own, the file read's failure counts.
  auto fromFile = errorWithVanishedBodyFile(Answer{httpResponse(200), bytes("ok"), nullptr});
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->domain(), "NSPOSIXErrorDomain");
  // A destination file receives the data; the completion gets none, and nothing is cached.
  {
    const std::string destination = (folder / "out" / "dest.bin").string();
    auto fetcher = serialFetcher("https://example.com/download");
    fetcher->setDestinationFileURL(platform::URL::fileURL(destination));
    std::atomic<bool> cached{false};
    fetcher->setWillCacheURLResponseBlock([&](auto, auto) { cached = true; });
    fetcher->setTestBlock(Answer{httpResponse(200), bytes("downloaded"), nullptr}.block());
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall());
    EXPECT_FALSE(completion.error);
    EXPECT_FALSE(completion.data && !completion.data->empty());
    auto written = platform::files::readFile(destination);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(std::string(written.value().begin(), written.value().end()), "downloaded");
    EXPECT_FALSE(cached);
  }
  std::filesystem::remove_all(folder);
}

TEST(FetcherTestBlock, MockServicesAnswerEveryFetch) {
  auto ok = PKFSessionFetcherService::mockFetcherServiceWithFakedData(bytes("faked"), nullptr);
  ok->setCallbackQueue(platform::DispatchQueue::createSerial("mock.callbacks"));
  std::vector<std::unique_ptr<Completion>> completions;
  for (int i = 0; i < 3; ++i) {
    completions.push_back(std::make_unique<Completion>());
    ok->fetcherWithURLString("http://example.com/" + std::to_string(i))
        ->beginFetchWithCompletionHandler(completions.back()->handler());
  }
  EXPECT_TRUE(ok->waitForCompletionOfAllFetchersWithTimeout(60));
  for (auto& completion : completions) {
    ASSERT_TRUE(completion->waitForCall());
    EXPECT_FALSE(completion->error);
    EXPECT_EQ(text(completion->data), "faked");
  }

  auto failing = PKFSessionFetcherService::mockFetcherServiceWithFakedData(nullptr, platform::Error::make("mock", 42));
  Completion failed;
  failing->fetcherWithURLString("http://example.com/fail")->beginFetchWithCompletionHandler(failed.handler());
  ASSERT_TRUE(fetcher_test::spinUntil([&] { return failed.count() == 1; }));
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->is("mock", 42));
}

TEST(FetcherTestBlock, WaitingForAllFetchers) {
  auto service = PKFSessionFetcherService::create();
  EXPECT_TRUE(service->waitForCompletionOfAllFetchersWithTimeout(0.1));  // nothing to wait for
  // A test block that never answers keeps its fetch begun.
  service->setTestBlock([](const std::shared_ptr<PKFSessionFetcher>&, PKFSessionFetcherTestResponse) {});
  auto fetcher = service->fetcherWithURLString("https://example.com/never");
  fetcher->beginFetchWithCompletionHandler(nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(service->waitForCompletionOfAllFetchersWithTimeout(0.2));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  fetcher->stopFetching();
  EXPECT_TRUE(service->waitForCompletionOfAllFetchersWithTimeout(60));
}

// A wait on the main thread lets the main queue run, also when the callbacks
// go elsewhere: the playback of a test block and the retry timer need it.
TEST(FetcherTestBlock, AWaitOnTheMainThreadLetsTheMainQueueRun) {
  struct Case {
    const char* name;
    bool retry;
  } cases[] = {{"test block playback", false}, {"retry timer, then playback", true}};
  for (const auto& c : cases) {
    auto fetcher = serialFetcher("https://example.com/wait");
    auto answers = std::make_shared<std::atomic<int>>(0);
    fetcher->setTestBlock([answers, retry = c.retry](const std::shared_ptr<PKFSessionFetcher>&,
                                                     PKFSessionFetcherTestResponse respond) {
      const bool busy = retry && ++*answers == 1;
      respond(httpResponse(busy ? 503 : 200), bytes("done"),
              busy ? platform::Error::make(kPKFSessionFetcherStatusDomain, 503) : nullptr);
    });
    if (c.retry) {
      fetcher->setRetryEnabled(true);
      fetcher->setMinRetryInterval(0.01);
    }
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    EXPECT_TRUE(fetcher->waitForCompletionWithTimeout(30)) << c.name;
    EXPECT_EQ(completion.count(), 1) << c.name;
    EXPECT_FALSE(completion.error) << c.name;
  }
}

}  // namespace
