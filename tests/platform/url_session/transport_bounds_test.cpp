// What the transport may do by itself and where every answer ends: a request
// sent a second time after a reused connection died only when a second copy
// is harmless, a total deadline that a trickling answer cannot outlast, a
// limit on data answers held in memory, and easy handles that carry nothing
// of one request into the next.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "RecordingDelegate.h"
#include "platform/foundation/input_stream.h"
#include "test_support/LoopbackServer.h"

namespace url_session_test {
namespace {

using test_support::LoopbackServer;
using test_support::RecordedRequest;
using test_support::Response;

using Clock = std::chrono::steady_clock;

BytesRef bytesOf(const std::string& text) { return std::make_shared<const Bytes>(text.begin(), text.end()); }

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/url_session_bounds_XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    path_ = name;
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One session (one connection to the server, so later requests reuse it)
// whose tasks run one after the other.
class OneConnection {
 public:
  explicit OneConnection(const std::function<void(URLSessionConfiguration&)>& configure = {})
      : delegate(std::make_shared<RecordingDelegate>()), session(makeSession(delegate, [&](URLSessionConfiguration& c) {
          c.setHTTPMaximumConnectionsPerHost(1);
          if (configure) configure(c);
        })) {}
  ~OneConnection() {
    session->invalidateAndCancel();
    EXPECT_TRUE(delegate->waitForInvalidation());
    EXPECT_FALSE(delegate->violations());
  }
  OneConnection(const OneConnection&) = delete;
  OneConnection& operator=(const OneConnection&) = delete;

  // Resumes the task and waits for its completion; answers its error code (0: none).
  std::int64_t run(const std::shared_ptr<URLSessionTask>& task, double seconds = 60) {
    const int before = delegate->completions();
    task->resume();
    EXPECT_TRUE(delegate->waitForCompletions(before + 1, seconds)) << delegate->joined();
    return delegate->errorCode();
  }

