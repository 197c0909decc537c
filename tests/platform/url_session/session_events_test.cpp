// Event order, redirects, cookies, cancellation and invalidation of the
// URL-loading layer against the loopback server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "RecordingDelegate.h"
#include "platform/foundation/bytes.h"
#include "platform/log.h"
#include "platform/url_session/HTTPCookieStorage.h"
#include "test_support/LoopbackServer.h"

namespace url_session_test {
namespace {

using test_support::LoopbackServer;
using test_support::RecordedRequest;
using test_support::Response;

// Repeats the alphabet, so pattern(28) ends in "zab". Lost, doubled or swapped pieces change the
// text, unless they are shifted by a multiple of 26.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Gives each test its own server, delegate and, through open(), a session that TearDown ends.
// Sessions a test creates directly with makeSession are unknown to the fixture, so the test has to
// end those itself.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("/hello", Response::text(200, "hello world"));
    server.route("/echo", [](const RecordedRequest& r) { return Response::text(200, r.body); });
    server.route("/file", Response::text(200, pattern(50000)).header("ETag", "\"v1\""));
    delegate = std::make_shared<RecordingDelegate>();
  }
  void TearDown() override {
    if (session) {
      session->invalidateAndCancel();
      // The wait makes sure the session has sent its last event before the violations are read.
      EXPECT_TRUE(delegate->waitForInvalidation());
    }
    EXPECT_FALSE(delegate->violations()) << "an event ran off the delegate queue or overlapped another";
  }
  // Remembers only one session, so a second call in the same test would leave the first without
  // its shutdown.
  std::shared_ptr<URLSession> open(const std::function<void(URLSessionConfiguration&)>& configure = {}) {
    session = makeSession(delegate, configure);
    return session;
  }
  std::string tempFile(const std::string& content) {
    // mkstemp replaces the X characters in place, so the path must be a writable array and not a
    // literal.
    char path[] = "/tmp/url_session_test_XXXXXX";
    int fd = ::mkstemp(path);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    files.push_back(path);
    return path;
  }
  // Runs after TearDown, when the fixture's session has already been invalidated, so the files
  // last as long as its uploads could need them.
  ~SessionTest() override {
    for (const auto& f : files) ::unlink(f.c_str());
  }

  // Declared first and therefore destroyed last, after the session that talks to it.
  LoopbackServer server;
  std::shared_ptr<RecordingDelegate> delegate;
  std::shared_ptr<URLSession> session;
  std::vector<std::string> files;
};

