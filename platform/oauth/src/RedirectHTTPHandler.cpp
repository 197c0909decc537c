#include "platform/oauth/RedirectHTTPHandler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "RedirectRequestHead.h"
#include "platform/oauth/OAuthErrors.h"
#include "platform/oauth/QueryUtilities.h"

namespace platform::oauth {

struct RedirectHTTPHandler::Shared {
  std::mutex mutex;
  AuthorizationFlowSessionRef flow;
  double requestTimeout = kDefaultRequestTimeoutSeconds;
  std::optional<URL> successURL;
};

struct RedirectHTTPHandler::Listener {
  int socket = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  int port = 0;
  std::atomic<bool> running{true};
  ~Listener() {
    for (int fd : {socket, wakeRead, wakeWrite}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// Connections served at once; more wait in the listen backlog.
constexpr std::size_t kMaxConnections = 16;

// One connection that has not sent its whole request head yet.
struct Connection {
  int fd = -1;
  std::string head;
  Clock::time_point deadline;
};

// Sends what fits at once: answers are small and the socket's buffer is
// empty, and the listener never waits on one client.
void sendAnswer(int connection, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string answer(int status, const char* reason, const std::string& extraHeaders, const std::string& page) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
         "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
}

std::string page(const std::string& text) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign-in</title></head><body><p>" + text +
         "</p></body></html>";
}

// Where the browser goes after an accepted redirect: the success URL, or,
// for a redirect that carries an OAuth error (the user cancelled, the
// provider refused), the same page told that the sign-in did not complete.
std::string answerForAccepted(const URL& redirect, const std::optional<URL>& successURL) {
  const auto query = QueryUtilities::fromURL(redirect);
  const std::optional<std::string> error = query ? query->value("error") : std::nullopt;
  if (!successURL) {
    return answer(200, "OK", "",
                  page(error ? "The sign-in did not complete. You may close this window."
                             : "Signed in. You may close this window."));
  }
  std::string location = successURL->absoluteString();
  if (error) location += (successURL->query() ? "&" : "?") + std::string("error=") + QueryUtilities::encode(*error);
  return answer(302, "Found", "Location: " + location + "\r\n",
                page(error ? "The sign-in did not complete." : "Signed in. You may close this window."));
}

// Answers a complete request head; true when the attempt accepted the redirect.
bool serveRequest(int connection, const RedirectRequestHead& head, RedirectHTTPHandler::Shared& shared, int port) {
  if (head.line.method.empty()) {
    sendAnswer(connection, answer(400, "Bad Request", "", page("Bad request.")));
    return false;
  }
  if (head.line.method != "GET") {
    sendAnswer(connection, answer(405, "Method Not Allowed", "Allow: GET\r\n", page("Method not allowed.")));
    return false;
  }
  const std::optional<URL> url = redirectRequestURL(head.line.target, port);
  if (!url) {
    sendAnswer(connection, answer(400, "Bad Request", "", page("Bad request.")));
    return false;
  }
  AuthorizationFlowSessionRef flow;
  std::optional<URL> successURL;
  {
    std::lock_guard lock(shared.mutex);
    flow = shared.flow;
    successURL = shared.successURL;
  }
  // The attempt runs without any lock of ours held.
  if (!flow || !flow->resumeExternalUserAgentFlowWithURL(*url)) {
    sendAnswer(connection, answer(404, "Not Found", "", page("Not found.")));
    return false;
  }
  sendAnswer(connection, answerForAccepted(*url, successURL));
  return true;
}

void closeConnection(int fd) {
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// Reads what a connection sent; true when it is done with (answered or gone),
// `accepted` set when it carried the redirect the attempt took.
bool readFrom(Connection& connection, RedirectHTTPHandler::Shared& shared, int port, bool& accepted) {
  char buffer[1024];
  const std::size_t room = RedirectHTTPHandler::kMaxRequestBytes - connection.head.size();
  const ssize_t n = ::recv(connection.fd, buffer, std::min(sizeof buffer, room), 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n <= 0) return true;  // closed or failed
  connection.head.append(buffer, static_cast<std::size_t>(n));
  const RedirectRequestHead head = parseRedirectRequestHead(connection.head, RedirectHTTPHandler::kMaxRequestBytes);
  switch (head.status) {
    case RedirectRequestHead::Status::Incomplete:
      return false;
    case RedirectRequestHead::Status::TooLarge:
      sendAnswer(connection.fd, answer(431, "Request Header Fields Too Large", "", page("Request too large.")));
      return true;
    case RedirectRequestHead::Status::Complete:
      accepted = serveRequest(connection.fd, head, shared, port);
      return true;
  }
  return true;
}

// Serves every open connection together, so one that sends nothing (a
// browser's preconnect, any local process) delays no other; each gets
// requestTimeout to send its head. Ends once a redirect was accepted or the
// listener is stopped; connections still open then are closed unanswered.
void runListener(std::shared_ptr<RedirectHTTPHandler::Shared> shared,
                 std::shared_ptr<RedirectHTTPHandler::Listener> listener) {
  std::vector<Connection> connections;
  bool accepted = false;
  while (!accepted && listener->running.load()) {
    std::vector<pollfd> fds{{listener->wakeRead, POLLIN, 0}};
    const bool accepting = connections.size() < kMaxConnections;
    if (accepting) fds.push_back({listener->socket, POLLIN, 0});
    const std::size_t first = fds.size();
    auto wait = Clock::time_point::max();
    for (const Connection& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      wait = std::min(wait, c.deadline);
    }
    int timeoutMs = -1;
    if (!connections.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wait - Clock::now()).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
    }
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[0].revents) break;

    std::vector<Connection> open;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      bool done = false;
      if (!accepted && fds[first + i].revents) {
        done = readFrom(c, *shared, listener->port, accepted);
      } else if (!accepted && now >= c.deadline) {
        sendAnswer(c.fd, answer(408, "Request Timeout", "", page("Request timed out.")));
        done = true;
      }
      if (done) {
        closeConnection(c.fd);
      } else {
        open.push_back(std::move(c));
      }
    }
    connections = std::move(open);

    if (!accepted && accepting && fds[1].revents) {
      const int fd = ::accept4(listener->socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        double timeout;
        {
          std::lock_guard lock(shared->mutex);
          timeout = shared->requestTimeout;
        }
        connections.push_back(
            {fd, {}, Clock::now() + std::chrono::microseconds(static_cast<long long>(timeout * 1e6))});
      }
    }
  }
  for (const Connection& c : connections) closeConnection(c.fd);
  listener->running.store(false);
  // Refuse further connections at once (only this thread uses the socket).
  ::close(listener->socket);
  listener->socket = -1;
}

ErrorRef listenerError(int err, const char* what) {
  return errorWithCode(GeneralCode::kRedirectListenerError, posix_error::fromErrno(err, what),
                       "The loopback redirect listener could not start.");
}

}  // namespace