  std::shared_ptr<RecordingDelegate> delegate;
  std::shared_ptr<URLSession> session;
};

std::vector<RecordedRequest> requestsTo(const LoopbackServer& server, const std::string& target) {
  std::vector<RecordedRequest> out;
  for (auto& r : server.requests()) {
    if (r.target == target) out.push_back(std::move(r));
  }
  return out;
}

// The server reads a request on a reused connection, then closes it without
// a byte of answer: the server may have acted on it. A second copy goes out
// only for an idempotent method or a request marked safe to repeat.
TEST(TransportRepeatTest, ARequestIsSentAgainOnAFreshConnectionOnlyWhenASecondCopyIsHarmless) {
  LoopbackServer server;
  server.route("/warm", Response::text(200, "warm"));
  std::atomic<bool> closeNext{false};
  server.route("/target", [&](const RecordedRequest& r) {
    Response answer = Response::text(200, "done");
    answer.closeUnanswered = r.onConnection > 1 && closeNext.exchange(false);
    return answer;
  });
  TempFile file("the file body");

  enum class Body { None, Bytes, File };
  struct Case {
    const char* method;
    Body body;
    bool safeToRepeat;
    std::size_t copies;  // what the server received
    std::int64_t code;
  };
  const Case cases[] = {
      {"GET", Body::None, false, 2, 0},
      {"HEAD", Body::None, false, 2, 0},
      {"PUT", Body::Bytes, false, 2, 0},
      {"DELETE", Body::None, false, 2, 0},
      {"POST", Body::Bytes, false, 1, url_error::kNetworkConnectionLost},
      {"POST", Body::None, false, 1, url_error::kNetworkConnectionLost},
      {"POST", Body::File, false, 1, url_error::kNetworkConnectionLost},
      {"PATCH", Body::Bytes, false, 1, url_error::kNetworkConnectionLost},
      {"POST", Body::Bytes, true, 2, 0},
      {"POST", Body::File, true, 2, 0},
      {"PATCH", Body::Bytes, true, 2, 0},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string target = "/target?case=" + std::to_string(++index);
    SCOPED_TRACE(std::string(c.method) + " " + target + (c.safeToRepeat ? " (safe to repeat)" : ""));
    OneConnection one;
    ASSERT_EQ(one.run(one.session->dataTaskWithRequest(requestFor(server.url("/warm")))), 0);
    closeNext = true;
    URLRequest request = requestFor(server.url(target));
    request.setHTTPMethod(c.method);
    request.setSafeToRepeat(c.safeToRepeat);
    std::shared_ptr<URLSessionTask> task;
    std::string sent;
    switch (c.body) {
      case Body::None: task = one.session->dataTaskWithRequest(request); break;
      case Body::Bytes:
        sent = "the body of " + target;
        task = one.session->uploadTaskWithRequest(request, bytesOf(sent));
        break;
      case Body::File:
        sent = "the file body";
        task = one.session->uploadTaskWithRequest(request, URL::fileURL(file.path()));
        break;
    }
    EXPECT_EQ(one.run(task), c.code) << one.delegate->joined();
    const auto received = requestsTo(server, target);
    ASSERT_EQ(received.size(), c.copies);
    for (const auto& r : received) EXPECT_EQ(r.body, sent);
    EXPECT_GT(received.front().onConnection, 1) << "the case needs a reused connection";
    if (c.code) {
      ASSERT_NE(one.delegate->error(), nullptr);
      EXPECT_EQ(one.delegate->error()->userInfoValue(Error::kFailingURLStringKey).string(), server.url(target));
    }
  }
}

// A kept connection that the server closed while it was idle (over TLS its
// close_notify reads as data to curl, which picks the connection): the copy
// written to it reaches no one, so the fresh connection carries the one
// request the server receives, whatever its method.
TEST(TransportRepeatTest, ACopyWrittenToAConnectionTheServerHadClosedIsSentOnAFreshOne) {
  test_support::ServerOptions options;
  options.mode = test_support::ServerOptions::Mode::TLS;
  LoopbackServer server(options);
  Response closing = Response::text(200, "warm");
  closing.closeAfterAnswer = true;
  server.route("/warm", closing);
  server.route("/target", [](const RecordedRequest& r) { return Response::text(200, r.method + ":" + r.body); });
  int closed = 0;
  for (const char* method : {"POST", "PATCH", "PUT"}) {
    SCOPED_TRACE(method);
    OneConnection one([](URLSessionConfiguration& c) { c.setTrustAnchorsPEM(LoopbackServer::caCertificatePEM()); });
    ASSERT_EQ(one.run(one.session->dataTaskWithRequest(requestFor(server.url("/warm")))), 0);
    ASSERT_TRUE(server.waitForClosedConnections(++closed, 60));
    const std::string target = std::string("/target?method=") + method;
    URLRequest request = requestFor(server.url(target));
    request.setHTTPMethod(method);
    EXPECT_EQ(one.run(one.session->uploadTaskWithRequest(request, bytesOf("body"))), 0) << one.delegate->joined();
    EXPECT_EQ(requestsTo(server, target).size(), 1u);
    EXPECT_EQ(one.delegate->body(), std::string("warm") + method + ":body");
  }
}

// A total deadline that no progress resets: an answer that trickles in ends
// with -1001 once the session's resource timeout (plus the time its body is
// allowed to take) has passed, and not before.
TEST(TransportDeadlineTest, EveryTaskEndsByItsDeadlineWhichGrowsWithItsBody) {
  LoopbackServer server;
  Response trickle = Response::text(200, std::string(2000, 't'));
  trickle.trickleBytes = 1;
  trickle.trickleIntervalSeconds = 0.05;  // 100 s in all
  server.route("/trickle", trickle);
  Response shortTrickle = Response::text(200, std::string(10, 's'));
  shortTrickle.trickleBytes = 1;
  shortTrickle.trickleIntervalSeconds = 0.1;  // 1 s in all
  server.route("/short-trickle", shortTrickle);

  struct Case {
    const char* what;
    const char* path;
    std::size_t bodyBytes;  // POSTed when not 0
    double resourceTimeout;
    double bodyRate;
    std::int64_t code;
    double notBefore;  // seconds the task must last at least
  };
  const Case cases[] = {
      {"a trickled answer to a GET", "/trickle", 0, 1.0, 1 << 20, url_error::kTimedOut, 1.0},
      {"a trickled answer to a POST, after its body's time", "/trickle", 2 << 20, 0.5, 1 << 20, url_error::kTimedOut,
       2.5},
      {"a body's time lets a slow answer finish", "/short-trickle", 8 << 20, 0.5, 1 << 20, 0, 0.9},
      {"no deadline", "/short-trickle", 0, 0, 0, 0, 0.9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OneConnection one([&](URLSessionConfiguration& config) {
      config.setTimeoutIntervalForResource(c.resourceTimeout);
      config.setResourceTimeoutBodyRate(c.bodyRate);
    });
    URLRequest request = requestFor(server.url(c.path));
    std::shared_ptr<URLSessionTask> task;
    if (c.bodyBytes) {
      request.setHTTPMethod("POST");
      task = one.session->uploadTaskWithRequest(request, std::make_shared<const Bytes>(c.bodyBytes, 'b'));
    } else {
      task = one.session->dataTaskWithRequest(request);
    }
    const auto start = Clock::now();
    EXPECT_EQ(one.run(task, 60), c.code) << one.delegate->joined();
    EXPECT_GE(secondsSince(start), c.notBefore);
  }
}

// Data answers past the session's limit end with -1103 and hand over no
// more than the limit; downloads go to a file and have no limit.
TEST(TransportAnswerLimitTest, ADataAnswerPastTheLimitEndsTheTaskAndADownloadHasNone) {
  constexpr std::int64_t kLimit = 1 << 20;
  const std::string big((2 << 20) + 1, 'x');
  LoopbackServer server;
  server.route("/big", Response::text(200, big));
  Response chunked = Response::text(200, big);
  chunked.chunked = true;
  chunked.chunkSize = 64 * 1024;
  server.route("/big-chunked", chunked);
  Response gzip = Response::text(200, big);  // a few KB on the wire
  gzip.gzip = true;
  server.route("/big-gzip", gzip);
  server.route("/at-limit", Response::text(200, std::string(kLimit, 'a')));

  enum class Kind { Data, WithCompletionHandler, Upload, Download };
  struct Case {
    const char* path;
    Kind kind;
    std::int64_t code;
    std::size_t bytes;  // what the task hands over
  };
  const Case cases[] = {
      {"/big", Kind::Data, url_error::kDataLengthExceedsMaximum, 0},  // refused by its Content-Length
      {"/big-chunked", Kind::Data, url_error::kDataLengthExceedsMaximum, 0},
      {"/big-gzip", Kind::Data, url_error::kDataLengthExceedsMaximum, 0},
      {"/big-chunked", Kind::WithCompletionHandler, url_error::kDataLengthExceedsMaximum, 0},
      {"/big-chunked", Kind::Upload, url_error::kDataLengthExceedsMaximum, 0},
      {"/at-limit", Kind::Data, 0, static_cast<std::size_t>(kLimit)},
      {"/big-chunked", Kind::Download, 0, big.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " kind " + std::to_string(static_cast<int>(c.kind)));
    OneConnection one([&](URLSessionConfiguration& config) { config.setMaximumResponseDataLength(kLimit); });
    URLRequest request = requestFor(server.url(c.path));
    std::mutex mutex;
    std::condition_variable done;
    bool handled = false;
    ErrorRef handlerError;
    std::size_t handlerBytes = 0;
    std::shared_ptr<URLSessionTask> task;
    switch (c.kind) {
      case Kind::Data: task = one.session->dataTaskWithRequest(request); break;
      case Kind::WithCompletionHandler:
        task = one.session->dataTaskWithRequest(request, [&](BytesRef data, std::shared_ptr<URLResponse>, ErrorRef error) {
          std::lock_guard lock(mutex);
          handled = true;
          handlerError = std::move(error);
          handlerBytes = data ? data->size() : 0;
          done.notify_all();
        });
        break;
      case Kind::Upload:
        request.setHTTPMethod("POST");
        task = one.session->uploadTaskWithRequest(request, bytesOf("a small body"));
        break;
      case Kind::Download: task = one.session->downloadTaskWithRequest(request); break;
    }
    if (c.kind == Kind::WithCompletionHandler) {
      task->resume();
      std::unique_lock lock(mutex);
      ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return handled; }));
      ASSERT_NE(handlerError, nullptr);
      EXPECT_EQ(handlerError->code(), c.code);
      EXPECT_EQ(handlerBytes, c.bytes);
      continue;
    }
    EXPECT_EQ(one.run(task), c.code) << one.delegate->joined();
    const std::string handedOver = c.kind == Kind::Download ? one.delegate->downloaded() : one.delegate->body();
    if (c.code) {
      EXPECT_LE(handedOver.size(), static_cast<std::size_t>(kLimit));
      ASSERT_NE(one.delegate->error(), nullptr);
      EXPECT_NE(one.delegate->error()->localizedDescription().find(std::to_string(kLimit)), std::string::npos)
          << one.delegate->error()->localizedDescription();
    } else {
      EXPECT_EQ(handedOver.size(), c.bytes);
    }
  }
}

