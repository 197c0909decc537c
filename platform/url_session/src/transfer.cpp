// One task's transfer on the I/O thread: each hop's curl easy handle, the
// curl callbacks, redirects, the response answer, downloads and completion.
// Curl callbacks only record and queue events; handles are added, paused and
// removed outside them.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "default_answers.h"
#include "response_head_line.h"
#include "session_core.h"

namespace platform::url_session_detail {

namespace {

constexpr int kMaxRedirects = 16;
constexpr std::size_t kMaxRedirectBody = 1 << 20;
constexpr std::size_t kHeldBodyLimit = 256 * 1024;
constexpr std::int64_t kLargeBody = 512 * 1024;
constexpr long kCurlUploadBuffer = 64 * 1024;  // libcurl's default

// Guards the method and the header names, which go into the request as plain text: a space, colon
// or line break in them would change its structure. The range test comes first, so strchr is not
// asked about a zero byte, which would match the end of its own string.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  }
  return true;
}

// Refuses CR and LF, so a value cannot start another header line. A tab and an empty value pass,
// and so do bytes from 0x80 up, because the loop reads them as unsigned.
bool isFieldValue(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Other 3xx codes, such as 300 and 304, are delivered as ordinary final responses even when they
// carry a Location.
bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Restarts the idle clock. It is a steady clock, so a change of the system's time neither shortens
// nor extends the wait.
void touch(Transfer& t) { t.lastActivity = std::chrono::steady_clock::now(); }

// Builds a new error around a copy of the details, so the one passed in, which others may share,
// stays as it was. Domain and code are kept.
ErrorRef withResumeData(const ErrorRef& error, BytesRef resume) {
  Dictionary details = error->userInfo();
  details[kURLSessionDownloadTaskResumeData] = Value(std::move(resume));
  return Error::make(error->domain(), error->code(), std::move(details));
}

// RFC 9110 §9.2.2: a second copy of such a request has the effect of one.
bool isIdempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" || method == "PUT" ||
         method == "DELETE";
}

std::optional<std::chrono::steady_clock::time_point> deadlineFor(const URLSessionConfiguration& configuration,
                                                                 std::int64_t bodyLength) {
  double seconds = configuration.timeoutIntervalForResource();
  if (seconds <= 0) return std::nullopt;
  if (bodyLength > 0 && configuration.resourceTimeoutBodyRate() > 0) {
    seconds += static_cast<double>(bodyLength) / configuration.resourceTimeoutBodyRate();
  }
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// Whether the server has closed the connection between these ports (its FIN
// has arrived): it reads nothing more from it. curl's own check of a kept
// connection takes a TLS close_notify waiting there for data and picks the
// connection all the same. curl tells a callback the ports, not the socket.
bool peerHasClosed(const std::vector<curl_socket_t>& sockets, int localPort, int peerPort) {
  for (curl_socket_t socket : sockets) {
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || portOf(local) != localPort ||
        portOf(peer) != peerPort) {
      continue;
    }
    pollfd p{socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }
  return false;
}

}  // namespace

// The curl callbacks and the hop steps, with access to the core.
struct TransferOps {
  static size_t onHeader(char* buffer, size_t size, size_t count, void* userdata);
  static size_t onWrite(char* buffer, size_t size, size_t count, void* userdata);
  static size_t onRead(char* buffer, size_t size, size_t count, void* userdata);
  static int onSeek(void* userdata, curl_off_t offset, int origin);
  static int onProgress(void* userdata, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                        curl_off_t uploaded);
  static int onRequestReady(void* userdata, char* peer, char* local, int peerPort, int localPort);
  static curl_socket_t onOpenSocket(void* userdata, curlsocktype purpose, curl_sockaddr* address);
  // Its data is the session: a connection may close long after the
  // transfer that opened it is gone.
  static int onCloseSocket(void* userdata, curl_socket_t socket);

