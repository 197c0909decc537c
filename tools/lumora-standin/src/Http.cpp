#include "Http.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstdint>
#include <iostream>
#include <stdexcept>

namespace lumora_standin {
namespace {

const char* statusText(int code) {
  switch (code) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 405: return "METHOD_NOT_ALLOWED";
    case 409: return "ABORTED";
    case 412: return "FAILED_PRECONDITION";
    case 429: return "RESOURCE_EXHAUSTED";
    case 500: return "INTERNAL";
    case 501: return "UNIMPLEMENTED";
    case 503: return "UNAVAILABLE";
    // In the default case 502 gives INTERNAL and 418 gives UNKNOWN.
    default: return code >= 500 ? "INTERNAL" : "UNKNOWN";
  }
}

const char* endpointName(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::Api: return "api";
    case Endpoint::Storage: return "storage";
    case Endpoint::Identity: return "identity";
    case Endpoint::Web: return "web";
    case Endpoint::Any: break;
  }
  return "any";
}

// How many requests the connection of `req` has carried, this one included
// (0 on plain http, where it cannot tell). Kept with the TLS connection, so
// it goes with it.
int requestOnConnection(const httplib::Request& req) {
  if (!req.ssl) return 0;
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  auto* ssl = const_cast<SSL*>(req.ssl);
  const auto count = reinterpret_cast<std::intptr_t>(SSL_get_ex_data(ssl, index)) + 1;
  SSL_set_ex_data(ssl, index, reinterpret_cast<void*>(count));
  return static_cast<int>(count);
}

// Ends the connection under the library's feet: the client reads its end
// before any byte of the answer (which then fails to go out).
void closeConnection(const httplib::Request& req) {
  if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
}

// The answer with one more member, `padBytes` of "x", made piece by piece as
// it is sent, chunked: no length announced, so a client learns the size only
// by reading.
void sendPadded(httplib::Response& res, const std::string& body, const std::string& contentType, std::size_t padBytes) {
  const std::size_t close = body.rfind('}');
  const std::string opening = close == std::string::npos ? "{" : body.substr(0, close);
  const bool empty = opening.find_first_not_of(" \t\r\n{") == std::string::npos;
  auto head = std::make_shared<std::string>(opening + (empty ? "" : ",") + "\"standinPadding\":\"");
  res.set_chunked_content_provider(contentType, [head, padBytes](std::size_t offset, httplib::DataSink& sink) {
    constexpr std::size_t kPiece = 64 * 1024;
    static const std::string filler(kPiece, 'x');
    static const std::string tail = "\"}";
    if (offset < head->size()) return sink.write(head->data() + offset, head->size() - offset);
    const std::size_t padded = offset - head->size();
    if (padded < padBytes) return sink.write(filler.data(), std::min(kPiece, padBytes - padded));
    if (padded == padBytes && !sink.write(tail.data(), tail.size())) return false;
    sink.done();
    return true;
  });
}

void send(httplib::Response& res, Reply reply, const std::optional<Fault>& bodyFault, Stopper& stopper) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (bodyFault && bodyFault->kind == Fault::Kind::Pad) {
    sendPadded(res, reply.body, reply.contentType, bodyFault->padBytes);
    return;
  }
  if (!bodyFault || reply.body.empty() || bodyFault->kind == Fault::Kind::CloseAfterRead) {
    res.set_content(reply.body, reply.contentType);
    return;
  }
  auto body = std::make_shared<std::string>(std::move(reply.body));
  if (bodyFault->kind == Fault::Kind::DropBody) {
    // Announce the whole length, send half, then give up: the client sees the
    // connection end in the middle of the body.
    res.set_content_provider(body->size(), reply.contentType,
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               const std::size_t half = body->size() / 2;
                               if (offset >= half) return false;
                               return sink.write(body->data() + offset, half - offset);
                             });
    return;
  }
  const std::size_t piece = bodyFault->kind == Fault::Kind::Trickle ? bodyFault->pieceBytes
                                                                     : std::max<std::size_t>(1, (body->size() + 7) / 8);
  const auto delay = bodyFault->delay;
  res.set_content_provider(body->size(), reply.contentType,
                           [body, piece, delay, &stopper](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (!stopper.waitFor(delay)) return false;
                             const std::size_t n = std::min(piece, body->size() - offset);
                             return sink.write(body->data() + offset, n);
                           });
}

}  // namespace

Reply jsonReply(int status, const Json& body) { return Reply{status, body.dump(), "application/json", {}}; }

Reply apiError(int code, const std::string& message) {
  return jsonReply(code, Json{{"error", {{"code", code}, {"message", message}, {"status", statusText(code)}}}});
}

// The title is escaped here, but bodyHtml is inserted as it stands, so callers must escape any
// request or user data they put into it.
Reply htmlReply(int status, const std::string& title, const std::string& bodyHtml) {
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                     "</title></head>\n<body>\n<h1>" + htmlEscape(title) + "</h1>\n" + bodyHtml + "\n</body></html>\n";
  return Reply{status, std::move(page), "text/html; charset=utf-8", {}};
}

// The location goes into the header unchanged; callers encode its query values beforehand.
Reply redirectReply(const std::string& location) {
  Reply reply{302, "", "text/plain", {{"Location", location}}};
  return reply;
}

