// New TLS connections through the URL-loading layer against a plain libcurl
// multi loop doing the same work with curl's own peer check (test CA,
// shared TLS session cache). The server, in a child process, closes the
// connection after every answer, so every request opens a new connection.
//
// Prints, as medians of paired rounds (ours and plain back to back, the
// order alternating) with their spread:
//   url_session_tls_sequential_*: 100 requests one after the other, a
//     delegate that leaves the trust challenge to the default handling;
//   url_session_tls_deciding_*: 200 requests, 10 connections at a time, a
//     delegate that judges each chain itself on another queue before it
//     answers (as the session fetcher does);
// each with the milliseconds per new connection (wall time / requests), the
// times, plain time / ours and ours CPU / plain.

#include <curl/curl.h>

#include <cstdio>
#include <functional>
#include <string>

#include "bench/Figure.h"
#include "bench_url_session.h"
#include "platform/dispatch/DispatchQueue.h"
#include "test_support/TestCertificates.h"

namespace {

using namespace platform;

constexpr int kSequential = 100;
constexpr int kParallel = 200;
constexpr long kConnections = 10;
constexpr int kRounds = 7;
constexpr std::size_t kBodySize = 1024;

// Judges every chain on a global queue and accepts the trusted ones
// explicitly.
class DecidingDelegate : public url_session_bench::CompletionCounter {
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
bool runOurs(const std::string& url, int requests, long parallel,
             const std::shared_ptr<url_session_bench::CompletionCounter>& delegate) {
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
  delegate->waitForInvalidation();
  std::lock_guard lock(delegate->mutex);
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
  int added = 0, ok = 0;
  auto make = [&] {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &anchors);
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    ++added;
    return e;
  };
  for (long i = 0; i < (parallel == 1 ? 1 : requests); ++i) curl_multi_add_handle(multi, make());
  url_session_bench::runPlainLoop(multi, [&](CURL*, CURLcode result) -> CURL* {
    ok += result == CURLE_OK;
    if (parallel > 1 || added == requests) return nullptr;
    return make();
  });
  curl_multi_cleanup(multi);
  curl_share_cleanup(share);
  return ok == requests;
}

}  // namespace

int main() {
  (void)test_support::TestCertificates::shared();  // made once, before the fork, so both sides share the CA
  int port = 0;
  pid_t server = url_session_bench::startForkedServer(
      test_support::ServerOptions::Mode::TLS,
      [](test_support::LoopbackServer& server) {
        test_support::Response answer = test_support::Response::text(200, std::string(kBodySize, 'g'));
        answer.close = true;
        server.route("/close", answer);
      },
      port);
  if (server <= 0 || port == 0) {
    std::fprintf(stderr, "bench_url_session_tls: server did not start\n");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/close";
  struct Phase {
    const char* name;
    const char* figure;
    int requests;
    long parallel;
    std::function<std::shared_ptr<url_session_bench::CompletionCounter>()> delegate;
  };
  const Phase phases[] = {
      {"sequential", "100 new TLS connections one after the other", kSequential, 1, [] { return std::make_shared<url_session_bench::CompletionCounter>(); }},
      {"deciding", "200 new TLS connections, 10 at a time, trust judged by the delegate", kParallel, kConnections, [] { return std::make_shared<DecidingDelegate>(); }},
  };
  bool good = true;
  for (const auto& phase : phases) {
    auto pairs = bench::pairedRounds(
        kRounds, [&] { return runOurs(url, phase.requests, phase.parallel, phase.delegate()); },
        [&] { return runPlain(url, phase.requests, phase.parallel); });
    if (!pairs.complete) {
      std::fprintf(stderr, "bench_url_session_tls: a %s transfer failed\n", phase.name);
      good = false;
      break;
    }
    std::string prefix = std::string("url_session_tls_") + phase.name;
    double perConnection = 1000.0 / phase.requests;
    const auto ours = bench::Pairs::of(pairs.ours, &bench::Sample::seconds).scaled(perConnection);
    const auto plain = bench::Pairs::of(pairs.plain, &bench::Sample::seconds).scaled(perConnection);
    bench::print((prefix + "_ours_ms_per_connection").c_str(), ours);
    bench::print((prefix + "_plain_ms_per_connection").c_str(), plain);
    url_session_bench::printComparison(prefix, pairs);
    bench::printFigure({.name = std::string(phase.figure) + ", ours / plain libcurl multi (throughput)",
                        .ours = bench::amount(ours.median, "%.2f", "ms per connection"),
                        .baseline = bench::amount(plain.median, "%.2f", "ms per connection"),
                        .ratio = pairs.ratio(&bench::Sample::seconds, false)});
  }
  url_session_bench::stopForkedServer(server);
  return good ? 0 : 1;
}
