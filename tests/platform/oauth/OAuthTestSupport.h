#pragma once
// Small helpers of the OAuth client's tests: a scripted HTTP sender, a raw
// loopback HTTP client, and waiting on the main run loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/oauth/HTTPSender.h"
#include "platform/oauth/ServiceConfiguration.h"

namespace oauth_test {

using namespace platform;
using namespace platform::oauth;

inline URL url(const std::string& text) { return *URL::parse(text); }

inline ServiceConfigurationRef testConfiguration() {
  return ServiceConfiguration::create(url("https://accounts.example.com/o/oauth2/v2/auth"),
                                      url("https://api.example.com/oauth2/v4/token"));
}

inline HTTPResponse jsonResponse(int status, const std::string& body) {
  return HTTPResponse{status, {{"Content-Type", "application/json"}}, Bytes(body.begin(), body.end())};
}

// Records every request and answers each with the next scripted answer, from
// another thread, as a real sender would.
class ScriptedSender final : public HTTPSender {
 public:
  void answerWith(Result<HTTPResponse> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  void send(HTTPRequest request, Completion completion) override {
    Result<HTTPResponse> answer = Error::withDescription("test", 1, "no scripted answer");
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.erase(answers_.begin());
      }
    }
    DispatchQueue::global()->async([completion = std::move(completion), answer = std::move(answer)]() mutable {
      completion(std::move(answer));
    });
  }
  [[nodiscard]] std::vector<HTTPRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Result<HTTPResponse>> answers_;
  std::vector<HTTPRequest> requests_;
};

inline bool runMainUntil(const std::function<bool()>& done, double seconds = 60) {
  return RunLoop::main().runUntil(done, seconds);
}

// A connection to 127.0.0.1:port that sends nothing yet; -1 when it fails.
inline int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What arrives on `fd` until the peer closes (at most 5 s of silence).
inline std::string readUntilClosed(int fd) {
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string out;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) return out + "<no close>";
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Connects to 127.0.0.1:port, sends `text` (in two parts with `pause`
// between when given), and reads the answer until the peer closes.
inline std::string rawExchange(int port, const std::string& text, std::chrono::milliseconds pause = {},
                               std::size_t splitAt = std::string::npos) {
  const int fd = connectTo(port);
  if (fd < 0) return "connect failed";
  const std::string first = text.substr(0, splitAt);
  (void)::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
  if (splitAt < text.size()) {
    std::this_thread::sleep_for(pause);
    (void)::send(fd, text.data() + splitAt, text.size() - splitAt, MSG_NOSIGNAL);
  }
  std::string out = readUntilClosed(fd);
  ::close(fd);
  if (out.ends_with("<no close>")) out.resize(out.size() - 10);
  return out;
}

inline std::string getRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

}  // namespace oauth_test
