#include "test_support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "test_support/TestCertificates.h"

namespace test_support {

namespace {

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has. The casts matter because tolower() is undefined for negative char values.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A code outside the list still yields a complete status line, such as "418 Status".
    default: return "Status";
  }
}

std::string gzipped(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own format.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound() gives the worst-case size, so one deflate() call with Z_FINISH can write
  // everything; the string is cut to the real length afterwards.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

SSL_CTX* makeServerContext(const std::string& certPEM, const std::string& keyPEM) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* certBio = BIO_new_mem_buf(certPEM.data(), static_cast<int>(certPEM.size()));
  BIO* keyBio = BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  bool ok = ctx && cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  // The context holds its own references to the certificate and key, so ours can go. These
  // functions also accept the null left by a failed parse.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(certBio);
  BIO_free(keyBio);
  if (!ok) throw std::runtime_error("test TLS context");
  return ctx;
}

}  // namespace

std::optional<std::string> findHeader(const HeaderList& headers, const std::string& name) {
  for (const auto& [n, v] : headers) {
    if (sameName(n, name)) return v;
  }
  return std::nullopt;
}

Response Response::text(int status, std::string body, std::string contentType) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

Response Response::redirect(int status, std::string location) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  r.body = "redirecting";
  return r;
}

Response Response::unauthorized(std::string challenge) {
  Response r = text(401, "unauthorized");
  r.headers.emplace_back("WWW-Authenticate", std::move(challenge));
  return r;
}

Response Response::unavailable(std::string retryAfter) {
  Response r = text(503, "unavailable");
  r.headers.emplace_back("Retry-After", std::move(retryAfter));
  return r;
}