// Runs each kind of task on a session of its own and compares the whole event list. The order of
// the cases matters: the checks after the loop expect the resumed download to have sent the last
// request.
TEST_F(SessionTest, EventOrderPerTaskKind) {
  std::string upload = pattern(100000);
  std::string uploadPath = tempFile(upload);
  // The resumable body trickles, so the first download can be stopped midway.
  std::string big = pattern(200000);
  // Answers with the rest of the body only when both the range and the matching validator are
  // present. Any other request gets the full body, slowly.
  server.route("/resumable", [&](const RecordedRequest& r) {
    auto range = r.header("Range");
    if (range && r.header("If-Range") == std::optional<std::string>("\"r1\"")) {
      // Skips the six characters of "bytes=", and stoul stops at the dash: "bytes=24576-" gives
      // 24576.
      std::size_t from = std::stoul(range->substr(6));
      Response partial = Response::text(206, big.substr(from));
      // The last position is inclusive: from 24576 on, the header reads "bytes
      // 24576-199999/200000".
      partial.header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(big.size() - 1) + "/" +
                                          std::to_string(big.size()));
      return partial.header("ETag", "\"r1\"");
    }
    Response full = Response::text(200, big).header("ETag", "\"r1\"");
    // 200000 bytes in pieces of 8192 make 25 pieces, so at 10 ms each the download lasts about a
    // quarter of a second, long enough to be cancelled on the way.
    full.trickleBytes = 8192;
    full.trickleIntervalSeconds = 0.01;
    return full;
  });

  struct Case {
    const char* name;
    std::function<std::shared_ptr<URLSessionTask>(URLSession&)> make;
    std::vector<std::string> expected;
    std::string body;  // what the delegate must end up with
  };
  auto post = [&](const std::string& path) {
    URLRequest r = requestFor(server.url(path));
    r.setHTTPMethod("POST");
    return r;
  };
  std::vector<Case> cases = {
      {"data", [&](URLSession& s) { return s.dataTaskWithRequest(requestFor(server.url("/hello"))); },
       {"response 200", "data", "complete"}, "hello world"},
      {"upload from bytes",
       [&](URLSession& s) { return s.uploadTaskWithRequest(post("/echo"), std::make_shared<const Bytes>(upload.begin(), upload.end())); },
       {"sent", "response 200", "data", "complete"}, upload},
      {"upload from file",
       [&](URLSession& s) { return s.uploadTaskWithRequest(post("/echo"), URL::fileURL(uploadPath)); },
       {"sent", "response 200", "data", "complete"}, upload},
      {"upload from stream", [&](URLSession& s) { return s.uploadTaskWithStreamedRequest(post("/echo")); },
       {"bodyStream", "sent", "response 200", "data", "complete"}, upload},
      {"download", [&](URLSession& s) { return s.downloadTaskWithRequest(requestFor(server.url("/file"))); },
       {"write", "finished", "complete"}, pattern(50000)},
      {"download resumed",
       [&](URLSession& s) -> std::shared_ptr<URLSessionTask> {
         // The interrupted first download has its own delegate and session, so its events do not
         // mix with those compared for this case.
         auto first = std::make_shared<RecordingDelegate>();
         auto firstSession = makeSession(first);
         auto task = firstSession->downloadTaskWithRequest(requestFor(server.url("/resumable")));
         std::mutex m;
         std::condition_variable cv;
         BytesRef resume;
         bool answered = false;
         auto once = std::make_shared<std::atomic<bool>>(false);
         // Captures locals by reference. That holds because this function waits for the first
         // session's invalidation before it returns, after which no write event can come.
         first->onWrite = [&, task, once](std::int64_t total) {
           // The order of the two tests matters: exchange runs only once 20000 bytes are there, so
           // small early writes do not use up the flag. From then on it returns true and later
           // writes do nothing.
           if (total < 20000 || once->exchange(true)) return;
           task->cancelByProducingResumeData([&](BytesRef bytes) {
             std::lock_guard lock(m);
             resume = bytes;
             answered = true;
             cv.notify_all();
           });
         };
         task->resume();
         {
           std::unique_lock lock(m);
           // The answer arrives on another thread; the predicate also covers the case that it came
           // before the wait began.
           EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answered; }));
         }
         EXPECT_TRUE(first->waitForCompletions(1));
         // Cancelling for resume data still ends the task with an ordinary cancellation error.
         EXPECT_EQ(first->errorCode(), url_error::kCancelled);
         firstSession->finishTasksAndInvalidate();
         EXPECT_TRUE(first->waitForInvalidation());
         // Returning null lets the loop's check on the task fail, instead of dereferencing missing
         // resume data here.
         if (!resume) return nullptr;
         return s.downloadTaskWithResumeData(*resume);
       },
       {"resume 1", "write", "finished", "complete"}, big},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the fixture's delegate, so each case starts with an empty event list and TearDown
    // looks at the last one.
    delegate = std::make_shared<RecordingDelegate>();
    // Builds a new stream on every call, since a stream that has been read cannot supply the body
    // again.
    delegate->makeBodyStream = [&] { return InputStream::withBytes(Bytes(upload.begin(), upload.end())); };
    auto s = makeSession(delegate);
    auto task = c.make(*s);
    ASSERT_TRUE(task);
    // A new task is suspended and must send nothing before resume(), so setting up the delegate
    // beforehand is free of races.
    EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
    task->resume();
    ASSERT_TRUE(delegate->waitForCompletions(1)) << delegate->joined();
    s->finishTasksAndInvalidate();
    ASSERT_TRUE(delegate->waitForInvalidation());
    std::vector<std::string> expected = c.expected;
    // Added here for every case, because the invalidation after the task always closes the list.
    expected.push_back("invalid");
    EXPECT_EQ(delegate->events(), expected) << delegate->joined();
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    // A download ends up in a file that the delegate read; the other kinds collect their bytes in
    // memory.
    std::string got = task->kind() == URLSessionTaskKind::Download ? delegate->downloaded() : delegate->body();
    EXPECT_EQ(got.size(), c.body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 200000 characters; the
    // size check above gives the useful hint.
    EXPECT_TRUE(got == c.body);
    EXPECT_FALSE(delegate->violations());
  }
  // The resumed download asked only for the rest, with the validator.
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/resumable");
  ASSERT_TRUE(requests.back().header("Range"));
  // A range from 0 would mean that the bytes already received were thrown away.
  EXPECT_NE(*requests.back().header("Range"), "bytes=0-");
  EXPECT_EQ(requests.back().header("If-Range"), std::optional<std::string>("\"r1\""));
  // Streams were sent chunked (no length known), bytes and files with a length.
  int chunked = 0;
  for (const auto& r : requests) {
    // The flag adds 0 or 1. Three uploads go to /echo and only the streamed one may be chunked,
    // hence the 1 expected below.
    if (r.path == "/echo") chunked += r.chunked;
    EXPECT_FALSE(r.header("Expect")) << "no 100-continue delay";
  }
  EXPECT_EQ(chunked, 1);
}

