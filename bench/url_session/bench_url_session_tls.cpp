// New TLS connections through the URL-loading layer against a plain libcurl
// multi loop doing the same work with curl's own peer check (test CA,
// shared TLS session cache). The server, in a child process, closes the
// connection after every answer, so every request opens a new connection.
//
// Prints, as medians of paired rounds (ours and plain back to back, the
// order alternating) with their spread:
//   url_session_tls_sequential_*: 100 requests one after the other, a
//     delegate that leaves the trust challenge to the default handling;
//     milliseconds per new connection, and plain time / ours;
//   url_session_tls_deciding_*: 200 requests, 10 connections at a time, a
//     delegate that judges each chain itself on another queue before it
//     answers (as the session fetcher does): time, plain time / ours.

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "bench/PairedRounds.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/url_session/URLSession.h"
#include "test_support/LoopbackServer.h"
#include "test_support/TestCertificates.h"

namespace {

using namespace platform;

constexpr int kSequential = 100;
constexpr int kParallel = 200;
constexpr long kConnections = 10;
constexpr int kRounds = 7;
constexpr std::size_t kBodySize = 1024;

class CountingDelegate : public URLSessionDelegate {
 public:
  void didCompleteWithError(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                            const ErrorRef& error) override {
    std::lock_guard lock(mutex);
    ++done;
    failures += error ? 1 : 0;
    changed.notify_all();
  }
  void didBecomeInvalidWithError(const std::shared_ptr<URLSession>&, const ErrorRef&) override {
    std::lock_guard lock(mutex);
    invalid = true;
    changed.notify_all();
  }
  void waitForDone(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int done = 0, failures = 0;
  bool invalid = false;
};

// Judges every chain on a global queue and accepts the trusted ones
// explicitly.
class DecidingDelegate : public CountingDelegate {
 public:
  void didReceiveChallenge(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                           const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                           ChallengeHandler answer) override {
    DispatchQueue::global()->async([challenge, answer] {
      auto trust = challenge->protectionSpace()->serverTrust();
      ServerTrustEvaluation evaluation = trust->evaluate();
      if (evaluation.status == 0 && evaluation.result == ServerTrustResult::Unspecified) {
        answer(URLSessionAuthChallengeDisposition::UseCredential, URLCredential::credentialForTrust(trust));
      } else {
        answer(URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, nullptr);
      }
    });
  }
};

// `requests` GETs, `parallel` at a time at most (1: each one starts when the
// one before has completed).
bool runOurs(const std::string& url, int requests, long parallel, const std::shared_ptr<CountingDelegate>& delegate) {
  auto configuration = URLSessionConfiguration::ephemeralSessionConfiguration();
  configuration->setHTTPMaximumConnectionsPerHost(parallel);
  configuration->setTrustAnchorsPEM(test_support::TestCertificates::shared().caCertificatePEM);
  auto session = URLSession::sessionWithConfiguration(*configuration, delegate, nullptr);
  URLRequest get(URL::parse(url));
  for (int i = 0; i < requests; ++i) {
    session->dataTaskWithRequest(get)->resume();
    if (parallel == 1) delegate->waitForDone(i + 1);
  }
  session->finishTasksAndInvalidate();
  std::unique_lock lock(delegate->mutex);
  delegate->changed.wait(lock, [&] { return delegate->invalid; });
  return delegate->done == requests && delegate->failures == 0;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool runPlain(const std::string& url, int requests, long parallel) {
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, parallel);
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  const std::string& ca = test_support::TestCertificates::shared().caCertificatePEM;
  curl_blob anchors{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_NOCOPY};
  int added = 0, running = 0, ok = 0;
  auto add = [&] {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &anchors);
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_multi_add_handle(multi, e);
    ++added;
  };
  for (long i = 0; i < (parallel == 1 ? 1 : requests); ++i) add();
  do {
    curl_multi_perform(multi, &running);
    int queued;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      ok += msg->data.result == CURLE_OK;
      curl_multi_remove_handle(multi, msg->easy_handle);
      curl_easy_cleanup(msg->easy_handle);
      if (parallel == 1 && added < requests) {
        add();
        ++running;
      }
    }
    if (running) curl_multi_poll(multi, nullptr, 0, 10, nullptr);
  } while (running);
  curl_multi_cleanup(multi);
  curl_share_cleanup(share);
  return ok == requests;
}

// The server, in a child process: answers until the parent kills it.
pid_t startServer(int& port) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    test_support::ServerOptions options;
    options.mode = test_support::ServerOptions::Mode::TLS;
    options.maxRequests = 100000;
    options.maxRunSeconds = 600;
    options.keepBodies = false;
    test_support::LoopbackServer server(options);
    test_support::Response answer = test_support::Response::text(200, std::string(kBodySize, 'g'));
    answer.close = true;
    server.route("/close", answer);
    int p = server.port();
    if (write(fds[1], &p, sizeof p) != sizeof p) _exit(1);
    close(fds[1]);
    pause();
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
  close(fds[0]);
  return pid;
}

}  // namespace

int main() {
  (void)test_support::TestCertificates::shared();  // made once, before the fork, so both sides share the CA
  int port = 0;
  pid_t server = startServer(port);  // before any thread of this process exists
  if (server <= 0 || port == 0) {
    std::fprintf(stderr, "bench_url_session_tls: server did not start\n");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/close";
  bool good = true;

  auto sequential = bench::pairedRounds(
      kRounds, [&] { return runOurs(url, kSequential, 1, std::make_shared<CountingDelegate>()); },
      [&] { return runPlain(url, kSequential, 1); });
  if (sequential.complete) {
    double perConnection = 1000.0 / kSequential;
    bench::print("url_session_tls_sequential_ours_ms_per_connection",
                 bench::Pairs::of(sequential.ours, &bench::Sample::seconds).scaled(perConnection));
    bench::print("url_session_tls_sequential_plain_ms_per_connection",
                 bench::Pairs::of(sequential.plain, &bench::Sample::seconds).scaled(perConnection));
    bench::print("url_session_tls_sequential_throughput_ratio", sequential.ratio(&bench::Sample::seconds, false));
    bench::print("url_session_tls_sequential_cpu_ratio", sequential.ratio(&bench::Sample::cpuSeconds, true));
  } else {
    std::fprintf(stderr, "bench_url_session_tls: a sequential transfer failed\n");
    good = false;
  }

  auto deciding = bench::pairedRounds(
      kRounds, [&] { return runOurs(url, kParallel, kConnections, std::make_shared<DecidingDelegate>()); },
      [&] { return runPlain(url, kParallel, kConnections); });
  if (deciding.complete) {
    bench::print("url_session_tls_deciding_ours_seconds", bench::Pairs::of(deciding.ours, &bench::Sample::seconds));
    bench::print("url_session_tls_deciding_plain_seconds", bench::Pairs::of(deciding.plain, &bench::Sample::seconds));
    bench::print("url_session_tls_deciding_throughput_ratio", deciding.ratio(&bench::Sample::seconds, false));
    bench::print("url_session_tls_deciding_cpu_ratio", deciding.ratio(&bench::Sample::cpuSeconds, true));
  } else {
    std::fprintf(stderr, "bench_url_session_tls: a transfer with a deciding delegate failed\n");
    good = false;
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return good ? 0 : 1;
}