  static void setUpHandle(CURL* e, EasySetup& setup, Transfer& t);
  static void setBody(CURL* e, EasySetup& setup, Transfer& t, const std::string& method);
  static void afterBodyStream(Transfer& t);
  static void configureAndAdd(Transfer& t);
  static HTTPHeaderFields headerFields(const Transfer& t);
  static bool openBody(Transfer& t, const std::optional<std::string>& declaredLength);
  static void startClocks(Transfer& t, const std::string& method);
  static void setHeaderLines(CURL* e, Transfer& t, const HTTPHeaderFields& fields);
  static void headersComplete(Transfer& t);
  static void prepareDownloadFile(Transfer& t);
  static void answerResponse(Transfer& t, URLSessionResponseDisposition disposition);
  static void handleRedirect(Transfer& t);
  static void answerRedirect(Transfer& t, std::shared_ptr<URLRequest> request);
  static void deliverFinal(Transfer& t);
  static void finishFinal(Transfer& t);
  static void resetHop(Transfer& t);
  static ErrorRef curlError(Transfer& t, CURLcode result, long osErrno);
  static bool resumable(const Transfer& t);
  // Whether a data answer of this length is past the configuration's limit.
  static bool exceedsLimit(const Transfer& t, std::int64_t length);
  static BytesRef resumeData(const Transfer& t);
  static void releaseEasy(Transfer& t);
};

// Decides both directions: whether afterBodyStream asks for cookies to send and whether
// headersComplete stores those received. It is judged by the hop's request, so an answer to a
// redirect can change it.
bool SessionCore::shouldHandleCookies(const Transfer& t) const {
  return configuration_->HTTPShouldSetCookies() && configuration_->httpCookieStorage() && t.hopRequest &&
         t.hopRequest->httpShouldHandleCookies();
}

// Clears what belongs to a single hop. The redirect count and hopRequest survive because the next
// hop needs them. The easy handle, header list and body file are not touched: onDone has released
// them before a redirect is followed.
void TransferOps::resetHop(Transfer& t) {
  t.status = 0;
  t.httpVersion.clear();
  t.headers = HTTPHeaderFields();
  t.setCookieLines.clear();
  t.headersDone = false;
  t.hopResponse.reset();
  t.isRedirectHop = false;
  t.redirectTarget.reset();
  t.redirectBody.clear();
  t.responsePending = false;
  t.paused = false;
  t.transferDone = false;
  t.hopBody = BodySource::None;
  t.bytes.reset();
  // -1 stands for an unknown length. It remains so for a stream without a usable Content-Length,
  // and the body is then sent chunked.
  t.bodyLength = -1;
  t.bodyError.reset();
  t.cookies.reset();
  if (t.stream) t.stream->close();
  t.stream.reset();
  // onProgress compares curl's upload count, which starts at zero for each transfer, with
  // totalSent. A total left from the previous hop would hide the new hop's progress.
  t.totalSent = 0;
  t.pendingSent = 0;
}

// Entry point of every hop, the first as well as those that answerRedirect starts. It validates
// the URL, fixes the timeout and picks the body, then either moves on at once or leaves the
// transfer waiting for the delegate's stream.
void SessionCore::startHop(Transfer& t) {
  TransferOps::resetHop(t);
  const URLRequest& request = *t.hopRequest;
  if (!request.url() || request.url()->host().empty()) {
    fail(t, transportError(t, TransportFailure::BadURL));
    return;
  }
  const std::string& scheme = request.url()->scheme();
  if (scheme != "http" && scheme != "https") {
    fail(t, transportError(t, TransportFailure::UnsupportedScheme));
    return;
  }
  // The shorter of the two limits applies, and zero or less counts as unset. With 60 configured, a
  // request's 30 gives 30 and its 90 gives 60; with 0 configured, its 90 is used.
  double configured = configuration_->timeoutIntervalForRequest();
  t.timeout = request.timeoutInterval() > 0 && (configured <= 0 || request.timeoutInterval() < configured)
                  ? request.timeoutInterval()
                  : configured;
  {
    std::lock_guard lock(t.core->mutex);
    t.core->currentRequest = t.hopRequest;
  }

  // The body of this hop: an upload task resends its own body unless the
  // hop turned into a GET or HEAD; other tasks send the request's body.
  bool bodyless = request.httpMethod() == "GET" || request.httpMethod() == "HEAD";
  bool needsStream = false;
  // An upload whose method is GET or HEAD falls through to the request's own body. When
  // handleRedirect turned the hop into a GET it also removed that body, so such a hop sends none
  // unless the delegate puts one back.
  if (t.core->kind == URLSessionTaskKind::Upload && !bodyless) {
    t.hopBody = t.core->bodySource;
    t.bytes = t.core->bodyData;
    needsStream = t.hopBody == BodySource::Stream;
  } else if (request.httpBody()) {
    t.hopBody = BodySource::Bytes;
    t.bytes = request.httpBody();
  } else if (request.httpBodyStream()) {
    t.hopBody = BodySource::Stream;
    if (t.redirects == 0) {
      t.stream = request.httpBodyStream();
    } else {
      needsStream = true;  // the first hop consumed the request's stream
    }
  }
  if (!needsStream) {
    TransferOps::afterBodyStream(t);
    return;
  }
  // Set before the event is queued, because an answer is accepted only in this phase. One that
  // comes after the task has moved on is ignored.
  t.phase = Phase::WaitingBodyStream;
  auto handler = answerHandler<std::shared_ptr<InputStream>>(
      "needNewBodyStream", t, [](Transfer& t, std::shared_ptr<InputStream> stream) {
        if (t.phase != Phase::WaitingBodyStream) return;
        if (!stream) {
          t.session->fail(t, t.session->transportError(t, TransportFailure::BodyStreamFailed, 0,
                                                        "The delegate gave no request body stream."));
          return;
        }
        t.stream = std::move(stream);
        TransferOps::afterBodyStream(t);
      });
  auto self = shared_from_this();
  emitFor(t, [self, session = t.core->publicSession, task = t.task, handler] {
    if (auto d = self->delegate()) {
      d->needNewBodyStream(session, task, handler);
    } else {
      // With no delegate there is nobody to supply a stream. The null answer ends the task with
      // BodyStreamFailed instead of leaving it to wait.
      handler(nullptr);
    }
  });
}

// Second entry into configureAndAdd, for a hop that found no free connection slot. Its body stream
// and cookies were obtained before that and are still in the Transfer, so neither is asked for
// again.
void SessionCore::addWaitingHop(Transfer& t) { TransferOps::configureAndAdd(t); }

// Cookies come after the body stream, and each hop asks for its own, since a redirect may lead to
// another host. If the storage answers with no list, the hop goes out without stored cookies.
void TransferOps::afterBodyStream(Transfer& t) {
  SessionCore& s = *t.session;
  if (!s.shouldHandleCookies(t)) {
    configureAndAdd(t);
    return;
  }
  t.phase = Phase::WaitingCookies;
  // A storage that answers at once (on this thread, during the call) needs no
  // trip through the command queue; a later answer arrives as a command.
  struct Rendezvous {
    std::mutex mutex;
    bool inCall = true;
    bool answered = false;
    std::optional<HTTPCookieList> cookies;
  };
  // Shared, because the storage may keep the callback and call it long after this function has
  // returned.
  auto rendezvous = std::make_shared<Rendezvous>();
  auto later = s.answerHandler<std::optional<HTTPCookieList>>(
      "getCookiesForTask", t, [](Transfer& t, std::optional<HTTPCookieList> cookies) {
        if (t.phase != Phase::WaitingCookies) return;
        t.cookies = std::move(cookies);
        configureAndAdd(t);
      });
  auto now = std::this_thread::get_id();
  s.configuration().httpCookieStorage()->getCookiesForTask(
      t.task, [rendezvous, later, now](std::optional<HTTPCookieList> cookies) {
        {
          std::lock_guard lock(rendezvous->mutex);
          // The shortcut takes only the first answer, given on this thread and during the call. An
          // answer from another thread goes through the queue even if the call is still running,
          // since the Transfer belongs to the I/O thread.
          if (rendezvous->inCall && std::this_thread::get_id() == now && !rendezvous->answered) {
            rendezvous->answered = true;
            rendezvous->cookies = std::move(cookies);
            return;
          }
        }
        later(std::move(cookies));
      });
  std::lock_guard lock(rendezvous->mutex);
  // Cleared under the lock, so an answer is either seen by the test below or sent through the
  // queue. None can fall between the two.
  rendezvous->inCall = false;
  if (rendezvous->answered) {
    t.cookies = std::move(rendezvous->cookies);
    ++t.token;  // a later second answer finds no wait
    configureAndAdd(t);
  }
}

// The hop in steps: check the method, gather the header fields, open the
// body, set the clocks, set up the handle, hand it to the multi handle.
void TransferOps::configureAndAdd(Transfer& t) {
  SessionCore& s = *t.session;
  if (!t.holdsSlot && !s.takeConnectionSlot(t)) return;  // back here once its host has room
  const URLRequest& request = *t.hopRequest;
  const URL& url = *request.url();
  const std::string& method = request.httpMethod();
  if (!isToken(method)) {
    s.fail(t, s.transportError(t, TransportFailure::BadURL, 0, "The request method is not a valid token."));
    return;
  }
  HTTPHeaderFields fields = headerFields(t);
  const std::optional<std::string> declaredLength = fields.value("Content-Length");
  fields.remove("Content-Length");  // curl writes the length it sends
  fields.remove("Transfer-Encoding");
  if (!openBody(t, declaredLength)) return;
  startClocks(t, method);

  CURL* e = s.takeEasyHandle(url.scheme() == "http", t.easySetup);
  t.easy = e;
  setUpHandle(e, t.easySetup, t);
  // curl copies the text; a URL without a fragment is sent as it stands.
  curl_easy_setopt(e, CURLOPT_URL,
                   url.fragment() ? url.withoutFragment().absoluteString().c_str() : url.absoluteString().c_str());
  if (url.scheme() == "https") s.tls().configure(e, t);
  setBody(e, t.easySetup, t, method);
  if (t.hopBody != BodySource::None && t.bodyLength < 0) fields.set("Transfer-Encoding", "chunked");
  setHeaderLines(e, t, fields);

  t.phase = Phase::Transferring;
  t.connected = false;
  touch(t);
  curl_multi_add_handle(s.multi(), e);
}

// The configuration's fields, then the request's, then its cookies.
HTTPHeaderFields TransferOps::headerFields(const Transfer& t) {
  const URLRequest& request = *t.hopRequest;
  HTTPHeaderFields fields = t.session->configuration().HTTPAdditionalHeaders();
  fields.merge(request.allHTTPHeaderFields());
  if (t.cookies && !t.cookies->empty() && !request.allHTTPHeaderFields().contains("Cookie")) {
    fields.merge(HTTPCookie::requestHeaderFieldsWithCookies(*t.cookies));
  }
  return fields;
}

// Opens this hop's body and learns its length (-1: unknown, sent chunked);
// false when it cannot be read, after failing the task.
bool TransferOps::openBody(Transfer& t, const std::optional<std::string>& declaredLength) {
  SessionCore& s = *t.session;
  switch (t.hopBody) {
    case BodySource::None: break;
    case BodySource::Bytes: t.bodyLength = t.bytes ? static_cast<std::int64_t>(t.bytes->size()) : 0; break;
    case BodySource::File: {
      t.bodyFile = std::fopen(t.core->bodyFilePath.c_str(), "rb");
      struct stat st {};
      if (!t.bodyFile || ::fstat(::fileno(t.bodyFile), &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        if (t.bodyFile) std::fclose(t.bodyFile);
        t.bodyFile = nullptr;
        s.fail(t, s.transportError(t, TransportFailure::BodyFileUnreadable, 0, {},
                                   posix_error::fromErrno(err ? err : EINVAL, t.core->bodyFilePath)));
        return false;
      }
      t.bodyLength = st.st_size;
      break;
    }
    case BodySource::Stream: {
      if (t.stream->status() == InputStream::Status::NotOpen) t.stream->open();
      if (t.stream->status() == InputStream::Status::Error) {
        s.fail(t, s.transportError(t, TransportFailure::BodyStreamFailed, 0, {}, t.stream->streamError()));
        return false;
      }
      if (declaredLength) {
        char* end = nullptr;
        long long n = std::strtoll(declaredLength->c_str(), &end, 10);
        if (end && *end == 0 && n >= 0) t.bodyLength = n;
      }
      break;
    }
  }
  std::lock_guard lock(t.core->mutex);
  t.core->expectedToSend = t.hopBody == BodySource::None ? 0 : t.bodyLength;
  t.core->sent = 0;
  return true;
}

// The task's total deadline (from its first hop) and whether curl may send
// this hop again on a fresh connection by itself.
void TransferOps::startClocks(Transfer& t, const std::string& method) {
  if (!t.deadline) {
    t.deadline = deadlineFor(t.session->configuration(), t.hopBody == BodySource::None ? 0 : t.bodyLength);
  }
  t.mayRepeat = isIdempotent(method) || t.hopRequest->isSafeToRepeat();
  t.requestsSent = 0;
}

// The header lines curl sends; a field that is not valid HTTP is dropped.
void TransferOps::setHeaderLines(CURL* e, Transfer& t, const HTTPHeaderFields& fields) {
  for (const auto& [name, value] : fields) {
    if (!isToken(name) || !isFieldValue(value)) {
      log::warning("URLSession: dropped a request header field that is not valid HTTP: " + name);
      continue;
    }
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.headerList = curl_slist_append(t.headerList, line.c_str());
  }
  if (!fields.contains("Expect")) t.headerList = curl_slist_append(t.headerList, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
}

// The options every hop shares are set once per handle; the data pointers
// of the callbacks whenever the handle serves another transfer.
void TransferOps::setUpHandle(CURL* e, EasySetup& setup, Transfer& t) {
  if (!setup.configured) {
    setup.configured = true;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // the delegate decides every redirect
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every decoding curl has, undone transparently
    // The idle clock runs from the moment the transfer has a connection of
    // its own to work on (a new socket, or a reused connection), not while
    // it waits for a free connection.
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &TransferOps::onOpenSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &TransferOps::onCloseSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, t.session);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &TransferOps::onRequestReady);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TransferOps::onHeader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TransferOps::onWrite);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &TransferOps::onRead);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &TransferOps::onSeek);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &TransferOps::onProgress);
  }
  if (setup.owner == &t) return;
  setup.owner = &t;
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
  for (CURLoption data : {CURLOPT_OPENSOCKETDATA, CURLOPT_PREREQDATA, CURLOPT_HEADERDATA, CURLOPT_WRITEDATA,
                          CURLOPT_READDATA, CURLOPT_SEEKDATA, CURLOPT_XFERINFODATA}) {
    curl_easy_setopt(e, data, &t);
  }
}

