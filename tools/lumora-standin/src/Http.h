#pragma once
// The HTTP side shared by every party: what a handler answers (Reply), the
// context handlers work in, and one listener (an httplib server on 127.0.0.1
// with its thread) that applies the fault knobs around every handler.
#include "Certificates.h"
#include "Store.h"

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace lumora_standin {

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

[[nodiscard]] Reply jsonReply(int status, const Json& body);
// {"error":{"code":…,"message":…,"status":…}} with the status text of the code.
[[nodiscard]] Reply apiError(int code, const std::string& message);
[[nodiscard]] Reply htmlReply(int status, const std::string& title, const std::string& bodyHtml);
[[nodiscard]] Reply redirectReply(const std::string& location);
[[nodiscard]] std::string htmlEscape(const std::string& text);
[[nodiscard]] std::string urlEncode(const std::string& text);

// Lets slow bodies wait in a way that stop() can cut short.
class Stopper {
 public:
  // False when stopping began before the delay passed.
  bool waitFor(std::chrono::milliseconds delay);
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

struct Context {
  explicit Context(Data data) : store(std::move(data)) {}
  Store store;
  Stopper stopper;
  bool logRequests = false;
  std::unique_ptr<Certificates> certs;
  crypto::Pkey idTokenKey;
  std::string idTokenKeyId;
  std::string storageSecret;  // signs upload policies
  std::string controlToken;
  StandinUrls urls;
};

// The bearer token of a request, or empty.
[[nodiscard]] std::string bearerToken(const httplib::Request& req);

class Listener {
 public:
  using Handler = std::function<Reply(const httplib::Request&)>;

  // `tls` selects https with the context's certificates.
  Listener(Context& context, Endpoint endpoint, std::string label, bool tls, int port, std::size_t threads,
           std::chrono::seconds keepAlive);
  ~Listener();

  // Routes are matched in the order they were added (`pattern` is a regular
  // expression over the path). Must be called before run(). Faults apply
  // unless `faults` is false (the control endpoints must stay reachable).
  void route(const std::string& method, const std::string& pattern, Handler handler, bool faults = true);
  // Answers every request that no route took.
  void fallback(Handler handler);
  [[nodiscard]] httplib::Server& server() { return *server_; }

  // Binds on 127.0.0.1 (throws std::runtime_error when it cannot); the port
  // and origin are known from then on.
  void bind();
  // Serves on a thread of its own.
  void run();
  void stop();
  [[nodiscard]] int port() const { return port_; }
  // "https://127.0.0.1:P" or "http://127.0.0.1:P".
  [[nodiscard]] std::string origin() const;

 private:
  void serve(const Handler& handler, bool faults, const httplib::Request& req, httplib::Response& res);

  Context& context_;
  Endpoint endpoint_;
  std::string label_;
  bool tls_;
  int port_;
  std::unique_ptr<httplib::Server> server_;
  int listenSocket_ = -1;  // the socket bind() listens on
  std::thread thread_;
};

}  // namespace lumora_standin
