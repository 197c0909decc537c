/*
 * Listens on a free loopback port for the browser's redirect and passes it to the current
 * authorization flow. A thread runs runListener, which serves one connection at a time until a
 * flow accepts a redirect or stopListener wakes it through a pipe. The thread holds Shared and
 * Listener by shared pointer and never touches the handler, so it can outlast it. The handler's
 * mutex_ guards listener_ and thread_, while Shared's own mutex guards the flow and the settings.
 */
#include "platform/oauth/RedirectHTTPHandler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "RedirectRequestHead.h"
#include "platform/oauth/OAuthErrors.h"

namespace platform::oauth {

// What the handler and the listener thread both use. The mutex is held just long enough to copy
// values in or out, never while a flow is called.
struct RedirectHTTPHandler::Shared {
  std::mutex mutex;
  AuthorizationFlowSessionRef flow;
  double requestTimeout = kDefaultRequestTimeoutSeconds;
  std::optional<URL> successURL;
};

// Owns the descriptors of one listening run. They close when the last holder lets go, so a start
// that fails halfway cleans up by itself, and the pipe is still open when stopListener writes to
// it after the thread has ended.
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

struct Request {
  enum class Outcome { Complete, TooLarge, TimedOut, Closed, Stopped } outcome = Outcome::Closed;
  std::string method;
  std::string target;
};

// Reads one request line and its headers, never more than kMaxRequestBytes,
// and never past the deadline or a stop.
Request readRequestHead(int connection, int wakeFd, Clock::time_point deadline) {
  Request request;
  std::string head;
  char buffer[1024];
  while (true) {
    // The search comes before the size check, so a head that ends exactly at the limit is still
    // accepted.
    const auto end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      RedirectRequestLine line = readRedirectRequestLine(head);
      request.method = std::move(line.method);
      request.target = std::move(line.target);
      request.outcome = Request::Outcome::Complete;
      return request;
    }
    if (head.size() >= RedirectHTTPHandler::kMaxRequestBytes) {
      request.outcome = Request::Outcome::TooLarge;
      return request;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Less than a whole millisecond counts as none left. The deadline is fixed for the whole head,
    // so a client sending one byte at a time cannot extend it.
    if (left <= 0) {
      request.outcome = Request::Outcome::TimedOut;
      return request;
    }
    pollfd fds[2] = {{connection, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return request;
    // The wake byte is looked at before the client's data and is never read from the pipe. It
    // stays readable, so runListener's own poll sees it as well.
    if (fds[1].revents) {
      request.outcome = Request::Outcome::Stopped;
      return request;
    }
    // Loops back so that the deadline check above reports the timeout.
    if (ready == 0) continue;
    // Never zero here, because a full head has already returned as too large.
    const std::size_t room = RedirectHTTPHandler::kMaxRequestBytes - head.size();
    const ssize_t n = ::recv(connection, buffer, std::min(sizeof buffer, room), 0);
    if (n <= 0) return request;  // closed or failed
    head.append(buffer, static_cast<std::size_t>(n));
  }
}

void writeAll(int connection, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a browser that has gone away into an error return; otherwise SIGPIPE
    // could end the process. Other failures, the send timeout among them, quietly drop the rest of
    // the page.
    const ssize_t n = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The length counts bytes of the page. extraHeaders must be empty or made of complete lines that
// end in CRLF, as the next header follows directly.
std::string answer(int status, const char* reason, const std::string& extraHeaders, const std::string& page) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
         "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
}

std::string page(const std::string& text) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign-in</title></head><body><p>" + text +
         "</p></body></html>";
}

// Answers one connection; true when the attempt accepted the redirect.
bool serveConnection(int connection, RedirectHTTPHandler::Shared& shared, const RedirectHTTPHandler::Listener& listener) {
  double timeout;
  {
    std::lock_guard lock(shared.mutex);
    // Copied once per connection, so a change by setRequestTimeout applies from the next
    // connection on.
    timeout = shared.requestTimeout;
  }
  // Splits the seconds into whole seconds and microseconds: 2.5 becomes 2 and 500000. This bounds
  // each blocking send, while the deadline below bounds the reading.
  const timeval sendTimeout{static_cast<time_t>(timeout), static_cast<suseconds_t>((timeout - static_cast<long>(timeout)) * 1e6)};
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  const auto deadline = Clock::now() + std::chrono::microseconds(static_cast<long long>(timeout * 1e6));
  const Request request = readRequestHead(connection, listener.wakeRead, deadline);
  switch (request.outcome) {
    case Request::Outcome::TooLarge:
      writeAll(connection, answer(431, "Request Header Fields Too Large", "", page("Request too large.")));
      return false;
    case Request::Outcome::TimedOut:
      writeAll(connection, answer(408, "Request Timeout", "", page("Request timed out.")));
      return false;
    case Request::Outcome::Closed:
    case Request::Outcome::Stopped:
      return false;
    case Request::Outcome::Complete:
      break;
  }
  if (request.method != "GET") {
    writeAll(connection, answer(405, "Method Not Allowed", "Allow: GET\r\n", page("Method not allowed.")));
    return false;
  }
  // The listener's port is passed along because the request line carries a target and not a full
  // URL.
  const std::optional<URL> url = redirectRequestURL(request.target, listener.port);
  if (!url) {
    writeAll(connection, answer(400, "Bad Request", "", page("Bad request.")));
    return false;
  }
  // The flow is copied as a shared pointer, which keeps it alive during the call even if the
  // handler drops it meanwhile.
  AuthorizationFlowSessionRef flow;
  std::optional<URL> successURL;
  {
    std::lock_guard lock(shared.mutex);
    flow = shared.flow;
    successURL = shared.successURL;
  }
  // The attempt runs without any lock of ours held.
  if (!flow || !flow->resumeExternalUserAgentFlowWithURL(*url)) {
    // A browser's extra request, for a site icon for instance, ends here with 404 and the listener
    // goes on waiting for the redirect.
    writeAll(connection, answer(404, "Not Found", "", page("Not found.")));
    return false;
  }
  if (successURL) {
    writeAll(connection, answer(302, "Found", "Location: " + successURL->absoluteString() + "\r\n",
                                page("Signed in. You may close this window.")));
  } else {
    writeAll(connection, answer(200, "OK", "", page("Signed in. You may close this window.")));
  }
  // True also covers a redirect that carried an OAuth error, since that ends the attempt as well.
  return true;
}

void runListener(std::shared_ptr<RedirectHTTPHandler::Shared> shared,
                 std::shared_ptr<RedirectHTTPHandler::Listener> listener) {
  while (listener->running.load()) {
    pollfd fds[2] = {{listener->socket, POLLIN, 0}, {listener->wakeRead, POLLIN, 0}};
    // Waits without a timeout, so the wake pipe is the one way to end an idle listener.
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents) break;
    const int connection = ::accept4(listener->socket, nullptr, nullptr, SOCK_CLOEXEC);
    // A client may have gone before it was accepted; that must not end the listener.
    if (connection < 0) continue;
    const bool accepted = serveConnection(connection, *shared, *listener);
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
    if (accepted) break;
  }
  // Cleared before the socket closes, so startHTTPListener will not hand out the URL of a listener
  // that has finished.
  listener->running.store(false);
  // Refuse further connections at once (only this thread uses the socket).
  ::close(listener->socket);
  // Marks the socket as closed for ~Listener. Closing it twice could hit an unrelated descriptor
  // that has since got the same number.
  listener->socket = -1;
}

// Callers pass errno straight in, before any cleanup can change it.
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

// Destroying the handler also cancels a flow that is still pending, so its callback gets an error
// instead of silence.
RedirectHTTPHandler::~RedirectHTTPHandler() { cancelHTTPListener(); }

// While a listener is running, another call returns the same URL and opens nothing. After a
// listener has ended, a new one starts and will usually get another port.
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
  // Binding to the loopback address keeps the port out of reach of other machines.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // a free port
  if (::bind(listener->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return listenerError(errno, "bind");
  }
  if (::listen(listener->socket, 8) != 0) return listenerError(errno, "listen");
  socklen_t length = sizeof address;
  // The system picked the port in bind, so it has to be asked for. It comes in network byte order:
  // the bytes C3 50 read as 50000 after ntohs.
  if (::getsockname(listener->socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return listenerError(errno, "getsockname");
  }
  listener->port = ntohs(address.sin_port);
  int wake[2];
  // Non-blocking, so that the write in stopListener cannot hang.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return listenerError(errno, "pipe");
  listener->wakeRead = wake[0];
  listener->wakeWrite = wake[1];

  // Assigning to a thread object that is still joinable would end the program. The wait is short:
  // the old listener has already cleared running and has little left but to close its socket.
  if (thread_.joinable()) thread_.join();  // a listener that stopped by itself
  listener_ = listener;
  thread_ = std::thread(runListener, shared_, listener);
  return *URL::parse("http://127.0.0.1:" + std::to_string(listener->port) + "/");
}

// Takes listener and thread out under the lock and waits outside it, so isListening and other
// calls are not held up by the join. With nothing running it does nothing.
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
    // The flag goes first and the byte second: the byte interrupts whichever poll is waiting, and
    // the loop condition then sees the flag.
    listener->running.store(false);
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(listener->wakeWrite, &byte, 1);
  }
  if (thread.joinable()) {
    // A thread that joins itself would deadlock. This happens when a flow's work on the listener
    // thread ends up stopping the handler; the detached thread finishes on its own shared
    // pointers.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void RedirectHTTPHandler::cancelHTTPListener() {
  // The listener stops first, so on the usual path no redirect is being served when the flow is
  // cancelled. The flow is then called without the lock held, as it may run code that comes back
  // to this handler.
  stopListener();
  AuthorizationFlowSessionRef flow;
  {
    std::lock_guard lock(shared_->mutex);
    flow = std::move(shared_->flow);
    shared_->flow = nullptr;
  }
  if (flow) flow->cancel();  // no effect on an attempt that has ended
}

// Replaces the flow without cancelling the one before it. Passing null makes further redirects get
// a 404.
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

// Turns false by itself once a redirect has been accepted, without a call to stopListener.
bool RedirectHTTPHandler::isListening() const {
  std::lock_guard lock(mutex_);
  return listener_ && listener_->running.load();
}

}  // namespace platform::oauth