// The method and body of this hop, changing only what the handle's last hop
// left otherwise.
void TransferOps::setBody(CURL* e, EasySetup& setup, Transfer& t, const std::string& method) {
  using Body = EasySetup::Body;
  Body body = Body::None;
  switch (t.hopBody) {
    case BodySource::None:
      body = method == "HEAD" ? Body::Head : method == "POST" ? Body::Empty : Body::None;
      break;
    case BodySource::Bytes: body = Body::Bytes; break;
    case BodySource::File:
    case BodySource::Stream: body = Body::Read; break;
  }
  const bool posts = body == Body::Empty || body == Body::Bytes || body == Body::Read;
  const bool posted = setup.body == Body::Empty || setup.body == Body::Bytes || setup.body == Body::Read;
  if (setup.body == Body::Head && body != Body::Head) curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  // No earlier hop's bytes stay behind: curl would send them in place of the
  // read callback's.
  if (posted && body != Body::Bytes && body != Body::Empty) curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  switch (body) {
    case Body::None:
      if (setup.body != Body::None) curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      break;
    case Body::Head:
      if (setup.body != Body::Head) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      break;
    case Body::Empty:
      if (setup.body != Body::Empty) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      }
      break;
    case Body::Bytes: {
      // Sent straight from the shared bytes (the transfer holds them);
      // progress then comes from curl's upload count.
      static const char empty = 0;
      curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                       t.bytes && !t.bytes->empty() ? reinterpret_cast<const char*>(t.bytes->data()) : &empty);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.bodyLength));
      break;
    }
    case Body::Read:
      if (setup.body != Body::Read) curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.bodyLength));
      break;
  }
  setup.body = body;

  const bool progress = body == Body::Bytes;
  if (progress != setup.progress) {
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, progress ? 0L : 1L);
    setup.progress = progress;
  }
  const bool large = posts && body != Body::Empty && (t.bodyLength < 0 || t.bodyLength > kLargeBody);
  if (large != setup.largeUploadBuffer) {
    // Fewer, larger writes for a large body; curl's own size otherwise.
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, large ? static_cast<long>(kLargeBody) : kCurlUploadBuffer);
    setup.largeUploadBuffer = large;
  }
  // POST goes as curl's own method; a body under another method, or a
  // method curl has no switch for, goes as a custom one.
  const bool custom = posts ? method != "POST" : body == Body::None && method != "GET";
  std::string customMethod = custom ? method : std::string();
  if (customMethod != setup.customMethod) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, custom ? method.c_str() : nullptr);
    setup.customMethod = customMethod;
  }
}

