#pragma once
// A loopback server that speaks the resumable upload protocol: "/start"
// hands out the upload URL "/upload", which takes chunks at the offset it
// holds, answers queries with the size received and honours cancel. Tests
// script faults per request through `override`.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/files.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"
#include "test_support/LoopbackServer.h"

namespace upload_test {

using test_support::RecordedRequest;
using test_support::Response;

class ResumableServer {
 public:
  // One request to "/upload" as the server saw it.
  struct Command {
    std::string command;
    long long offset = -1;
    std::size_t length = 0;
    std::optional<std::string> totalHeader;  // X-Quan-Upload-Content-Length
  };

  // Returning a response answers the request instead of the protocol (the
  // index counts requests to "/upload" from 0).
  std::function<std::optional<Response>(const RecordedRequest&, int index)> override;
  std::function<std::optional<Response>(const RecordedRequest&)> overrideStart;
  std::string granularity;     // announced when not empty
  std::string finalStatus = "200";
  // The protocol's answer to request `holdIndex` is held under `holdKey`.
  int holdIndex = -1;
  std::string holdKey;

  ResumableServer() {
    test_support::ServerOptions options;
    options.maxRunSeconds = 30;
    server_ = std::make_unique<test_support::LoopbackServer>(options);
    server_->route("/start", [this](const RecordedRequest& r) { return start(r); });
    server_->route("/upload", [this](const RecordedRequest& r) { return upload(r); });
  }

  // The serving threads use the state below: they are stopped and joined
  // before it goes (a late request of a stopped upload may still arrive).
  ~ResumableServer() { server_.reset(); }
  ResumableServer(const ResumableServer&) = delete;
  ResumableServer& operator=(const ResumableServer&) = delete;

  [[nodiscard]] std::string startURL() const { return server_->url("/start"); }
  [[nodiscard]] std::string uploadURL() const { return server_->url("/upload"); }
  [[nodiscard]] test_support::LoopbackServer& loopback() { return *server_; }

  [[nodiscard]] std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  [[nodiscard]] std::vector<Command> commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  [[nodiscard]] std::vector<std::string> commandNames() {
    std::vector<std::string> names;
    for (const auto& c : commands()) names.push_back(c.command);
    return names;
  }
  [[nodiscard]] std::size_t startCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }
  // Forget the last n bytes, as a server that lost part of a chunk.
  void dropTail(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.resize(received_.size() > n ? received_.size() - n : 0);
  }

 private:
  Response start(const RecordedRequest& request) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++starts_;
    }
    if (overrideStart) {
      if (auto answer = overrideStart(request)) return *answer;
    }
    Response answer = Response::text(200, "");
    answer.header("X-Quan-Upload-Status", "active").header("X-Quan-Upload-URL", uploadURL());
    if (!granularity.empty()) answer.header("X-Quan-Upload-Chunk-Granularity", granularity);
    return answer;
  }

  Response upload(const RecordedRequest& request) {
    Command command;
    command.command = request.header("X-Quan-Upload-Command").value_or("");
    if (auto offset = request.header("X-Quan-Upload-Offset")) command.offset = std::stoll(*offset);
    command.length = request.body.size();
    command.totalHeader = request.header("X-Quan-Upload-Content-Length");
    int index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = static_cast<int>(commands_.size());
      commands_.push_back(command);
    }
    if (override) {
      if (auto answer = override(request, index)) return *answer;
    }
    Response answer = answerProtocol(command, request);
    if (index == holdIndex) answer.holdKey = holdKey;
    return answer;
  }

  Response answerProtocol(const Command& command, const RecordedRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    Response answer = Response::text(200, "");
    if (command.command == "query") {
      answer.header("X-Quan-Upload-Status", finalized_ ? "final" : "active")
          .header("X-Quan-Upload-Size-Received", std::to_string(received_.size()));
      if (!granularity.empty()) answer.header("X-Quan-Upload-Chunk-Granularity", granularity);
      return answer;
    }
    if (command.command == "cancel") {
      answer.header("X-Quan-Upload-Status", "cancelled");
      return answer;
    }
    if (command.offset != static_cast<long long>(received_.size())) {
      // Only the next byte is accepted: anything else is refused, still active.
      Response refused = Response::text(400, "bad offset");
      refused.header("X-Quan-Upload-Status", "active");
      return refused;
    }
    received_ += request.body;
    const bool finalize = command.command.find("finalize") != std::string::npos;
    if (finalize) {
      finalized_ = true;
      answer = Response::text(std::stoi(finalStatus), "{\"done\":true}", "application/json");
    }
    answer.header("X-Quan-Upload-Status", finalize ? "final" : "active");
    return answer;
  }

  std::unique_ptr<test_support::LoopbackServer> server_;
  std::mutex mutex_;
  std::string received_;
  std::vector<Command> commands_;
  std::size_t starts_ = 0;
  bool finalized_ = false;
};

// Bytes that differ from offset to offset, so a misplaced chunk shows.
inline std::string pattern(std::size_t n) {
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

inline platform::BytesRef bytesOf(const std::string& text) {
  return std::make_shared<const platform::Bytes>(text.begin(), text.end());
}

inline std::string text(const platform::BytesRef& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

// A new upload to the server's start URL, allowed to reach this machine.
inline std::shared_ptr<PKFSessionUploadFetcher> newUpload(ResumableServer& server, std::int64_t chunkSize) {
  auto request = platform::URLRequest::create(platform::URL::parse(server.startURL()));
  auto fetcher = PKFSessionUploadFetcher::uploadFetcherWithRequest(request, "image/png", chunkSize, nullptr);
  fetcher->setAllowLocalhostRequest(true);
  return fetcher;
}

inline std::string writeTempFile(const std::string& contents) {
  auto path = platform::files::makeTemporaryFile("upload_test");
  EXPECT_TRUE(path.ok());
  EXPECT_TRUE(platform::files::writeFile(*path, contents).ok());
  return *path;
}

}  // namespace upload_test