// Covers three answers to a redirect in turn. The request counts build on each other, so a new
// request in an early part shifts the numbers in the later ones.
TEST_F(SessionTest, RedirectAnsweredWithANewRequestWithNoneAndTooMany) {
  server.route("/moved", Response::redirect(302, "/hello"));
  server.route("/other", Response::text(200, "other"));
  // Links /loop0 to /loop1 and so on up to /loop20. The chain is longer than the limit of 16 hops,
  // so the session has to stop before its end, which has no route.
  for (int i = 0; i < 20; ++i) server.route("/loop" + std::to_string(i), Response::redirect(307, "/loop" + std::to_string(i + 1)));
  open();

  // Answered with a request of the delegate's own: the layer follows it.
  delegate->onRedirect = [&](const std::shared_ptr<URLRequest>& proposed, URLSessionDelegate::RedirectHandler answer) {
    EXPECT_EQ(proposed->url()->absoluteString(), server.url("/hello")) << "absolute, resolved";
    // Works on a copy, so the proposed request itself stays as the session made it.
    auto mine = proposed->copy();
    mine->setURL(URL::parse(server.url("/other")));
    mine->setValue("yes", "X-Answered");
    answer(mine);
  };
  // The test keeps no pointer to the task, so the session has to keep a resumed task alive until
  // it completes.
  session->dataTaskWithRequest(requestFor(server.url("/moved")))->resume();
  ASSERT_TRUE(delegate->waitForCompletions(1));
  EXPECT_EQ(delegate->body(), "other");
  EXPECT_EQ(delegate->response()->url().absoluteString(), server.url("/other"));
  auto requests = server.requests();
  // Only /moved and /other were asked for; the proposed /hello was never requested.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/other");
  EXPECT_EQ(requests[1].header("X-Answered"), std::optional<std::string>("yes"));

  // Refused: the 3xx is the response, with its body.
  auto refusing = std::make_shared<RecordingDelegate>();
  refusing->onRedirect = [](const std::shared_ptr<URLRequest>&, URLSessionDelegate::RedirectHandler answer) {
    answer(nullptr);
  };
  auto s2 = makeSession(refusing);
  s2->dataTaskWithRequest(requestFor(server.url("/moved")))->resume();
  ASSERT_TRUE(refusing->waitForCompletions(1));
  EXPECT_EQ(refusing->events(), (std::vector<std::string>{"redirect 302", "response 302", "data", "complete"}));
  EXPECT_EQ(refusing->body(), "redirecting");
  // Two requests from the first part and one more here, so the refused redirect was not followed.
  EXPECT_EQ(server.requestCount(), 3u);

  // More than 16 hops.
  auto looping = std::make_shared<RecordingDelegate>();
  auto s3 = makeSession(looping);
  s3->dataTaskWithRequest(requestFor(server.url("/loop0")))->resume();
  ASSERT_TRUE(looping->waitForCompletions(1));
  EXPECT_EQ(looping->errorCode(), url_error::kHTTPTooManyRedirects);
  // Sixteen redirects lead from /loop0 to /loop16. The redirect answered there would be the
  // seventeenth, so that address is the one reported as failing.
  EXPECT_EQ(looping->error()->userInfoValue(Error::kFailingURLStringKey).string(), server.url("/loop16"));
  // Three requests came before, and /loop0 to /loop16 make seventeen.
  EXPECT_EQ(server.requestCount(), 3u + 17u);
  for (auto& [s, d] : {std::pair{s2, refusing}, std::pair{s3, looping}}) {
    s->finishTasksAndInvalidate();
    EXPECT_TRUE(d->waitForInvalidation());
  }
}

