// The storage POST form, byte for byte, and what happens when the file
// cannot be read.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/dispatch/RunLoop.h"
#include "plugin/KARErrors.h"
#include "plugin/KARStoragePOST.h"
#include "plugin/KARTransferGroup.h"
#include "session_fetcher/PKFSessionFetcherService.h"

namespace {

// The tests build multipart forms from small files in a fresh directory, read the resulting
// streams back and compare them with bytes put together by hand. Those that post go through a
// fetcher service whose test block stands in for the network, so they can see whether a request
// was made, hold its answer back or reply at once. Form and POST are tied together by the length:
// it is fixed when the form is made, sent as Content-Length, and must match what the stream
// delivers.
class StoragePOSTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "storage-post-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer. A failure here keeps the test body from running.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  platform::URL file(const std::string& name, const std::string& bytes) {
    // Binary mode keeps CR, LF and zero bytes as given. Writing a name again replaces the earlier
    // content.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return platform::URL::fileURL((dir / name).string());
  }
  static std::string text(const platform::BytesRef& bytes) { return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>"; }

  std::filesystem::path dir;
};

// One plain field as it should stand in the body. Name and value go in unchanged, so callers pass
// them already decoded.
std::string part(const std::string& boundary, const std::string& name, const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The whole stream, read in small odd pieces so reads cross the parts'
// edges; none when it fails.
std::optional<std::string> readAll(const std::shared_ptr<platform::InputStream>& stream) {
  stream->open();
  std::string out;
  // Seven bytes is shorter than any boundary line in these tests, so one read can end in the
  // middle of a boundary, a header or the file's bytes.
  std::uint8_t buffer[7];
  while (true) {
    const auto n = stream->read(buffer, sizeof buffer);
    // A negative count is a failure and zero is the end. Bytes read before a failure are dropped,
    // so a caller can't take a partial body for a whole one.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  stream->close();
  return out;
}

TEST_F(StoragePOSTTest, BodyFollowsTheStorageURLsQueryThenTheFixedFieldsThenTheFile) {
  // The lengths are given because the second literal starts with a zero byte, which would
  // otherwise end it at once. Its "\r\n--x" looks like the start of a boundary line and must pass
  // through as plain file content.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\r\n--x", 6);
  const std::string b = "CobrinStageBoundary-TEST";
  struct Case {
    const char* storageURL;
    std::string leading;
  };
  // Query items are decoded and keep their order: a%2Fb becomes a/b, "flag" without "=" becomes an
  // empty field, and %E2%9C%93 becomes its three UTF-8 bytes. Without a query the body starts with
  // the fixed fields.
  for (const Case& c : {Case{"https://storage.test/up?fileKey=a%2Fb&policy=p", part(b, "key", "a/b") + part(b, "policy", "p")},
                        Case{"https://storage.test/up", ""},
                        Case{"https://storage.test/up?flag&x=%E2%9C%93", part(b, "flag", "") + part(b, "x", "\xE2\x9C\x93")}}) {
    auto form = KARMultipartPOSTForm(file("Artboard 1.png", png), "image/png", *platform::URL::parse(c.storageURL), b);
    ASSERT_TRUE(form) << form.error()->description();
    const std::string expected = c.leading + part(b, "content-type", "image/png") +
                                 part(b, "success_action_status", "201") + "--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Artboard 1.png\"\r\n"
                                 "Content-Type: image/png\r\n\r\n" +
                                 png + "\r\n--" + b + "--\r\n";
    // The length is known before any stream is opened, and counts the part headers and closing
    // boundary as well as the file.
    EXPECT_EQ(form->length(), expected.size()) << c.storageURL;
    // Every try of the POST reads a fresh stream of the same bytes.
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(readAll(form->bodyStream()), expected) << c.storageURL;
  }
}

// The form took its length from a file of 10 bytes. Once the file is cut to 3 bytes or removed,
// the stream must report a failure, because a normal end would leave a body shorter than the
// length already declared.
TEST_F(StoragePOSTTest, AFileThatChangedAfterItsFormFailsTheStreamInsteadOfSendingAnotherLength) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
  };
  const Case cases[] = {
      {"shorter", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 3); }},
      {"gone", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
  };
  for (const Case& c : cases) {
    // The file is written anew for each row, so one row's change doesn't carry over to the next.
    auto form = KARMultipartPOSTForm(file("f.png", "0123456789"), "image/png",
                                     *platform::URL::parse("https://storage.test/up?fileKey=k"), "B");
    ASSERT_TRUE(form) << c.what;
    c.change(dir / "f.png");
    EXPECT_EQ(readAll(form->bodyStream()), std::nullopt) << c.what;
  }
  // A file missing from the start is caught earlier: the form itself fails and there is no stream
  // to read.
  EXPECT_FALSE(KARMultipartPOSTForm(platform::URL::fileURL((dir / "missing.png").string()), "image/png",
                                    *platform::URL::parse("https://storage.test/up"), "B"));
}