// Two requests one after the other on one connection (the second on the
// first one's kept easy handle): the second goes out as if it were the only
// one: its own method, header fields and body, nothing of the first's, its
// own events, and compressed answers still asked for.
TEST(TransportHandleReuseTest, NothingOfARequestReachesTheNextOnTheSameHandle) {
  LoopbackServer server;
  server.route("/echo", [](const RecordedRequest& r) { return Response::text(200, r.method + ":" + r.body); });
  Response zipped = Response::text(200, "hello");
  zipped.gzip = true;
  server.route("/zipped", zipped);
  TempFile file("from the file");
  const std::string large(1 << 20, 'L');

  enum class Body { None, Bytes, LargeBytes, File, Stream };
  struct Request {
    const char* method;
    Body body;
    const char* path = "/echo";
  };
  struct Case {
    Request first, second;
    std::string answer;  // the second's
  };
  const Case cases[] = {
      {{"POST", Body::Bytes}, {"GET", Body::None}, "GET:"},
      {{"PUT", Body::Bytes}, {"DELETE", Body::None}, "DELETE:"},
      {{"DELETE", Body::None}, {"GET", Body::None}, "GET:"},
      {{"HEAD", Body::None}, {"GET", Body::None}, "GET:"},
      {{"POST", Body::LargeBytes}, {"POST", Body::File}, "POST:from the file"},
      {{"POST", Body::File}, {"POST", Body::None}, "POST:"},
      {{"POST", Body::Stream}, {"PUT", Body::Bytes}, "PUT:bytes"},
      {{"PATCH", Body::Bytes}, {"POST", Body::Stream}, "POST:streamed"},
      {{"POST", Body::Bytes}, {"GET", Body::None, "/zipped"}, "hello"},
      {{"GET", Body::None, "/zipped"}, {"POST", Body::Bytes}, "POST:bytes"},
  };
  int index = 0;
  for (const auto& c : cases) {
    ++index;
    SCOPED_TRACE(std::string(c.first.method) + " then " + c.second.method + " (case " + std::to_string(index) + ")");
    OneConnection one;
    one.delegate->makeBodyStream = [] { return InputStream::withBytes(Bytes{'s', 't', 'r', 'e', 'a', 'm', 'e', 'd'}); };
    auto send = [&](const Request& r, bool first) {
      URLRequest request = requestFor(server.url(std::string(r.path) + "?case=" + std::to_string(index) +
                                                 (first ? "&first" : "&second")));
      request.setHTTPMethod(r.method);
      if (first) {
        request.setValue("only the first", "X-First");
        request.setValue("text/first", "Content-Type");
      }
      switch (r.body) {
        case Body::None: return one.run(one.session->dataTaskWithRequest(request));
        case Body::Bytes: return one.run(one.session->uploadTaskWithRequest(request, bytesOf("bytes")));
        case Body::LargeBytes: return one.run(one.session->uploadTaskWithRequest(request, bytesOf(large)));
        case Body::File: return one.run(one.session->uploadTaskWithRequest(request, URL::fileURL(file.path())));
        case Body::Stream: return one.run(one.session->uploadTaskWithStreamedRequest(request));
      }
      return std::int64_t{-1};
    };
    ASSERT_EQ(send(c.first, true), 0) << one.delegate->joined();
    const std::string firstBody = one.delegate->body();
    ASSERT_EQ(send(c.second, false), 0) << one.delegate->joined();
    EXPECT_EQ(one.delegate->body().substr(firstBody.size()), c.answer);

    const auto requests = server.requests();
    const RecordedRequest* second = nullptr;
    for (const auto& r : requests) {
      if (r.query == "case=" + std::to_string(index) + "&second") second = &r;
    }
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->method, c.second.method);
    EXPECT_GT(second->onConnection, 1) << "the case needs a reused connection";
    EXPECT_FALSE(second->header("X-First"));
    EXPECT_NE(second->header("Content-Type"), std::optional<std::string>("text/first"));
    EXPECT_TRUE(second->header("Accept-Encoding")) << "compressed answers are asked for";
    const bool chunked = c.second.body == Body::Stream;
    EXPECT_EQ(second->chunked, chunked);
    if (c.second.body == Body::None && std::string(c.second.method) != "POST") {
      EXPECT_FALSE(second->header("Content-Length"));
      EXPECT_TRUE(second->body.empty());
    }
  }
}

}  // namespace
}  // namespace url_session_test