// Sends the same streamed PUT through a 307 and a 303. The first must repeat method and body, the
// second must turn into a GET without a body.
TEST_F(SessionTest, RedirectProposalsKeepOrDropTheBodyByStatus) {
  server.route("/307", Response::redirect(307, "/echo"));
  server.route("/303", Response::redirect(303, "/echo"));
  struct Case {
    const char* path;
    std::vector<std::string> events;
    const char* finalMethod;
    const char* body;
  };
  std::vector<Case> cases = {
      // A 307 resends the body: a streamed upload asks for its stream again.
      {"/307", {"bodyStream", "sent", "redirect 307", "bodyStream", "sent", "response 200", "data", "complete"}, "PUT",
       "streamed body"},
      {"/303", {"bodyStream", "sent", "redirect 303", "response 200", "complete"}, "GET", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto d = std::make_shared<RecordingDelegate>();
    // The 307 case calls this twice, and both times the stream must start from the beginning.
    d->makeBodyStream = [] { return InputStream::withBytes(toBytes("streamed body")); };
    auto s = makeSession(d);
    URLRequest request = requestFor(server.url(c.path));
    request.setHTTPMethod("PUT");
    s->uploadTaskWithStreamedRequest(request)->resume();
    ASSERT_TRUE(d->waitForCompletions(1));
    EXPECT_EQ(d->events(), c.events) << d->joined();
    EXPECT_EQ(d->body(), c.body);
    auto last = server.requests().back();
    EXPECT_EQ(last.method, c.finalMethod);
    // The server's view is checked as well as the echo, because an empty echo produces no "data"
    // event in the 303 case.
    EXPECT_EQ(last.body, c.body);
    s->finishTasksAndInvalidate();
    EXPECT_TRUE(d->waitForInvalidation());
  }
}

// Loses the connection in mid-body, takes the resume data from the error and finishes the download
// in a second session.
TEST_F(SessionTest, ADownloadCutOffMidwayCarriesResumeBytesThatContinueIt) {
  std::string big = pattern(100000);
  server.route("/cut", [&](const RecordedRequest& r) {
    if (auto range = r.header("Range")) {
      // A request with a range is the continuation and gets the remainder; "bytes=40000-" yields
      // 40000.
      std::size_t from = std::stoul(range->substr(6));
      Response rest = Response::text(206, big.substr(from)).header("ETag", "\"c1\"");
      return rest.header("Content-Range", "bytes " + std::to_string(from) + "-99999/100000");
    }
    Response cut = Response::text(200, big).header("ETag", "\"c1\"");
    // The head announces 100000 bytes and the connection ends after 40000, which the client can
    // only take for a lost connection.
    cut.dropAfterBytes = 40000;
    return cut;
  });
  open();
  session->downloadTaskWithRequest(requestFor(server.url("/cut")))->resume();
  ASSERT_TRUE(delegate->waitForCompletions(1));
  ASSERT_EQ(delegate->errorCode(), url_error::kNetworkConnectionLost);
  // Unlike a cancelled download, which hands its resume data to a callback, a failed one carries
  // it in the error's user info.
  BytesRef resume = delegate->error()->userInfoValue(kURLSessionDownloadTaskResumeData).bytes();
  ASSERT_TRUE(resume);
  // Bytes that do not decode give a null task, not one that fails later.
  EXPECT_FALSE(session->downloadTaskWithResumeData(toBytes("not resume data")));
  // A separate session and delegate show that the resume data is enough by itself, without the
  // session that wrote it.
  auto d = std::make_shared<RecordingDelegate>();
  auto s = makeSession(d);
  s->downloadTaskWithResumeData(*resume)->resume();
  ASSERT_TRUE(d->waitForCompletions(1));
  EXPECT_EQ(d->errorCode(), 0);
  // The complete body proves that the old part and the new part were joined without a gap or an
  // overlap.
  EXPECT_TRUE(d->downloaded() == big);
  EXPECT_EQ(d->events().front(), "resume 1");
  s->finishTasksAndInvalidate();
  EXPECT_TRUE(d->waitForInvalidation());
}

TEST_F(SessionTest, CookiesFromRedirectHopsAreSentOnTheNextHopAndForeignDomainsRejected) {
  server.route("/c1", Response::redirect(302, "/c2").setCookie("a=1; Path=/").setCookie("evil=1; Domain=example.com"));
  server.route("/c2", Response::redirect(303, "/c3").setCookie("b=2; Path=/; HttpOnly").setCookie("ip=1; Domain=0.0.1"));
  server.route("/c3", Response::text(200, "done"));
  // The test supplies the storage, so it can look at what was kept afterwards.
  auto storage = std::make_shared<HTTPCookieStorage>();
  open([&](URLSessionConfiguration& c) { c.setHTTPCookieStorage(storage); });
  session->dataTaskWithRequest(requestFor(server.url("/c1")))->resume();
  ASSERT_TRUE(delegate->waitForCompletions(1));
  EXPECT_EQ(delegate->body(), "done");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].header("Cookie"));
  EXPECT_EQ(requests[1].header("Cookie"), std::optional<std::string>("a=1"));
  // The cookie from the first hop is still sent on the third, together with the one set by the
  // second.
  EXPECT_EQ(requests[2].header("Cookie"), std::optional<std::string>("a=1; b=2"));
  std::vector<std::string> names;
  for (const auto& c : storage->cookies()) names.push_back(c->name() + "@" + c->domain());
  EXPECT_EQ(names, (std::vector<std::string>{"a@127.0.0.1", "b@127.0.0.1"}));
}

TEST_F(SessionTest, CancelWhileTheResponseAnswerIsPendingAndLateOrDoubleAnswers) {
  open();
  // Guards the stored handler, which is written on the delegate queue and called from the test's
  // thread.
  std::mutex m;
  URLSessionDelegate::ResponseHandler pending;
  delegate->onResponse = [&](const std::shared_ptr<URLResponse>&, URLSessionDelegate::ResponseHandler answer) {
    std::lock_guard lock(m);
    pending = std::move(answer);
  };
  auto task = session->dataTaskWithRequest(requestFor(server.url("/file")));
  task->resume();
  ASSERT_TRUE(delegate->waitForEvent("response"));
  task->cancel();
  // This wait also ensures that the handler has been stored. "response" is recorded before the
  // script runs, but the completion event can come only after that callback has returned.
  ASSERT_TRUE(delegate->waitForCompletions(1));
  EXPECT_EQ(delegate->errorCode(), url_error::kCancelled);
  EXPECT_EQ(delegate->events(), (std::vector<std::string>{"response 200", "complete -999"}));
  {
    // Must exist before the two answers, so that it catches the message written by the second.
    platform::log::Recorder log;
    std::lock_guard lock(m);
    pending(URLSessionResponseDisposition::Allow);  // late: ignored
    pending(URLSessionResponseDisposition::Allow);  // twice: logged
    EXPECT_TRUE(log.contains("answered more than once"));
  }
  task->cancel();  // after completion: nothing
  // A short wait that is expected to run out; it gives a stray event time to arrive before the
  // completions are counted again.
  EXPECT_TRUE(delegate->waitForInvalidation(0.2) == false);
  EXPECT_EQ(delegate->completions(), 1);
}