// --- curl callbacks (I/O thread, inside curl_multi_perform) ---

curl_socket_t TransferOps::onOpenSocket(void* userdata, curlsocktype, curl_sockaddr* address) {
  Transfer& t = *static_cast<Transfer*>(userdata);
  t.connected = true;
  touch(t);
  curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != CURL_SOCKET_BAD) t.session->sockets_.push_back(socket);
  return socket;
}

int TransferOps::onCloseSocket(void* userdata, curl_socket_t socket) {
  std::erase(static_cast<SessionCore*>(userdata)->sockets_, socket);
  return ::close(socket);
}

int TransferOps::onRequestReady(void* userdata, char*, char*, int peerPort, int localPort) {
  Transfer& t = *static_cast<Transfer*>(userdata);
  // A second call in one hop is curl's own retry on a fresh connection
  // after a reused one died: the server may have acted on the first copy,
  // unless it had closed that connection before the copy went out.
  if (t.requestsSent++ > 0 && !t.mayRepeat && !t.previousCopyUnread) {
    t.repeatRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t.previousCopyUnread = !t.mayRepeat && peerHasClosed(t.session->sockets_, localPort, peerPort);
  if (!t.connected) {
    t.connected = true;
    touch(t);
  }
  TLSConnections::connectionReady(t.easy);
  return CURL_PREREQFUNC_OK;
}

size_t TransferOps::onHeader(char* buffer, size_t size, size_t count, void* userdata) {
  Transfer& t = *static_cast<Transfer*>(userdata);
  size_t length = size * count;
  touch(t);
  ResponseHeadLine line = readResponseHeadLine(std::string_view(buffer, length));
  switch (line.kind) {
    case ResponseHeadLine::Kind::StatusLine:
      // A new status line: informational answers before it are dropped.
      t.headers = HTTPHeaderFields();
      t.setCookieLines.clear();
      t.httpVersion = std::move(line.httpVersion);
      t.status = line.status;
      break;
    case ResponseHeadLine::Kind::End:
      if (t.status >= 200 && !t.headersDone) headersComplete(t);
      break;
    case ResponseHeadLine::Kind::Field:
      if (equalsIgnoringCase(line.name, "Set-Cookie")) t.setCookieLines.push_back(line.value);
      t.headers.add(line.name, line.value);
      break;
    case ResponseHeadLine::Kind::Ignored:
      break;
  }
  return t.answerTooLarge ? 0 : length;
}

void TransferOps::headersComplete(Transfer& t) {
  SessionCore& s = *t.session;
  t.headersDone = true;
  if (t.hopBody == BodySource::Bytes && t.easy) {
    // The body went out before the answer: report all of it first.
    curl_off_t uploaded = 0;
    curl_easy_getinfo(t.easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    onProgress(&t, 0, 0, 0, uploaded);
  }
  // The fields move into the response; the rest of the hop reads them there.
  t.hopResponse = HTTPURLResponse::create(*t.hopRequest->url(), t.status, std::move(t.httpVersion),
                                          std::exchange(t.headers, HTTPHeaderFields()));
  if (!t.hopResponse) return;
  const HTTPHeaderFields& headers = t.hopResponse->allHeaderFields();
  {
    std::lock_guard lock(t.core->mutex);
    t.core->response = t.hopResponse;
    t.core->expectedToReceive = t.hopResponse->expectedContentLength();
    t.core->received = 0;
  }
  if (s.shouldHandleCookies(t) && !t.setCookieLines.empty()) {
    HTTPCookieList cookies;
    Date now = Date::now();
    for (const auto& line : t.setCookieLines) {
      if (auto c = HTTPCookie::parseSetCookie(line, *t.hopRequest->url(), now)) cookies.push_back(std::move(c));
    }
    if (!cookies.empty()) s.configuration().httpCookieStorage()->storeCookies(cookies, t.task);
  }
  if (isRedirectStatus(t.status)) {
    if (auto location = headers.value("Location")) {
      auto target = URL::resolve(*location, *t.hopRequest->url());
      if (target && (target->scheme() == "http" || target->scheme() == "https")) {
        t.isRedirectHop = true;
        t.redirectTarget = std::move(target);
        return;
      }
    }
  }
  if (exceedsLimit(t, t.hopResponse->expectedContentLength())) {
    t.answerTooLarge = true;  // onHeader ends the transfer before its body
    return;
  }
  deliverFinal(t);
}

bool TransferOps::exceedsLimit(const Transfer& t, std::int64_t length) {
  const std::int64_t limit = t.session->configuration().maximumResponseDataLength();
  return limit > 0 && t.core->kind != URLSessionTaskKind::Download && length > limit;
}

// The final response of the task (also a refused redirect's 3xx).
void TransferOps::deliverFinal(Transfer& t) {
  SessionCore& s = *t.session;
  if (t.core->kind == URLSessionTaskKind::Download) {
    prepareDownloadFile(t);
    return;
  }
  // Such a task gets its response together with the body in complete(), so there is no answer to
  // wait for.
  if (t.core->completionHandler) return;
  if (s.delegateKeepsDefaultResponse.load(std::memory_order_relaxed)) {
    // Allowed already; the event still comes, in its place.
    s.flush(t);
    Event allowed;
    allowed.response = t.hopResponse;
    s.emitRecord(t, Event::Kind::AllowedResponse, std::move(allowed));
    return;
  }
  auto self = s.shared_from_this();
  auto session = t.core->publicSession;
  auto task = std::static_pointer_cast<URLSessionDataTask>(t.task);
  auto response = std::static_pointer_cast<URLResponse>(t.hopResponse);
  // Set before the question is queued, because body bytes can arrive before the answer does, and
  // this flag makes onWrite limit what it holds.
  t.responsePending = true;
  auto handler = s.answerHandler<URLSessionResponseDisposition>(
      "didReceiveResponse", t,
      [](Transfer& t, URLSessionResponseDisposition d) { TransferOps::answerResponse(t, d); });
  s.emitFor(t, [self, session, task, response, handler] {
    if (auto d = self->delegate()) {
      // The note is taken before and after the call, so that only one left by this very call
      // counts. Once it does, later responses in the session take the shortcut above and do not
      // wait for an answer.
      takeDefaultResponseAnswerNote();
      d->didReceiveResponse(session, task, response, handler);
      if (takeDefaultResponseAnswerNote()) self->delegateKeepsDefaultResponse.store(true, std::memory_order_relaxed);
    } else {
      handler(URLSessionResponseDisposition::Allow);
    }
  });
}

// Picks up whatever happened during the wait: held bytes are marked for delivery, a paused
// transfer continues, and one that has already ended is finished. A second answer finds
// responsePending false and is ignored.
void TransferOps::answerResponse(Transfer& t, URLSessionResponseDisposition disposition) {
  SessionCore& s = *t.session;
  if (!t.responsePending) return;
  t.responsePending = false;
  touch(t);
  if (disposition != URLSessionResponseDisposition::Allow) {
    t.pendingData.clear();  // a refused response's held body never reaches the delegate
    s.fail(t, s.transportError(t, TransportFailure::Cancelled));
    return;
  }
  if (!t.pendingData.empty()) s.markDirty(t);
  if (t.paused && t.easy) {
    // Both flags must be cleared before curl is told to continue, since it may call onWrite from
    // within curl_easy_pause. With responsePending still set, the same bytes could pause the
    // transfer again.
    t.paused = false;
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }
  if (t.transferDone) finishFinal(t);
}

// Called from a curl callback, so a failure is only stored in writeError. With no open file,
// onWrite refuses the first bytes and curl ends the transfer; if no body comes, onDone finds the
// error.
void TransferOps::prepareDownloadFile(Transfer& t) {
  SessionCore& s = *t.session;
  const auto& resume = t.core->resume;
  std::int64_t offset = 0;
  if (resume && t.status == 206) {
    // "bytes <first>-<last>/<length>" must start where the file ends.
    auto range = t.hopResponse->valueForHTTPHeaderField("Content-Range");
    long long first = -1;
    // With 5,000 bytes on disk, "bytes 5000-9999/10000" continues at 5,000 and the file is opened
    // for appending. A range with another start, or a plain 200, leaves the offset at 0, and the
    // old content is overwritten.
    if (range && std::sscanf(range->c_str(), "bytes %lld-", &first) == 1 && first == resume->offset) offset = first;
  }
  if (resume) {
    t.tempPath = resume->filePath;
    t.out = std::fopen(t.tempPath.c_str(), offset > 0 ? "ab" : "wb");
  } else {
    std::string pattern = downloadFilePrefix() + "XXXXXX";
    // mkstemp creates the file and writes the chosen name over the X's in place. tempPath is set
    // only on success, so later cleanup does not try to delete a file that was never made.
    int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
      t.tempPath = pattern;
      t.out = ::fdopen(fd, "wb");
    }
  }
  if (!t.out) {
    t.writeError = posix_error::fromErrno(errno, t.tempPath.empty() ? downloadFilePrefix() : t.tempPath);
    return;
  }
  t.resumeOffset = offset;
  t.totalWritten = offset;
  long long length = t.hopResponse->expectedContentLength();
  const HTTPHeaderFields& headers = t.hopResponse->allHeaderFields();
  bool encoded = headers.contains("Content-Encoding");
  // The total for the whole file: 5,000 on disk plus 5,000 to come gives 10,000. For encoded
  // content it is unknown, because Content-Length counts the encoded bytes while the file receives
  // the decoded ones.
  t.expectedWrite = (length >= 0 && !encoded) ? offset + length : -1;
  if (t.status == 200 || t.status == 206) {
    // Prefers the ETag and falls back to the modification date. With neither it is empty, and
    // resumable() then refuses to offer resume data.
    t.validator = headers.value("ETag").value_or(headers.value("Last-Modified").value_or(""));
  }
  if (!resume) return;
  auto self = s.shared_from_this();
  std::int64_t expected = t.expectedWrite;
  s.emitFor(t, [self, session = t.core->publicSession,
                task = std::static_pointer_cast<URLSessionDownloadTask>(t.task), offset, expected] {
    if (auto d = self->delegate()) d->didResumeAtOffset(session, task, offset, expected);
  });
}

size_t TransferOps::onWrite(char* text, size_t size, size_t count, void* userdata) {
  Transfer& t = *static_cast<Transfer*>(userdata);
  size_t length = size * count;
  // As bytes, so that copies are one memmove rather than a loop of conversions.
  const auto* buffer = reinterpret_cast<const std::uint8_t*>(text);
  touch(t);
  if (t.isRedirectHop) {
    size_t room = kMaxRedirectBody - std::min(kMaxRedirectBody, t.redirectBody.size());
    t.redirectBody.insert(t.redirectBody.end(), buffer, buffer + std::min(room, length));
    return length;
  }
  if (t.core->kind == URLSessionTaskKind::Download) {
    if (!t.out) return 0;
    if (std::fwrite(buffer, 1, length, t.out) != length) {
      t.writeError = posix_error::fromErrno(errno, t.tempPath);
      return 0;
    }
    t.pendingWritten += static_cast<std::int64_t>(length);
    t.totalWritten += static_cast<std::int64_t>(length);
    t.session->markDirty(t);
    return length;
  }
  if (exceedsLimit(t, t.totalReceived + static_cast<std::int64_t>(length))) {
    t.answerTooLarge = true;
    return 0;  // curl ends the transfer; nothing more is kept
  }
  if (t.responsePending && t.pendingData.size() + length > kHeldBodyLimit) {
    // Until the delegate allows the response, a little of the body is held
    // back here (so a small answer frees its connection at once); beyond
    // that the transfer pauses, and curl hands the bytes over again later.
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t.pendingData.insert(t.pendingData.end(), buffer, buffer + length);
  t.totalReceived += static_cast<std::int64_t>(length);
  t.session->markDirty(t);
  return length;
}

// Used for file and stream bodies. Zero tells curl that the body has ended. On a read error the
// cause goes into bodyError, which curlError prefers over curl's general abort code.
size_t TransferOps::onRead(char* buffer, size_t size, size_t count, void* userdata) {
  Transfer& t = *static_cast<Transfer*>(userdata);
  size_t room = size * count;
  size_t got = 0;
  switch (t.hopBody) {
    case BodySource::None:
    case BodySource::Bytes: break;  // sent by curl from the bytes themselves
    case BodySource::File:
      got = std::fread(buffer, 1, room, t.bodyFile);
      if (got == 0 && std::ferror(t.bodyFile)) {
        t.bodyError = posix_error::fromErrno(errno, t.core->bodyFilePath);
        return CURL_READFUNC_ABORT;
      }
      break;
    case BodySource::Stream: {
      std::int64_t n = t.stream->read(reinterpret_cast<std::uint8_t*>(buffer), room);
      if (n < 0) {
        t.bodyError = t.stream->streamError();
        if (!t.bodyError) t.bodyError = Error::withDescription(url_error::kDomain, url_error::kUnknown, "stream error");
        return CURL_READFUNC_ABORT;
      }
      got = static_cast<size_t>(n);
      break;
    }
  }
  touch(t);
  t.pendingSent += static_cast<std::int64_t>(got);
  t.totalSent += static_cast<std::int64_t>(got);
  if (got) t.session->markDirty(t);
  return got;
}

int TransferOps::onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  Transfer& t = *static_cast<Transfer*>(userdata);
  // curl also calls this when nothing has moved. Only growth counts as activity; otherwise these
  // calls would keep restarting the idle clock of a stalled upload.
  if (uploaded > t.totalSent) {
    touch(t);
    t.pendingSent += uploaded - t.totalSent;
    t.totalSent = uploaded;
    t.session->markDirty(t);
  }
  return 0;
}

// curl asks for this when it has to send the body again, for example after a reused connection
// turned out to be closed. A file can be rewound; a stream's consumed bytes are gone. The counters
// go back too, so repeated bytes count from the new position.
int TransferOps::onSeek(void* userdata, curl_off_t offset, int origin) {
  Transfer& t = *static_cast<Transfer*>(userdata);
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (t.hopBody != BodySource::File) return CURL_SEEKFUNC_CANTSEEK;
  if (::fseeko(t.bodyFile, offset, SEEK_SET) != 0) return CURL_SEEKFUNC_FAIL;
  t.totalSent = offset;
  t.pendingSent = 0;
  return CURL_SEEKFUNC_OK;
}

// --- End of a hop (I/O thread, outside curl callbacks) ---

void TransferOps::releaseEasy(Transfer& t) {
  if (t.easy) {
    TLSConnections::settle(t, t.session->multi());
    curl_multi_remove_handle(t.session->multi(), t.easy);
    t.session->recycleEasyHandle(t.easy, t.easySetup, t.hopRequest->url()->scheme() == "http");
    t.easy = nullptr;
  }
  if (t.headerList) {
    curl_slist_free_all(t.headerList);
    t.headerList = nullptr;
  }
  t.session->returnConnectionSlot(t);
  if (t.bodyFile) {
    std::fclose(t.bodyFile);
    t.bodyFile = nullptr;
  }
}

ErrorRef TransferOps::curlError(Transfer& t, CURLcode result, long osErrno) {
  SessionCore& s = *t.session;
  std::string text = t.errorBuffer;
  if (t.trustOutcome == TrustOutcome::Cancelled) return s.transportError(t, TransportFailure::Cancelled);
  if (t.trustOutcome == TrustOutcome::Rejected) return s.transportError(t, TransportFailure::UntrustedCertificate);
  if (t.bodyError) return s.transportError(t, TransportFailure::BodyStreamFailed, 0, {}, t.bodyError);
  if (t.writeError) return s.transportError(t, TransportFailure::CannotWriteFile, 0, {}, t.writeError);
  if (t.answerTooLarge) {
    return s.transportError(t, TransportFailure::AnswerTooLarge, 0,
                            "The answer is larger than the session allows (" +
                                std::to_string(s.configuration().maximumResponseDataLength()) + " bytes).");
  }
  if (t.repeatRefused) {
    log::warning("URLSession: the connection of a " + t.hopRequest->httpMethod() + " to " + t.hopRequest->url()->host() +
                 " closed before any answer; it is not sent again");
    return s.transportError(t, TransportFailure::ConnectionLost);
  }
  TransportFailure failure = TransportFailure::Unknown;
  switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL: failure = TransportFailure::UnsupportedScheme; break;
    case CURLE_URL_MALFORMAT: failure = TransportFailure::BadURL; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: failure = TransportFailure::CannotResolveHost; break;
    case CURLE_COULDNT_CONNECT: failure = TransportFailure::CannotConnect; break;
    case CURLE_OPERATION_TIMEDOUT: failure = TransportFailure::TimedOut; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: failure = TransportFailure::UntrustedCertificate; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_USE_SSL_FAILED: failure = TransportFailure::SecureConnectionFailed; break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_FAIL_REWIND:  // a retry after a dead connection, with a body that cannot start over
    case CURLE_PARTIAL_FILE: failure = TransportFailure::ConnectionLost; break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_RANGE_ERROR: failure = TransportFailure::BadServerResponse; break;
    case CURLE_BAD_CONTENT_ENCODING: failure = TransportFailure::CannotDecodeContent; break;
    case CURLE_WRITE_ERROR: failure = TransportFailure::CannotWriteFile; break;
    default: break;
  }
  return s.transportError(t, failure, static_cast<int>(osErrno), failure == TransportFailure::Unknown ? text : "");
}