TEST_F(StoragePOSTTest, RequestAndBoundary) {
  const std::string boundary = KARMultipartBoundaryString();
  // The prefix has 20 characters and the generated tail 36, made up of hyphens, digits and the
  // capitals A to F. The fixed total matters to the length test at the end, which compares bodies
  // with different boundaries.
  ASSERT_EQ(boundary.size(), 20u + 36u);
  EXPECT_EQ(boundary.rfind("CobrinStageBoundary-", 0), 0u);
  for (char ch : boundary.substr(20)) EXPECT_TRUE(ch == '-' || std::isdigit(ch) || (ch >= 'A' && ch <= 'F')) << boundary;
  // Two calls in a row must give different boundaries.
  EXPECT_NE(KARMultipartBoundaryString(), boundary);

  auto request = KARMultipartPOSTRequest(*platform::URL::parse("https://storage.test:8443/up/load?fileKey=k&s=1"), boundary);
  EXPECT_EQ(request->httpMethod(), "POST");
  // The query is gone from the address because its items travel as form fields; the port and path
  // stay.
  EXPECT_EQ(request->url()->absoluteString(), "https://storage.test:8443/up/load");
  EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=" + boundary);
}

TEST_F(StoragePOSTTest, AnUnreadableFileSendsNothingAndFailsAtOnce) {
  auto service = PKFSessionFetcherService::create();
  bool fetched = false;
  // Any request the service tries to send would land in this block, so the flag tells whether one
  // was made.
  service->setTestBlock([&](const std::shared_ptr<PKFSessionFetcher>&, PKFSessionFetcherTestResponse) { fetched = true; });
  bool called = false;
  KARPOSTFileToURL(platform::URL::fileURL((dir / "missing.png").string()), "image/png",
                   *platform::URL::parse("https://storage.test/up?fileKey=k"), service, nullptr, nullptr,
                   [&](std::optional<std::string> response, platform::ErrorRef error) {
                     called = true;
                     EXPECT_FALSE(response);
                     EXPECT_TRUE(error);
                   });
  // Checked before the run loop turns, so the completion must have been called from within
  // KARPOSTFileToURL itself.
  EXPECT_TRUE(called);
  // A request started late would need the loop to run, so it gets a moment to show up before the
  // flag is checked.
  platform::RunLoop::main().runFor(0.02);
  EXPECT_FALSE(fetched);
}

// A stop of the POST's transfer group ends it with one answer, the cancel
// error, and a POST of a group stopped before it starts sends nothing.
TEST_F(StoragePOSTTest, AStoppedTransferAnswersOnceAsStoppedAndALaterOneSendsNothing) {
  auto service = PKFSessionFetcherService::create();
  // Keeping the responders without calling them leaves the POST in flight until the test decides
  // to answer.
  std::vector<PKFSessionFetcherTestResponse> pending;
  service->setTestBlock(
      [&](const std::shared_ptr<PKFSessionFetcher>&, PKFSessionFetcherTestResponse respond) { pending.push_back(respond); });
  auto transfers = KARTransferGroup::create();
  std::vector<platform::ErrorRef> answers;
  auto post = [&] {
    KARPOSTFileToURL(file("a.png", "png"), "image/png", *platform::URL::parse("https://storage.test/up?fileKey=k"),
                     service, transfers, nullptr, [&](std::optional<std::string>, platform::ErrorRef error) {
                       answers.push_back(error);
                     });
  };
  post();
  // The stop has to meet a request under way, so the loop runs until the block has been reached.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !pending.empty(); }, 10));
  transfers->stopAll();
  // No loop turn comes between the stop and this check: stopAll delivers the cancel error before
  // it returns.
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(answers[0]->domain(), platform::url_error::kDomain);
  EXPECT_EQ(answers[0]->code(), platform::url_error::kCancelled);
  // The storage's late answer reaches no one.
  auto response = platform::HTTPURLResponse::create(*platform::URL::parse("https://storage.test/up"), 201, "HTTP/1.1", {});
  // A successful 201 after the stop must not reach the completion, which would then have been
  // called twice.
  pending[0](response, std::make_shared<platform::Bytes>(), nullptr);
  platform::RunLoop::main().runFor(0.05);
  EXPECT_EQ(answers.size(), 1u);

  // The group stays stopped, so this POST is answered with the cancel error during the call, and
  // the responder count below stays at one.
  post();
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[1]);
  EXPECT_EQ(answers[1]->code(), platform::url_error::kCancelled);
  platform::RunLoop::main().runFor(0.05);
  EXPECT_EQ(pending.size(), 1u);
}

}  // namespace