// Refuses one short and one long response in the same session, and expects a cancellation error
// with no "data" event between.
TEST_F(SessionTest, AResponseAnsweredWithCancelDeliversNoneOfItsBody) {
  open();
  delegate->onResponse = [](const std::shared_ptr<URLResponse>&, URLSessionDelegate::ResponseHandler answer) {
    answer(URLSessionResponseDisposition::Cancel);
  };
  // A short body arrives with the head and is held while the answer is pending; a long one keeps coming.
  std::vector<std::string> expected;
  // The delegate is shared by both requests, so its completion count and event list keep growing
  // and the expected values grow with them.
  int completed = 0;
  for (const char* path : {"/hello", "/file"}) {
    session->dataTaskWithRequest(requestFor(server.url(path)))->resume();
    ASSERT_TRUE(delegate->waitForCompletions(++completed)) << path;
    EXPECT_EQ(delegate->errorCode(), url_error::kCancelled) << path;
    expected.insert(expected.end(), {"response 200", "complete -999"});
    EXPECT_EQ(delegate->events(), expected) << path;
  }
  EXPECT_EQ(delegate->body().size(), 0u) << "bytes of refused responses delivered";
}

// Follows the order of an orderly shutdown: running tasks finish, the invalidation event comes
// last, and then the session lets go of its delegate.
TEST_F(SessionTest, FinishTasksAndInvalidateLetsRunningTasksCompleteThenInvalidatesOnceAndReleasesTheDelegate) {
  server.route("/slow", [](const RecordedRequest&) {
    Response r = Response::text(200, "slow");
    // The delay keeps the three tasks running while the invalidation is requested.
    r.delaySeconds = 0.1;
    return r;
  });
  std::weak_ptr<RecordingDelegate> weak = delegate;
  open();
  std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(session->dataTaskWithRequest(requestFor(server.url("/slow"))));
    tasks.back()->resume();
  }
  // A task that was created but not resumed must not hold up the invalidation; only the three
  // resumed ones count as completions.
  auto neverResumed = session->dataTaskWithURL(*URL::parse(server.url("/slow")));
  session->finishTasksAndInvalidate();
  session->finishTasksAndInvalidate();
  // From here on the session hands out a null task instead of one that could never run.
  EXPECT_FALSE(session->dataTaskWithURL(*URL::parse(server.url("/hello")))) << "no new tasks";
  ASSERT_TRUE(delegate->waitForInvalidation());
  auto events = delegate->events();
  EXPECT_EQ(events.back(), "invalid");
  EXPECT_EQ(delegate->completions(), 3);
  EXPECT_EQ(std::count(events.begin(), events.end(), "invalid"), 1);
  for (auto& t : tasks) EXPECT_EQ(t->state(), URLSessionTaskState::Completed);
  // Kept separately, because the queue is needed after the delegate that holds it has been given
  // up.
  const auto delegateQueue = delegate->queue;
  // Gives up the test's own reference, so the weak pointer shows whether anything else still holds
  // the delegate.
  delegate.reset();
  // The session drops its delegate inside the invalidation event, once the
  // delegate has heard it.
  delegateQueue->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(session->delegate());
  neverResumed->resume();  // after invalidation: no event, no crash
  EXPECT_EQ(neverResumed->state(), URLSessionTaskState::Completed);
  // With no session left, TearDown skips the shutdown but still asks the delegate for violations,
  // so there has to be a delegate.
  session.reset();
  delegate = std::make_shared<RecordingDelegate>();  // for TearDown
}