// Escapes both kinds of quotes, so the result also fits inside a quoted attribute. Apply it once:
// a second pass would turn "&lt;" into "&amp;lt;".
std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Works on bytes, so UTF-8 "é" (C3 A9) becomes "%C3%A9" and a space becomes "%20", not "+". The
// loop variable is unsigned to keep the shifted value within 0 to 15 for bytes above 127.
std::string urlEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool Stopper::waitFor(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate makes spurious wake-ups harmless and returns at once if stopping has already
  // begun. The flag is never cleared, so every later wait fails too.
  return !cv_.wait_for(lock, delay, [this] { return stopped_; });
}

void Stopper::stop() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the notification between
    // testing the flag and going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

std::string bearerToken(const httplib::Request& req) {
  const std::string value = req.get_header_value("Authorization");
  static const std::string kPrefix = "Bearer ";
  // The scheme is compared case-sensitively, and "Bearer " with nothing after it counts as no
  // token.
  if (value.size() <= kPrefix.size() || value.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  return value.substr(kPrefix.size());
}

Listener::Listener(Context& context, Endpoint endpoint, std::string label, bool tls, int port, std::size_t threads,
                   std::chrono::seconds keepAlive)
    : context_(context), endpoint_(endpoint), label_(std::move(label)), tls_(tls), port_(port) {
  if (tls) {
    Certificates* certs = context.certs.get();
    server_ = std::make_unique<httplib::SSLServer>([certs](SSL_CTX& ctx) {
      return SSL_CTX_use_certificate(&ctx, certs->leaf()) == 1 && SSL_CTX_use_PrivateKey(&ctx, certs->leafKey()) == 1 &&
             SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1;
    });
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("cannot set up the " + label_ + " listener");
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_keep_alive_timeout(keepAlive.count());
  server_->set_keep_alive_max_count(1000);
  // Headers and body leave in separate writes; without this, Nagle and
  // delayed ACKs add tens of milliseconds to every answer.
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(64u << 20);
  server_->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listenSocket_ = sock;
  });
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    const Reply reply = apiError(500, "internal error");
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType);
  });
  if (context.logRequests) {
    // The path only: queries may carry codes, keys and signatures.
    server_->set_logger([label = label_](const httplib::Request& req, const httplib::Response& res) {
      std::cerr << "lumora-standin: " << label << ' ' << req.method << ' ' << req.path << " -> " << res.status
                << '\n';
    });
  }
}

Listener::~Listener() { stop(); }

void Listener::route(const std::string& method, const std::string& pattern, Handler handler, bool faults) {
  // The wrapper keeps a pointer to this listener, so the object must stay in place while the
  // server can still call it.
  auto wrapped = [this, faults, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    serve(handler, faults, req, res);
  };
  if (method == "GET") {
    server_->Get(pattern, wrapped);
  } else if (method == "POST") {
    // The explicit type selects the overload that reads the whole body first rather than the one
    // with a content reader; serve() passes req.body to the fault lookup.
    server_->Post(pattern, httplib::Server::Handler(wrapped));
  } else if (method == "PATCH") {
    server_->Patch(pattern, httplib::Server::Handler(wrapped));
  } else if (method == "DELETE") {
    server_->Delete(pattern, httplib::Server::Handler(wrapped));
  } else if (method == "PUT") {
    server_->Put(pattern, httplib::Server::Handler(wrapped));
  } else {
    throw std::invalid_argument("unsupported method " + method);
  }
}

void Listener::fallback(Handler handler) {
  // The pattern matches any path and routes are tried in order, so a route of the same method
  // added after this would never be reached. Faults apply here as well.
  for (const char* method : {"GET", "POST", "PATCH", "DELETE", "PUT"}) route(method, ".*", handler);
}

void Listener::serve(const Handler& handler, bool faults, const httplib::Request& req, httplib::Response& res) {
  const bool reused = requestOnConnection(req) > 1;
  std::optional<Fault> fault;
  if (faults) {
    fault = context_.store.with([&](Data& data) { return data.takeFault(endpoint_, req.method, req.path, req.body, reused); });
  }
  if (fault && fault->kind == Fault::Kind::Status) {
    Reply reply = apiError(fault->status, std::string("fault injected on the ") + endpointName(endpoint_));
    if (fault->retryAfterSeconds >= 0) reply.headers.emplace_back("Retry-After", std::to_string(fault->retryAfterSeconds));
    if (fault->status == 401) reply.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    send(res, std::move(reply), std::nullopt, context_.stopper);
    return;
  }
  Reply reply = handler(req);
  if (fault && fault->kind == Fault::Kind::CloseAfterRead) closeConnection(req);
  send(res, std::move(reply), fault, context_.stopper);
}

void Listener::bind() {
  const char* host = "127.0.0.1";
  if (port_ == 0) {
    port_ = server_->bind_to_any_port(host);
    if (port_ <= 0) throw std::runtime_error("cannot bind the " + label_ + " listener");
  } else if (!server_->bind_to_port(host, port_)) {
    throw std::runtime_error("cannot bind the " + label_ + " listener to port " + std::to_string(port_));
  }
  // The library listens with a backlog of 5: a burst of connects from a busy
  // client overflows it and waits a second for the SYN to be sent again.
  // Listening again on the bound socket takes the kernel's limit instead.
  if (listenSocket_ >= 0 && ::listen(listenSocket_, SOMAXCONN) != 0) {
    throw std::runtime_error("cannot raise the " + label_ + " listener's backlog");
  }
}

void Listener::run() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs would be lost, so wait for it (bounded).
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Listener::stop() {
  // Makes a repeated call, or one before run(), do nothing; the destructor relies on this.
  if (!thread_.joinable()) return;
  server_->stop();
  // The join waits for answers still in progress. Slow bodies end early only if the context's
  // stopper has been stopped first.
  thread_.join();
}

std::string Listener::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace lumora_standin