void SessionCore::onDone(CURL* easy, CURLcode result) {
  Transfer* found = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&found));
  if (!found) return;
  Transfer& t = *found;
  long osErrno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
  TransferOps::releaseEasy(t);
  // curl 7.88 loses the refusal of a decoded (gzip) piece once all of the
  // encoded body has arrived, and reports success.
  if (result != CURLE_OK || t.answerTooLarge) {
    fail(t, TransferOps::curlError(t, result, osErrno));
    return;
  }
  if (!t.hopResponse) {
    fail(t, transportError(t, TransportFailure::BadServerResponse));
    return;
  }
  if (t.writeError) {
    fail(t, transportError(t, TransportFailure::CannotWriteFile, 0, {}, t.writeError));
    return;
  }
  t.transferDone = true;
  if (t.isRedirectHop) {
    TransferOps::handleRedirect(t);
    return;
  }
  if (t.responsePending) return;  // finishes when the delegate answers
  TransferOps::finishFinal(t);
}

// Builds the follow-up request on a copy and leaves the decision to the delegate. The hop is
// already over, so no connection is held while waiting.
void TransferOps::handleRedirect(Transfer& t) {
  SessionCore& s = *t.session;
  if (t.redirects >= kMaxRedirects) {
    s.fail(t, s.transportError(t, TransportFailure::TooManyRedirects));
    return;
  }
  auto proposed = t.hopRequest->copy();
  const URL& from = *t.hopRequest->url();
  proposed->setURL(*t.redirectTarget);
  const std::string& method = proposed->httpMethod();
  // A 303 turns every method but HEAD into GET, while 301 and 302 do so only for POST. A PUT
  // answered with 302 stays a PUT with its body, and 307 and 308 change nothing. The fields that
  // describe the body go with it.
  if ((t.status == 303 && method != "HEAD") || ((t.status == 301 || t.status == 302) && method == "POST")) {
    proposed->setHTTPMethod("GET");
    proposed->setHTTPBody(nullptr);
    proposed->setHTTPBodyStream(nullptr);
    proposed->setValue(std::nullopt, "Content-Type");
    proposed->setValue(std::nullopt, "Content-Length");
  }
  // Scheme, host and port must all match. Going from http to https on the same host therefore
  // counts as another origin.
  if (from.scheme() != t.redirectTarget->scheme() || from.host() != t.redirectTarget->host() ||
      from.port() != t.redirectTarget->port()) {
    proposed->setValue(std::nullopt, "Authorization");  // never hand credentials to another origin unasked
  }
  t.phase = Phase::WaitingRedirectAnswer;
  auto handler = s.answerHandler<std::shared_ptr<URLRequest>>(
      "willPerformHTTPRedirection", t,
      [](Transfer& t, std::shared_ptr<URLRequest> request) { TransferOps::answerRedirect(t, std::move(request)); });
  auto self = s.shared_from_this();
  s.emitFor(t, [self, session = t.core->publicSession, task = t.task, response = t.hopResponse, proposed, handler] {
    if (auto d = self->delegate()) {
      d->willPerformHTTPRedirection(session, task, response, proposed, handler);
    } else {
      handler(proposed);
    }
  });
}

