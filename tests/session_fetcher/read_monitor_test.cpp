// The read monitor reports exactly the bytes read, on the thread it was made
// on, and forwards every other operation to the wrapped stream.

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "session_fetcher/PKFDataFromInputStream.h"
#include "session_fetcher/PKFReadMonitorInputStream.h"

namespace {

// Keeps the bytes, the length and the thread of each report, so content, chunking and delivery can
// be checked separately.
struct Recorder : PKFReadMonitorInputStreamDelegate {
  std::string bytes;
  std::vector<std::int64_t> counts;
  std::vector<bool> onMain;
  void inputStreamReadIntoBuffer(const std::shared_ptr<PKFReadMonitorInputStream>&, const std::uint8_t* buffer,
                                 std::int64_t length) override {
    // The bytes are copied during the call, because the pointer belongs to the caller.
    bytes.append(buffer, buffer + length);
    counts.push_back(length);
    onMain.push_back(platform::DispatchQueue::isMainThread());
  }
};

// 1000 letters read in sevens make 142 full chunks and a last one of 6, so a short final read is
// covered as well.
std::string content() {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// Gives a fresh stream on each call, since reading uses one up.
std::shared_ptr<platform::InputStream> contentStream() {
  const std::string text = content();
  return platform::InputStream::withBytes(platform::Bytes(text.begin(), text.end()));
}

// Reads everything in chunks of 7 and answers what was read and the counts.
std::pair<std::string, std::vector<std::int64_t>> drain(platform::InputStream& stream) {
  std::string read;
  std::vector<std::int64_t> counts;
  std::uint8_t buffer[7];
  // The read that returns 0 or an error ends the loop without being counted.
  for (std::int64_t n; (n = stream.read(buffer, sizeof buffer)) > 0;) {
    read.append(buffer, buffer + n);
    counts.push_back(n);
  }
  return {read, counts};
}

TEST(ReadMonitorInputStream, ReportsEqualTheBytesRead) {
  auto monitor = PKFReadMonitorInputStream::inputStreamWithStream(contentStream());
  auto recorder = std::make_shared<Recorder>();
  monitor->setReadDelegate(recorder);
  EXPECT_EQ(monitor->status(), platform::InputStream::Status::NotOpen);
  monitor->open();
  EXPECT_EQ(monitor->status(), platform::InputStream::Status::Open);
  EXPECT_TRUE(monitor->hasBytesAvailable());
  auto [read, counts] = drain(*monitor);
  // The bytes are compared twice, as the reader got them and as the delegate saw them.
  EXPECT_EQ(read, content());
  EXPECT_EQ(recorder->bytes, content());
  EXPECT_EQ(recorder->counts, counts);  // the end-of-stream read made no report
  EXPECT_EQ(monitor->status(), platform::InputStream::Status::AtEnd);
  EXPECT_TRUE(monitor->setProperty(platform::Value("v"), "k"));
  // Read back from the wrapped stream, which shows that the property went through and was not just
  // kept by the monitor.
  EXPECT_EQ(monitor->inputStream()->propertyForKey("k").string(), "v");
  monitor->close();
  EXPECT_EQ(monitor->inputStream()->status(), platform::InputStream::Status::Closed);
}

TEST(ReadMonitorInputStream, ErrorsAndMissingDelegatesReportNothing) {
  auto recorder = std::make_shared<Recorder>();
  auto unopened = PKFReadMonitorInputStream::inputStreamWithStream(platform::InputStream::withBytes(platform::Bytes{1}));
  unopened->setReadDelegate(recorder);
  std::uint8_t byte;
  // The -1 must not reach the delegate as a length; the recorder would use it as the end of a
  // range.
  EXPECT_EQ(unopened->read(&byte, 1), -1);  // not open: an error, no report
  EXPECT_TRUE(unopened->streamError());
  EXPECT_TRUE(recorder->counts.empty());

  auto gone = PKFReadMonitorInputStream::inputStreamWithStream(platform::InputStream::withBytes(platform::Bytes{1, 2}));
  {
    // The test gives up its recorder before the stream is even opened, and reading must still
    // deliver both bytes.
    auto shortLived = std::make_shared<Recorder>();
    gone->setReadDelegate(shortLived);
  }
  gone->open();
  EXPECT_EQ(drain(*gone).first.size(), 2u);
}

TEST(ReadMonitorInputStream, ReadsOnOtherThreadsReportOnTheCreatingThread) {
  // The monitor reports on the thread that made it. This has to be the main thread, because the
  // main run loop is what delivers the reports below.
  ASSERT_TRUE(platform::DispatchQueue::isMainThread());
  auto monitor = PKFReadMonitorInputStream::inputStreamWithStream(contentStream());
  auto recorder = std::make_shared<Recorder>();
  monitor->setReadDelegate(recorder);
  monitor->open();
  std::string read;
  std::thread reader([&] { read = drain(*monitor).first; });
  // After the join, the string filled by the reader can be used here without a lock.
  reader.join();
  EXPECT_TRUE(recorder->counts.empty());  // queued, not yet delivered
  // Turns the main run loop until the reported bytes equal the bytes read, or gives up after 60
  // seconds and returns false.
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder->bytes.size() == read.size(); }, 60));
  // The reader's seven-byte buffer was reused for each chunk and is gone by now, so the queued
  // reports must carry their own copy of the bytes.
  EXPECT_EQ(recorder->bytes, content());
  for (bool main : recorder->onMain) EXPECT_TRUE(main);
}

}  // namespace

namespace {

TEST(DataFromInputStream, ReadsToTheEndOrReportsTheError) {
  const std::string text = content();
  // Starts with an error already set, to show that a successful read clears it.
  platform::ErrorRef error = platform::Error::make("stale", 1);
  auto data = PKFDataFromInputStream(platform::InputStream::withBytes(platform::Bytes(text.begin(), text.end())), &error);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data->begin(), data->end()), text);
  EXPECT_FALSE(error);
  auto empty = PKFDataFromInputStream(platform::InputStream::withBytes(platform::Bytes{}), &error);
  // An empty stream is a success with a present, empty result; a null result is what the
  // unreadable file below gives, together with an error.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(PKFDataFromInputStream(platform::InputStream::withFile("/nonexistent/stream"), &error));
  EXPECT_TRUE(error);
}

}  // namespace