Response& Response::header(std::string name, std::string value) {
  // Appends without replacing, so two setCookie() calls send two Set-Cookie headers.
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Response& Response::setCookie(std::string value) { return header("Set-Cookie", std::move(value)); }

// Belongs to its serving thread, except that stop() reads `closed` and `fd` from another one.
// `mutex` covers that pair, so the descriptor cannot be closed, and its number reused, between the
// check and the shutdown.
struct LoopbackServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  int id = 0;
  std::mutex mutex;
  bool closed = false;
  std::string buffer;  // read ahead

  long readSome(char* out, std::size_t n) {
    if (ssl) return SSL_read(ssl, out, static_cast<int>(n));
    return ::recv(fd, out, n, 0);
  }
  // Loops because a send may take only part of the data. With n at 0 it succeeds without a call,
  // which matters because SSL_write() with zero bytes is undefined.
  bool writeAll(const char* data, std::size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL covers only the plain send; SSL_write() has no such flag, so TLS depends on
      // the SIGPIPE setting made in the constructor.
      long w = ssl ? SSL_write(ssl, data, static_cast<int>(n)) : ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  bool fill() {
    char chunk[16384];
    long n = readSome(chunk, sizeof chunk);
    // Covers an orderly close by the peer, an error, and the shutdown issued by stop().
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  // Reads exactly n bytes (fewer at a time when `piece` is set).
  bool readExactly(std::size_t n, std::string& out, std::size_t piece, const std::function<bool()>& between) {
    std::size_t sincePause = 0;
    while (n > 0) {
      if (buffer.empty() && !fill()) return false;
      std::size_t take = std::min(n, buffer.size());
      // Never takes past the end of the current piece, so sincePause lands exactly on `piece`
      // however the data arrives. For n = 2500 and piece = 1000 it pauses after 1000 and 2000
      // bytes, and not after the last 500.
      if (piece) take = std::min(take, piece - sincePause);
      out.append(buffer, 0, take);
      buffer.erase(0, take);
      n -= take;
      sincePause += take;
      if (piece && sincePause == piece && n > 0) {
        if (!between()) return false;
        sincePause = 0;
      }
    }
    return true;
  }
  bool readLine(std::string& line) {
    while (true) {
      // Searches the whole buffer again after each fill, so a CR and LF that arrive in separate
      // reads are still found together.
      auto end = buffer.find("\r\n");
      if (end != std::string::npos) {
        line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return true;
      }
      // The limit of 1048576 buffered bytes is tested before each read, so a line that never ends
      // fails instead of growing without bound.
      if (buffer.size() > (1 << 20) || !fill()) return false;
    }
  }
};

LoopbackServer::LoopbackServer(ServerOptions options) : options_(options) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  if (options_.mode != ServerOptions::Mode::Plain) {
    const auto& certs = TestCertificates::shared();
    bool trusted = options_.mode == ServerOptions::Mode::TLS;
    // Set before any thread starts and not changed until the destructor, so serve() reads it
    // without the lock.
    sslContext_ = makeServerContext(trusted ? certs.leafCertificatePEM : certs.selfSignedCertificatePEM,
                                    trusted ? certs.leafKeyPEM : certs.selfSignedKeyPEM);
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
    throw std::runtime_error("loopback server: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started only now because the loop uses listenFd_. The socket is already listening, so a client
  // can connect as soon as the constructor returns.
  acceptThread_ = std::thread([this] { acceptLoop(); });
  watchdog_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // wait_for() returns the predicate's value, so this branch runs only when the time is up and
    // nobody has stopped the server. The lock must go first, as stop() takes the same
    // non-recursive mutex.
    if (!changed_.wait_for(lock, std::chrono::duration<double>(options_.maxRunSeconds), [&] { return stopping_; })) {
      lock.unlock();
      stop();  // ran too long: the test must not hang on us
    }
  });
}

LoopbackServer::~LoopbackServer() {
  stop();
  // stop() does not join the watchdog because it may be running on it. With stopping_ set the
  // watchdog wakes at once, and the TLS context is freed after this join.
  if (watchdog_.joinable()) watchdog_.join();
  if (sslContext_) SSL_CTX_free(static_cast<SSL_CTX*>(sslContext_));
}

std::string LoopbackServer::baseURL() const {
  return std::string(options_.mode == ServerOptions::Mode::Plain ? "http" : "https") + "://127.0.0.1:" +
         std::to_string(port_);
}

std::string LoopbackServer::localhostURL(const std::string& pathAndQuery) const {
  return std::string(options_.mode == ServerOptions::Mode::Plain ? "http" : "https") + "://localhost:" +
         std::to_string(port_) + pathAndQuery;
}

const std::string& LoopbackServer::caCertificatePEM() { return TestCertificates::shared().caCertificatePEM; }

void LoopbackServer::route(const std::string& path, Handler handler, RouteOptions options) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier route for the same path. serve() works on a copy, so a request already
  // past its lookup keeps the old handler.
  routes_[path] = Route{std::move(handler), options};
}

void LoopbackServer::route(const std::string& path, Response fixed, RouteOptions options) {
  route(path, [fixed](const RecordedRequest&) { return fixed; }, options);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

int LoopbackServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool LoopbackServer::waitForRequests(std::size_t n, double timeoutSeconds) const {
  std::unique_lock lock(mutex_);
  // Stopping also ends the wait, so the count is tested again: the result is true only if n
  // requests really came in.
  return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return requests_.size() >= n || stopping_; }) &&
         requests_.size() >= n;
}

bool LoopbackServer::waitForClosedConnections(int n, double timeoutSeconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return closed_ >= n || stopping_; }) &&
         closed_ >= n;
}

bool LoopbackServer::waitUntilHeld(const std::string& key, double timeoutSeconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return held_.count(key) > 0 || stopping_; }) &&
         held_.count(key) > 0;
}

void LoopbackServer::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  // The key stays released for good, so a release may come before the response it is meant for,
  // and later responses with that key do not wait.
  released_.insert(key);
  changed_.notify_all();
}

bool LoopbackServer::pause(double seconds) {
  std::unique_lock lock(mutex_);
  // wait_for() gives true when stopping_ is set, hence the negation: a pause that runs its full
  // time returns true.
  return !changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping_; });
}

void LoopbackServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      changed_.notify_all();
      for (auto& c : connections_) {
        // Taken while holding mutex_; serve() takes this lock without mutex_, so the two cannot
        // deadlock. Shutting down instead of closing keeps the descriptor reserved until serve()
        // closes it.
        std::lock_guard cl(c->mutex);
        if (!c->closed) ::shutdown(c->fd, SHUT_RDWR);  // wakes its blocked thread
      }
    }
  }
  // Joined before the connection threads are collected: once the accept loop has ended, nothing
  // can add to threads_.
  if (acceptThread_.joinable() && acceptThread_.get_id() != std::this_thread::get_id()) acceptThread_.join();
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out so that the joins below run without mutex_, which a waiting thread
    // needs to wake up and finish.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    // A handler that calls stop() runs on one of these threads, and a thread cannot join itself.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  std::lock_guard lock(mutex_);
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

void LoopbackServer::acceptLoop() {
  while (true) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 20 ms timeout bounds how long the loop takes to notice stopping_ when no client
    // connects, as stop() does not touch the listening socket until this thread has ended.
    int ready = ::poll(&p, 1, 20);
    std::lock_guard lock(mutex_);
    // Tested under the same lock that adds the connection below, so stop() either finds the
    // connection in its list or the loop ends before accepting it.
    if (stopping_) return;
    if (ready <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Without Nagle's delay, small trickled pieces go out when written instead of being merged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    c->id = ++accepted_;
    connections_.push_back(c);
    threads_.emplace_back([this, c] { serve(c); });
  }
}