RedirectHTTPHandler::RedirectHTTPHandler(Token, std::optional<URL> successURL)
    : successURL_(std::move(successURL)), shared_(std::make_shared<Shared>()) {
  shared_->successURL = successURL_;
}

std::shared_ptr<RedirectHTTPHandler> RedirectHTTPHandler::create(std::optional<URL> successURL) {
  return std::make_shared<RedirectHTTPHandler>(Token{}, std::move(successURL));
}

RedirectHTTPHandler::~RedirectHTTPHandler() { cancelHTTPListener(); }

Result<URL> RedirectHTTPHandler::startHTTPListener() {
  std::lock_guard lock(mutex_);
  if (listener_ && listener_->running.load()) {
    return *URL::parse("http://127.0.0.1:" + std::to_string(listener_->port) + "/");
  }
  auto listener = std::make_shared<Listener>();
  listener->socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener->socket < 0) return listenerError(errno, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // a free port
  if (::bind(listener->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return listenerError(errno, "bind");
  }
  if (::listen(listener->socket, 8) != 0) return listenerError(errno, "listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener->socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return listenerError(errno, "getsockname");
  }
  listener->port = ntohs(address.sin_port);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return listenerError(errno, "pipe");
  listener->wakeRead = wake[0];
  listener->wakeWrite = wake[1];

  if (thread_.joinable()) thread_.join();  // a listener that stopped by itself
  listener_ = listener;
  thread_ = std::thread(runListener, shared_, listener);
  return *URL::parse("http://127.0.0.1:" + std::to_string(listener->port) + "/");
}

void RedirectHTTPHandler::stopListener() {
  std::shared_ptr<Listener> listener;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    listener = std::move(listener_);
    listener_ = nullptr;
    thread = std::move(thread_);
  }
  if (listener) {
    listener->running.store(false);
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(listener->wakeWrite, &byte, 1);
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void RedirectHTTPHandler::cancelHTTPListener() {
  stopListener();
  AuthorizationFlowSessionRef flow;
  {
    std::lock_guard lock(shared_->mutex);
    flow = std::move(shared_->flow);
    shared_->flow = nullptr;
  }
  if (flow) flow->cancel();  // no effect on an attempt that has ended
}

void RedirectHTTPHandler::setCurrentAuthorizationFlow(AuthorizationFlowSessionRef flow) {
  std::lock_guard lock(shared_->mutex);
  shared_->flow = std::move(flow);
}

AuthorizationFlowSessionRef RedirectHTTPHandler::currentAuthorizationFlow() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->flow;
}

void RedirectHTTPHandler::setRequestTimeout(double seconds) {
  std::lock_guard lock(shared_->mutex);
  shared_->requestTimeout = seconds;
}

bool RedirectHTTPHandler::isListening() const {
  std::lock_guard lock(mutex_);
  return listener_ && listener_->running.load();
}

}  // namespace platform::oauth