void TransferOps::answerRedirect(Transfer& t, std::shared_ptr<URLRequest> request) {
  if (t.phase != Phase::WaitingRedirectAnswer) return;
  if (request) {
    ++t.redirects;
    // Copied, so changes the delegate makes to its object afterwards do not reach the running hop.
    t.hopRequest = request->copy();
    t.session->startHop(t);
    return;
  }
  // Refused: the 3xx is the final response, with its body.
  t.isRedirectHop = false;
  // Leaving the waiting phase makes a second answer ineffective.
  t.phase = Phase::Finishing;
  Bytes body = std::move(t.redirectBody);
  t.redirectBody.clear();
  // Comes before the body is put in place, so the response is announced ahead of its data. For a
  // download it also opens the file that the body is written to below.
  deliverFinal(t);
  if (t.core->kind == URLSessionTaskKind::Download) {
    if (t.out && !body.empty()) {
      if (std::fwrite(body.data(), 1, body.size(), t.out) != body.size()) {
        t.session->fail(t, t.session->transportError(t, TransportFailure::CannotWriteFile));
        return;
      }
      t.pendingWritten += static_cast<std::int64_t>(body.size());
      t.totalWritten += static_cast<std::int64_t>(body.size());
    }
  } else {
    t.totalReceived += static_cast<std::int64_t>(body.size());
    t.pendingData = std::move(body);
  }
  // If the delegate must still allow the response, answerResponse finishes instead; onDone has
  // already set transferDone.
  if (!t.responsePending) finishFinal(t);
}

