#pragma once
// An in-process HTTP/1.1 server on 127.0.0.1 for network tests.
//
// It binds a free port, serves plain HTTP or TLS (a leaf signed by the test
// CA, or an untrusted self-signed leaf), answers each request with the
// handler scripted for its path, and records every request. Fault injection
// per response: delay, hold until released, drop the connection after k
// bytes, close it unanswered or right after the answer, slow (trickled) body, chunked and gzip bodies, and helpers for
// redirects, Set-Cookie, 401 and 503 with Retry-After. Per route, request
// bodies can be read at a throttled, steady pace.
//
// Bounded: at most `maxRequests` requests (later ones get 503 and a close)
// and `maxRunSeconds` of life, after which it stops by itself. stop() (also
// in the destructor) releases every hold, closes every connection and joins
// every thread. Handlers run on the connection's thread; all members are
// thread-safe.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (any case), if any.
[[nodiscard]] std::optional<std::string> findHeader(const HeaderList& headers, const std::string& name);

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  std::string query;   // without "?"
  std::string version;
  HeaderList headers;
  std::string body;  // de-chunked
  bool chunked = false;
  int connection = 0;  // 1, 2, ... in order of accepting
  int onConnection = 0;  // 1 for a connection's first request, 2 for the next one it carried, ...
  [[nodiscard]] std::optional<std::string> header(const std::string& name) const { return findHeader(headers, name); }
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;

  // Fault injection.
  double delaySeconds = 0;      // before anything is sent
  std::string holdKey;          // wait for release(holdKey) (or stop) before sending
  long dropAfterBytes = -1;     // send this many bytes of the response, then close
  std::size_t trickleBytes = 0;  // send the body this many bytes at a time ...
  double trickleIntervalSeconds = 0;  // ... with this pause between pieces
  bool chunked = false;         // Transfer-Encoding: chunked (pieces of chunkSize)
  std::size_t chunkSize = 1000;
  bool gzip = false;            // Content-Encoding: gzip
  bool close = false;           // Connection: close, then close
  bool closeUnanswered = false;  // close the connection at once, sending nothing
  // Answer as if the connection stayed open (no "Connection: close"), then
  // close it (over TLS after a close_notify, which a client's check of an
  // idle connection reads as data, so it may still pick the connection).
  bool closeAfterAnswer = false;

  [[nodiscard]] static Response text(int status, std::string body, std::string contentType = "text/plain");
  [[nodiscard]] static Response redirect(int status, std::string location);
  [[nodiscard]] static Response unauthorized(std::string challenge = "Bearer");
  [[nodiscard]] static Response unavailable(std::string retryAfter);
  Response& header(std::string name, std::string value);
  Response& setCookie(std::string value);
};

using Handler = std::function<Response(const RecordedRequest&)>;

struct RouteOptions {
  // Read the request body `readChunkBytes` at a time with this pause between
  // reads (0: as fast as it comes).
  std::size_t readChunkBytes = 0;
  double readIntervalSeconds = 0;
};

struct ServerOptions {
  enum class Mode { Plain, TLS, UntrustedTLS };
  Mode mode = Mode::Plain;
  std::size_t maxRequests = 5000;
  double maxRunSeconds = 60;
  // Recorded requests keep their bodies. Benchmarks turn this off so the
  // server's memory stays flat (handlers still see each body).
  bool keepBodies = true;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(ServerOptions options = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://...".
  [[nodiscard]] std::string baseURL() const;
  [[nodiscard]] std::string url(const std::string& pathAndQuery) const { return baseURL() + pathAndQuery; }
  // The same, with the host name localhost.
  [[nodiscard]] std::string localhostURL(const std::string& pathAndQuery) const;
  // PEM of the CA that signs the TLS leaf (the anchor for clients).
  [[nodiscard]] static const std::string& caCertificatePEM();

  // Scripts the answers of one path (without query); unknown paths get 404.
  void route(const std::string& path, Handler handler, RouteOptions options = {});
  void route(const std::string& path, Response fixed, RouteOptions options = {});

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t requestCount() const;
  [[nodiscard]] int connectionCount() const;
  // Waits until the server has closed at least n connections.
  bool waitForClosedConnections(int n, double timeoutSeconds) const;
  // Waits until at least n requests have been received (headers and body).
  bool waitForRequests(std::size_t n, double timeoutSeconds) const;
  // Waits until a response with this hold key is being held.
  bool waitUntilHeld(const std::string& key, double timeoutSeconds) const;
  void release(const std::string& key);

  void stop();

 private:
  struct Route {
    Handler handler;
    RouteOptions options;
  };
  struct Connection;
  void acceptLoop();
  void serve(const std::shared_ptr<Connection>& connection);
  bool sendResponse(Connection& c, Response response, const RecordedRequest& request);
  bool pause(double seconds);  // false when stopping

  ServerOptions options_;
  int listenFd_ = -1;
  int port_ = 0;
  void* sslContext_ = nullptr;  // SSL_CTX*

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::set<std::string> released_;
  std::multiset<std::string> held_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> threads_;
  int accepted_ = 0;
  int closed_ = 0;
  std::thread acceptThread_;
  std::thread watchdog_;
};

}  // namespace test_support