void LoopbackServer::serve(const std::shared_ptr<Connection>& c) {
  bool ok = true;
  if (sslContext_) {
    c->ssl = SSL_new(static_cast<SSL_CTX*>(sslContext_));
    SSL_set_fd(c->ssl, c->fd);
    ok = SSL_accept(c->ssl) == 1;  // a client that refuses our certificate ends here
  }
  for (int onConnection = 1; ok; ++onConnection) {
    RecordedRequest request;
    request.connection = c->id;
    request.onConnection = onConnection;
    std::string line;
    if (!c->readLine(line) || line.empty()) break;
    {
      auto sp1 = line.find(' '), sp2 = line.rfind(' ');
      if (sp1 == std::string::npos || sp2 == sp1) break;
      request.method = line.substr(0, sp1);
      request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      request.version = line.substr(sp2 + 1);
      auto q = request.target.find('?');
      request.path = request.target.substr(0, q);
      if (q != std::string::npos) request.query = request.target.substr(q + 1);
    }
    while (c->readLine(line) && !line.empty()) {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    Route route;
    {
      std::lock_guard lock(mutex_);
      auto it = routes_.find(request.path);
      if (it != routes_.end()) route = it->second;
    }
    if (auto expect = request.header("Expect"); expect && sameName(*expect, "100-continue")) {
      static const char interim[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!c->writeAll(interim, sizeof interim - 1)) break;
    }
    auto between = [&] { return pause(route.options.readIntervalSeconds); };
    auto te = request.header("Transfer-Encoding");
    if (te && te->find("chunked") != std::string::npos) {
      request.chunked = true;
      bool good = true;
      while (good) {
        good = c->readLine(line);
        if (!good) break;
        std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
        if (size == 0) {
          while ((good = c->readLine(line)) && !line.empty()) {
          }
          break;
        }
        std::string crlf;
        good = c->readExactly(size, request.body, route.options.readChunkBytes, between) && c->readLine(crlf);
      }
      if (!good) break;
    } else if (auto length = request.header("Content-Length")) {
      if (!c->readExactly(std::strtoul(length->c_str(), nullptr, 10), request.body, route.options.readChunkBytes,
                          between)) {
        break;
      }
    }
    bool overLimit;
    {
      std::lock_guard lock(mutex_);
      if (options_.keepBodies) {
        requests_.push_back(request);
      } else {
        std::string body = std::move(request.body);
        requests_.push_back(request);
        request.body = std::move(body);
      }
      overLimit = requests_.size() > options_.maxRequests;
      changed_.notify_all();
    }
    Response response = overLimit ? Response::text(503, "request limit reached")
                        : route.handler ? route.handler(request)
                                        : Response::text(404, "no route for " + request.path);
    if (overLimit) response.close = true;
    if (response.closeUnanswered) break;
    auto connectionHeader = request.header("Connection");
    bool closeAfter = response.close || (connectionHeader && sameName(*connectionHeader, "close"));
    const bool notifyClose = response.closeAfterAnswer;
    if (!sendResponse(*c, std::move(response), request) || closeAfter) break;
    if (notifyClose) {
      if (c->ssl) SSL_shutdown(c->ssl);
      break;
    }
  }
  {
    std::lock_guard lock(c->mutex);
    c->closed = true;
    if (c->ssl) SSL_free(c->ssl);  // no close_notify: a dropped connection must look dropped
    c->ssl = nullptr;
    ::close(c->fd);
  }
  std::lock_guard lock(mutex_);
  ++closed_;
  changed_.notify_all();
}

// Returns false when the connection must end: on stopping, on a failed write or after a scripted
// drop.
bool LoopbackServer::sendResponse(Connection& c, Response r, const RecordedRequest& request) {
  if (r.delaySeconds > 0 && !pause(r.delaySeconds)) return false;
  if (!r.holdKey.empty()) {
    std::unique_lock lock(mutex_);
    held_.insert(r.holdKey);
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ || released_.count(r.holdKey) > 0; });
    // Erasing by iterator removes one entry; erasing by key would also drop other responses held
    // under the same key.
    held_.erase(held_.find(r.holdKey));
    if (stopping_) return false;
  }
  std::string body = r.gzip ? gzipped(r.body) : r.body;
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
  if (r.gzip) head += "Content-Encoding: gzip\r\n";
  // A Content-Length among the scripted headers is sent as it stands. Otherwise it is the length
  // after compression.
  if (r.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!findHeader(r.headers, "Content-Length")) {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  if (r.close) head += "Connection: close\r\n";
  head += "\r\n";
  // These responses have no body on the wire, but the head above was built from the full body and
  // keeps its length.
  bool noBody = request.method == "HEAD" || r.status == 204 || r.status == 304;
  std::string wire;
  if (noBody) {
    body.clear();
  } else if (r.chunked) {
    // A body of 2500 bytes with chunkSize 1000 goes out as chunks 3e8, 3e8 and 1f4; an empty body
    // sends just the final 0 chunk. chunkSize must be above zero for the loop to advance.
    for (std::size_t at = 0; at < body.size(); at += r.chunkSize) {
      std::size_t n = std::min(r.chunkSize, body.size() - at);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      wire += size;
      wire.append(body, at, n);
      wire += "\r\n";
    }
    wire += "0\r\n\r\n";
  } else {
    wire = body;
  }
  if (r.dropAfterBytes >= 0) {
    std::string all = head + wire;
    // The count includes the head and chunk framing: 10 sends "HTTP/1.1 2" for a 200, and 0 sends
    // nothing. A count beyond the end sends the whole response, then closes.
    std::size_t n = std::min(all.size(), static_cast<std::size_t>(r.dropAfterBytes));
    c.writeAll(all.data(), n);
    return false;
  }
  if (!c.writeAll(head.data(), head.size())) return false;
  if (r.trickleBytes == 0) return c.writeAll(wire.data(), wire.size());
  // Pieces are cut from the framed bytes, so chunk sizes count too. Ten bytes at 4 a time go as 4,
  // 4 and 2, with two pauses.
  for (std::size_t at = 0; at < wire.size(); at += r.trickleBytes) {
    if (at > 0 && !pause(r.trickleIntervalSeconds)) return false;
    if (!c.writeAll(wire.data() + at, std::min(r.trickleBytes, wire.size() - at))) return false;
  }
  return true;
}

}  // namespace test_support