// Successful end of a task. Outstanding data and progress are flushed first, then a download's
// file is announced, and complete() comes last, so the delegate hears of the completion after
// everything else.
void TransferOps::finishFinal(Transfer& t) {
  SessionCore& s = *t.session;
  t.phase = Phase::Finishing;
  s.flush(t);
  if (t.core->kind == URLSessionTaskKind::Download) {
    if (t.writeError || !t.out) {
      s.fail(t, s.transportError(t, TransportFailure::CannotWriteFile, 0, {}, t.writeError));
      return;
    }
    // Closed before the event is queued, so that bytes still buffered are in the file when the
    // delegate opens it.
    std::fclose(t.out);
    t.out = nullptr;
    // Taking the path away from the Transfer keeps complete() from deleting the file before the
    // delegate's turn. From here on the queued event owns it.
    std::string path = std::move(t.tempPath);
    t.tempPath.clear();
    auto self = s.shared_from_this();
    s.emit([self, session = t.core->publicSession, task = std::static_pointer_cast<URLSessionDownloadTask>(t.task),
            path] {
      if (auto d = self->delegate()) d->didFinishDownloadingToURL(session, task, URL::fileURL(path));
      ::unlink(path.c_str());  // the delegate had its chance to move it
    });
  }
  s.complete(t, nullptr);
}