// Runs two sessions with the same timeout side by side: one waits for an answer that does not come
// and must fail, the other keeps moving and must not.
TEST_F(SessionTest, IdleTimeoutOnAStalledServerWhileASlowSteadyUploadCompletes) {
  Response stalled = Response::text(200, "never");
  // The server holds this answer back until the key is released.
  stalled.holdKey = "stall";
  server.route("/stalled", stalled);
  // 16 MB read 32 KB every 10 ms: the pauses alone (5 s) outlast the
  // timeout, yet the upload is never idle for more than a small part of it,
  // however busy the machine.
  server.route("/slowread", [](const RecordedRequest& r) { return Response::text(200, std::to_string(r.body.size())); },
               {32 * 1024, 0.01});
  const double timeout = 4;
  auto uploads = std::make_shared<RecordingDelegate>();
  // A session of its own keeps the upload's events and errors apart from those of the stalled
  // request.
  auto uploadSession = makeSession(uploads, [&](URLSessionConfiguration& c) { c.setTimeoutIntervalForRequest(timeout); });
  open([&](URLSessionConfiguration& c) { c.setTimeoutIntervalForRequest(timeout); });

  auto start = std::chrono::steady_clock::now();
  URLRequest big = requestFor(server.url("/slowread"));
  big.setHTTPMethod("PUT");
  const std::size_t size = 16u << 20;
  uploadSession->uploadTaskWithRequest(big, std::make_shared<const Bytes>(size, 'u'))->resume();
  session->dataTaskWithRequest(requestFor(server.url("/stalled")))->resume();

  ASSERT_TRUE(delegate->waitForCompletions(1, 60));
  EXPECT_EQ(delegate->errorCode(), url_error::kTimedOut);
  // The longer limit allows for the upload's deliberate pauses, on top of a slow machine.
  ASSERT_TRUE(uploads->waitForCompletions(1, 120));
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The description is evaluated only when the check fails, so a null error is not dereferenced on
  // success.
  EXPECT_EQ(uploads->error(), nullptr) << uploads->error()->description();
  EXPECT_EQ(uploads->body(), std::to_string(size));
  EXPECT_GT(elapsed, timeout) << "the upload outlasted the timeout";
  EXPECT_EQ(uploads->totalSent(), static_cast<std::int64_t>(size));
  uploadSession->finishTasksAndInvalidate();
  EXPECT_TRUE(uploads->waitForInvalidation());
  // Frees the held answer, so the server has no response waiting when the fixture is destroyed.
  server.release("stall");
}

// The end of a process stops and joins every session's I/O thread: an idle
// one, one with a transfer under way, and one whose invalidation event still
// waits in the main queue. Nothing is sent or delivered afterwards.
TEST_F(SessionTest, AtTheEndEverySessionIsStoppedAndJoinedWhateverItsState) {
  Response stalled = Response::text(200, "never");
  stalled.holdKey = "stall";
  server.route("/stalled", stalled);
  // Created directly and not through open(), so the fixture has no session and TearDown does not
  // wait for an invalidation event.
  auto idle = makeSession(delegate);
  auto busyDelegate = std::make_shared<RecordingDelegate>();
  auto busy = makeSession(busyDelegate);
  busy->dataTaskWithRequest(requestFor(server.url("/stalled")))->resume();
  // Without this wait the stop could come before the request has reached the server, and no
  // transfer would be under way.
  ASSERT_TRUE(server.waitUntilHeld("stall", 60));
  auto pendingDelegate = std::make_shared<RecordingDelegate>();
  auto pending = URLSession::sessionWithConfiguration(*URLSessionConfiguration::ephemeralSessionConfiguration(),
                                                      pendingDelegate, OperationQueue::main());
  pending->finishTasksAndInvalidate();

  URLSession::stopAndJoinAllSessions();
  server.release("stall");
  idle->dataTaskWithRequest(requestFor(server.url("/hello")))->resume();
  // The stalled request was the first, so a second one could only come from the idle session
  // resumed after the stop.
  EXPECT_FALSE(server.waitForRequests(2, 0.2)) << "a stopped session sends nothing";
  // The released answer must not turn into a completion, as the session's thread has already
  // ended.
  EXPECT_EQ(busyDelegate->completions(), 0);
}

TEST_F(SessionTest, WaitingForAConnectionSlotIsNotIdle) {
  // Each answer trickles for longer than the timeout (the pauses alone),
  // never idle for more than a small part of it; the second task waits for
  // the one connection all that time.
  Response steady = Response::text(200, pattern(48));
  // 48 bytes in pieces of 3 make 16 pieces; the 15 pauses of 0.12 s between them add up to 1.8 s,
  // more than the timeout of 1.5 s, while a single pause is far below it.
  steady.trickleBytes = 3;
  steady.trickleIntervalSeconds = 0.12;
  server.route("/steady", steady);
  open([](URLSessionConfiguration& c) {
    c.setTimeoutIntervalForRequest(1.5);
    c.setHTTPMaximumConnectionsPerHost(1);
  });
  for (int i = 0; i < 2; ++i) session->dataTaskWithRequest(requestFor(server.url("/steady")))->resume();
  ASSERT_TRUE(delegate->waitForCompletions(2, 60));
  auto events = delegate->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "complete"), 2) << delegate->joined();
  // The second body follows the first whole, because with one connection the two cannot mix.
  EXPECT_EQ(delegate->body(), pattern(48) + pattern(48));
  // The second task took over the first one's connection instead of opening another.
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(SessionTest, ATaskCancelledWhileWaitingForAConnectionEndsAtOnceAndTheOthersStillRun) {
  Response held = Response::text(200, "held");
  held.holdKey = "first";
  server.route("/held", held);
  open([](URLSessionConfiguration& c) { c.setHTTPMaximumConnectionsPerHost(1); });
  session->dataTaskWithRequest(requestFor(server.url("/held")))->resume();
  // Makes sure the only connection is taken before the other two tasks are started, so both have
  // to wait.
  ASSERT_TRUE(server.waitUntilHeld("first", 60));
  auto cancelled = session->dataTaskWithRequest(requestFor(server.url("/hello")));
  auto waiting = session->dataTaskWithRequest(requestFor(server.url("/hello")));
  cancelled->resume();
  waiting->resume();
  cancelled->cancel();
  // Its completion comes while the one connection is still taken.
  ASSERT_TRUE(delegate->waitForCompletions(1));
  EXPECT_EQ(delegate->events().back(), "complete -999") << delegate->joined();
  server.release("first");
  // Three in all: the cancelled task, the held one and the one that was waiting.
  ASSERT_TRUE(delegate->waitForCompletions(3, 60));
  auto events = delegate->events();
  // Compares whole strings, so "complete -999" is not counted here.
  EXPECT_EQ(std::count(events.begin(), events.end(), "complete"), 2) << delegate->joined();
  EXPECT_EQ(std::count(events.begin(), events.end(), "complete -999"), 1) << delegate->joined();
  EXPECT_EQ(waiting->state(), URLSessionTaskState::Completed);
  EXPECT_FALSE(waiting->error());
  // The two are /held and the /hello of the task that was still waiting.
  EXPECT_EQ(server.requestCount(), 2u) << "the cancelled task sent nothing";
}