namespace {

// Names are decoded from the query first, then quote, CR and LF are written back as %22, %0D and
// %0A. So x%22%3B%20filename... turns into x"; filename=... and ends up as x%22;
// filename=%22evil.exe, still inside one quoted name. Semicolons, spaces and "=" stay as they are,
// since they can't close the quotes.
TEST_F(StoragePOSTTest, ServerGivenNamesAndTheFileNameCannotAddPartsOrHeaders) {
  // Names as the server could send them: a quote that would open a filename
  // parameter, and CR LF that would start a header line.
  auto form = KARMultipartPOSTForm(file("a\"b.png", "png"), "image/png",
                                   *platform::URL::parse("https://storage.test/up?x%22%3B%20filename%3D%22evil.exe=v&"
                                                         "a%0D%0AX-Injected%3A%201=w"),
                                   "CobrinStageBoundary-TEST");
  ASSERT_TRUE(form);
  const std::string text = readAll(form->bodyStream()).value_or("<unreadable>");
  EXPECT_NE(text.find("name=\"x%22; filename=%22evil.exe\"\r\n\r\nv\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"a%0D%0AX-Injected: 1\"\r\n\r\nw\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"file\"; filename=\"a%22b.png\"\r\n"), std::string::npos) << text;
  // The text does occur inside the escaped name, but there a quote follows it. Only a header line
  // of its own would end in CR LF.
  EXPECT_EQ(text.find("X-Injected: 1\r\n"), std::string::npos);
  EXPECT_EQ(KARMultipartEscapedName("q\"\r\nend"), "q%22%0D%0Aend");
}

// The POST declares the body's length and answers on the queue it is given,
// never on the window's thread.
TEST_F(StoragePOSTTest, ThePOSTDeclaresItsLengthAndAnswersOnTheGivenQueue) {
  auto service = PKFSessionFetcherService::create();
  std::optional<std::string> declared;
  service->setTestBlock([&](const std::shared_ptr<PKFSessionFetcher>& fetcher, PKFSessionFetcherTestResponse respond) {
    // The header is read from the request as the service is about to send it, then the block
    // answers 201 at once with neither body nor error.
    declared = fetcher->request()->valueForHTTPHeaderField("Content-Length");
    respond(platform::HTTPURLResponse::create(*platform::URL::parse("https://storage.test/up"), 201), nullptr, nullptr);
  });
  const auto fileURL = file("a.png", std::string(1000, 'p'));
  const auto storageURL = *platform::URL::parse("https://storage.test/up?fileKey=k");
  auto queue = platform::DispatchQueue::createSerial("storage-post-test");
  // The completion writes both flags on the queue while the main thread polls, hence the atomics.
  std::atomic<bool> answered{false};
  std::atomic<bool> onQueue{false};
  KARPOSTFileToURL(fileURL, "image/png", storageURL, service, nullptr, queue,
                   [&](std::optional<std::string>, platform::ErrorRef error) {
                     EXPECT_FALSE(error);
                     // This is stored before "answered", so the main thread, which waits for
                     // "answered", then reads the final value.
                     onQueue = queue->isCurrent() && !platform::DispatchQueue::isMainThread();
                     answered = true;
                   });
  // Waiting also keeps the locals alive that the completion holds by reference.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return answered.load(); }, 10));
  EXPECT_TRUE(onQueue);
  // This form's boundary differs from the one the POST made, but both have 56 characters and the
  // file is unchanged, so the lengths must agree.
  auto form = KARMultipartPOSTForm(fileURL, "image/png", storageURL, KARMultipartBoundaryString());
  ASSERT_TRUE(form);
  EXPECT_EQ(declared, std::to_string(form->length()));
}

}  // namespace