// A resume needs a partial file, at least one byte in it and a validator to recognise the same
// content by. After a write error the count may not match the file, so none is offered.
bool TransferOps::resumable(const Transfer& t) {
  return t.core->kind == URLSessionTaskKind::Download && !t.tempPath.empty() && !t.validator.empty() &&
         t.totalWritten > 0 && (t.status == 200 || t.status == 206) && !t.writeError;
}

BytesRef TransferOps::resumeData(const Transfer& t) {
  ResumeInfo info;
  // This is the URL of the last hop, so a resume after redirects goes directly to where the data
  // came from.
  info.url = t.hopRequest->url()->absoluteString();
  info.headers = t.hopRequest->allHTTPHeaderFields();
  // Both fields describe where this attempt started. The offset and validator stored below take
  // their place.
  info.headers.remove("Range");
  info.headers.remove("If-Range");
  info.filePath = t.tempPath;
  info.offset = t.totalWritten;
  info.validator = t.validator;
  return std::make_shared<const Bytes>(encodeResumeData(info));
}

// Common end for success and failure. What was received is flushed before the completion is
// queued, and the download file is closed before it is kept or deleted. Exactly one of the
// completion handler and the Completed event is used.
void SessionCore::complete(Transfer& t, ErrorRef error) {
  if (error && t.responsePending) t.pendingData.clear();  // the response was never allowed
  t.responsePending = false;
  flush(t);
  TransferOps::releaseEasy(t);
  if (t.stream) t.stream->close();
  if (t.out) {
    std::fclose(t.out);
    t.out = nullptr;
  }
  if (!t.tempPath.empty()) {
    // Only a failed download with usable resume data keeps its file. After a success finishFinal
    // has already cleared tempPath, so this block is skipped.
    if (error && TransferOps::resumable(t)) {
      error = withResumeData(error, TransferOps::resumeData(t));  // the partial file stays for the resume
    } else {
      ::unlink(t.tempPath.c_str());
    }
  }
  std::uint64_t id = t.core->id;
  std::shared_ptr<URLResponse> response;
  {
    std::lock_guard lock(t.core->mutex);
    t.core->state = URLSessionTaskState::Completed;
    // Stored after the resume data was added, so the task's error and the one reported are the
    // same.
    t.core->error = error;
    response = t.core->response;
  }
  {
    std::lock_guard lock(mutex_);
    tasks_.erase(id);
  }
  if (auto handler = t.core->completionHandler) {
    // On an error the handler gets a null body, even if part of it had arrived. The response is
    // still passed if there was one.
    BytesRef body = error ? nullptr : std::make_shared<const Bytes>(std::move(t.completionBody));
    emit([handler, body, response, error] { handler(body, response, error); });
  } else {
    Event completed;
    completed.error = std::move(error);
    emitRecord(t, Event::Kind::Completed, std::move(completed));
  }
  // Comes last, because the steps above still read from the Transfer.
  dropTransfer(id);
}

// Gives up the transfer's resources without completing it: no event is sent, the task's state
// stays as it is, and the Transfer is not dropped here.
void SessionCore::abandon(Transfer& t) {
  TransferOps::releaseEasy(t);
  if (t.stream) t.stream->close();
  if (t.out) {
    std::fclose(t.out);
    t.out = nullptr;
  }
  // A partial download file stays: resume data handed out may name it.
}

void SessionCore::cancelProducingResumeData(TaskCore& task, URLSessionDownloadTask::ResumeDataHandler handler) {
  Work cancel = cancelCommand(task);
  std::uint64_t id = task.id;
  post([self = shared_from_this(), id, cancel, handler] {
    BytesRef bytes;
    // Collected before the cancel runs, since cancelling ends the transfer and with it the path
    // and offset. If the transfer is gone or cannot be resumed, the handler still gets its call,
    // with null.
    if (Transfer* t = self->transferFor(id); t && TransferOps::resumable(*t)) bytes = TransferOps::resumeData(*t);
    if (handler) self->emit([handler, bytes] { handler(bytes); });
    if (cancel) cancel();
  });
}

}  // namespace platform::url_session_detail