// Collects failures of the connection and ways of encoding a body in one table. A code of 0 means
// the body must match; otherwise the error and its URL are checked.
TEST_F(SessionTest, TransportFailuresAndBodyEncodings) {
  Response drop = Response::text(200, pattern(10000));
  // Only 200 of the 10000 announced bytes are sent before the connection ends.
  drop.dropAfterBytes = 200;
  server.route("/drop", drop);
  Response gz = Response::text(200, pattern(30000));
  // The expected body is the plain text, so the session must unpack it before delivery.
  gz.gzip = true;
  server.route("/gzip", gz);
  Response chunks = Response::text(200, pattern(30000));
  chunks.chunked = true;
  server.route("/chunked", chunks);
  open();
  struct Case {
    std::string url;
    std::int64_t code;
    std::string body;
  };
  std::vector<Case> cases = {
      {server.url("/drop"), url_error::kNetworkConnectionLost, ""},
      {server.url("/gzip"), 0, pattern(30000)},
      {server.url("/chunked"), 0, pattern(30000)},
      // A privileged port, so no loopback server of a test running beside
      // this one can be listening there (a port just closed could be).
      {"http://127.0.0.1:9/", url_error::kCannotConnectToHost, ""},
      {"ftp://127.0.0.1/file", url_error::kUnsupportedURL, ""},
  };
  int done = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A delegate and session per case, so a failure in one leaves nothing behind for the next.
    auto d = std::make_shared<RecordingDelegate>();
    auto s = makeSession(d);
    s->dataTaskWithRequest(requestFor(c.url))->resume();
    ASSERT_TRUE(d->waitForCompletions(1));
    EXPECT_EQ(d->errorCode(), c.code);
    if (c.code) {
      ASSERT_NE(d->error(), nullptr);
      EXPECT_EQ(d->error()->domain(), url_error::kDomain);
      // The failing URL must be the one that was asked for, even when no connection was made.
      EXPECT_EQ(d->error()->userInfoValue(Error::kFailingURLStringKey).string(), c.url);
    } else {
      EXPECT_TRUE(d->body() == c.body);
    }
    s->finishTasksAndInvalidate();
    EXPECT_TRUE(d->waitForInvalidation());
    ++done;
  }
  EXPECT_EQ(done, 5);
}

// Checks that a task with its own completion handler bypasses the delegate, and that a background
// session keeps its identifier and starts with no tasks.
TEST_F(SessionTest, CompletionHandlerTasksAndBackgroundSessions) {
  auto config = URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("com.example.bg");
  auto queue = OperationQueue::create("bg");
  auto bg = URLSession::sessionWithConfiguration(*config, delegate, queue);
  EXPECT_EQ(bg->configuration()->identifier(), std::optional<std::string>("com.example.bg"));
  std::mutex m;
  std::condition_variable cv;
  // Starts at -1 because 0 is the expected answer; the wait below can thus tell "none" from "not
  // answered yet".
  int lists = -1;
  std::string body;
  bg->getTasksWithCompletionHandler([&](auto data, auto upload, auto download) {
    std::lock_guard lock(m);
    lists = static_cast<int>(data.size() + upload.size() + download.size());
    cv.notify_all();
  });
  auto task = bg->dataTaskWithRequest(requestFor(server.url("/hello")), [&](BytesRef data, auto response, ErrorRef error) {
    std::lock_guard lock(m);
    // On failure the text becomes "error", so the wait for a non-empty body ends at once instead
    // of running into the time limit.
    body = data && !error ? std::string(data->begin(), data->end()) : "error";
    EXPECT_EQ(std::static_pointer_cast<HTTPURLResponse>(response)->statusCode(), 200);
    cv.notify_all();
  });
  task->resume();
  std::unique_lock lock(m);
  // The two callbacks may come in either order, so the condition asks for both results.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return lists >= 0 && !body.empty(); }));
  EXPECT_EQ(lists, 0) << "a reopened background session has no tasks";
  EXPECT_EQ(body, "hello world");
  // Released before the shutdown, because a callback still running needs this mutex and the wait
  // below would otherwise block it.
  lock.unlock();
  bg->finishTasksAndInvalidate();
  EXPECT_TRUE(delegate->waitForInvalidation());
  EXPECT_EQ(delegate->events(), std::vector<std::string>{"invalid"}) << "the handler replaces the task's events";
  delegate = std::make_shared<RecordingDelegate>();
}

// Creates tasks from four threads at once on one session, without a lock of the test's own, so the
// session has to cope with that itself.
TEST_F(SessionTest, ManyTasksFromSeveralThreadsEachCompleteOnce) {
  open([](URLSessionConfiguration& c) { c.setHTTPMaximumConnectionsPerHost(4); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) session->dataTaskWithRequest(requestFor(server.url("/hello")))->resume();
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with 15 tasks each make 60 completions, awaited for up to 60 seconds.
  ASSERT_TRUE(delegate->waitForCompletions(60, 60));
  // 60 bodies of 11 bytes are 660. The size shows that none was lost or delivered twice.
  EXPECT_EQ(delegate->body().size(), 60 * std::string("hello world").size());
  EXPECT_LE(server.connectionCount(), 4);
}

// A delegate that keeps the default answer to the response (the layer then
// allows later responses itself): it sees the bodies and completions only.
class BodyOnlyDelegate : public URLSessionDelegate {
 public:
  void didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionDataTask>& task,
                      const BytesRef& data) override {
    std::lock_guard lock(mutex);
    // Data is out of order if its task has no response yet or has already completed.
    if (!task->response() || completed.count(task->taskIdentifier())) outOfOrder = true;
    // Kept per task, since several transfers run side by side and their pieces arrive interleaved.
    bodies[task->taskIdentifier()].append(data->begin(), data->end());
  }
  void didCompleteWithError(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>& task,
                            const ErrorRef& error) override {
    // Counts a failure for an error and also for a second completion of the same task, when the
    // insertion finds the identifier already there. With an error the insertion is skipped, so the
    // set holds successes only.
    note([&] { failures += error || !completed.insert(task->taskIdentifier()).second ? 1 : 0; });
  }
  void didBecomeInvalidWithError(const std::shared_ptr<URLSession>&, const ErrorRef&) override {
    note([&] { invalid = true; });
  }
  // Applies a change under the lock and wakes the test.
  template <class Change>
  void note(Change change) {
    std::lock_guard lock(mutex);
    // The change must not call note() again or take the mutex itself, as it runs with the lock
    // held.
    change();
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint64_t, std::string> bodies;
  std::set<std::uint64_t> completed;
  int failures = 0;
  bool outOfOrder = false, invalid = false;
};

TEST_F(SessionTest, ADelegateKeepingTheDefaultResponseAnswerGetsEveryBodyWholeAndInOrder) {
  // Bodies beyond what is held back while a response answer is pending.
  const std::string big = pattern(300 * 1024);
  server.route("/big", Response::text(200, big));
  auto bodyOnly = std::make_shared<BodyOnlyDelegate>();
  auto configuration = URLSessionConfiguration::ephemeralSessionConfiguration();
  // Twelve tasks share three connections, so some run side by side while others wait their turn.
  configuration->setHTTPMaximumConnectionsPerHost(3);
  auto queue = OperationQueue::create("body-only delegate queue");
  auto bodySession = URLSession::sessionWithConfiguration(*configuration, bodyOnly, queue);
  constexpr int kTasks = 12;
  for (int i = 0; i < kTasks; ++i) bodySession->dataTaskWithRequest(requestFor(server.url("/big")))->resume();
  // Can be called right after the start: running and waiting tasks still finish first, so the
  // invalidation tells the test that all twelve are done.
  bodySession->finishTasksAndInvalidate();
  // Stays locked until the end of the test, which covers the direct reads of the delegate's fields
  // below.
  std::unique_lock lock(bodyOnly->mutex);
  ASSERT_TRUE(bodyOnly->changed.wait_for(lock, std::chrono::seconds(30), [&] { return bodyOnly->invalid; }));
  EXPECT_EQ(bodyOnly->completed.size(), static_cast<std::size_t>(kTasks));
  EXPECT_EQ(bodyOnly->failures, 0);
  EXPECT_FALSE(bodyOnly->outOfOrder) << "data came before the response or after the completion";
  ASSERT_EQ(bodyOnly->bodies.size(), static_cast<std::size_t>(kTasks));
  // Each body is compared as a whole, so a piece that went to the wrong task or came in the wrong
  // order shows up, and the message names the task and not 300 KB of text.
  for (const auto& [id, body] : bodyOnly->bodies) EXPECT_TRUE(body == big) << "task " << id;
}

}  // namespace
}  // namespace url_session_test
