// Throughput and CPU of the URL-loading layer against a plain libcurl multi
// loop doing the same work, 10 connections at a time to a loopback server:
// 1,000 GETs of 4 KB, and separately 100 POSTs of 4 MB. The server runs in a
// child process and keeps no request bodies, so the CPU time measured is the
// client's alone and memory stays flat.
//
// Prints, as medians of paired rounds (ours and plain back to back, the
// order alternating) with their spread:
//   url_session_get_throughput_ratio <plain time / ours>
//   url_session_get_cpu_ratio <ours CPU / plain>
//   url_session_post_throughput_ratio, url_session_post_cpu_ratio likewise;
// and each ratio as a figure of the table, GET and POST apart; and the
// context switches of the whole process per request on each side
// (<phase>_ours_switches_per_request, <phase>_plain_switches_per_request).
// The GETs also run beside a tuned multi loop (a window of 20 transfers in
// the multi handle, each easy handle reused for the next GET), as
// url_session_get_tuned_* and two more figures: what a careful hand-written
// client pays, not only a straightforward one.
//
// Usage: bench_url_session [rounds [get|post]]: more rounds for a steadier
// median on a loaded machine, one phase alone while working on it.

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/Figure.h"
#include "bench/PlainCurl.h"
#include "bench_url_session.h"

namespace {

using namespace platform;

constexpr int kGets = 1000;
constexpr std::size_t kGetSize = 4 * 1024;
constexpr int kPosts = 100;
constexpr std::size_t kPostSize = 4u << 20;
constexpr long kConnections = 10;
// Transfers the tuned loop keeps in its multi handle.
constexpr int kTunedWindow = 20;
// A GET round is short, so more of them steady its median.
constexpr int kGetRounds = 21;
constexpr int kPostRounds = 11;

// One side's work: `gets` GETs or `posts` POSTs.
struct Load {
  int gets = 0;
  int posts = 0;
  [[nodiscard]] std::size_t expectedBytes() const { return static_cast<std::size_t>(gets) * kGetSize; }
};

// --- Ours ---

class CountingDelegate : public url_session_bench::CompletionCounter {
 public:
  void didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionDataTask>&,
                      const BytesRef& data) override {
    std::lock_guard lock(mutex);
    bytes += data->size();
  }
  std::size_t bytes = 0;
};

bool runOurs(const std::string& base, const BytesRef& postBody, const Load& load) {
  auto delegate = std::make_shared<CountingDelegate>();
  auto configuration = URLSessionConfiguration::ephemeralSessionConfiguration();
  configuration->setHTTPMaximumConnectionsPerHost(kConnections);
  auto session = URLSession::sessionWithConfiguration(*configuration, delegate, nullptr);
  URLRequest get(URL::parse(base + "/get"));
  URLRequest post(URL::parse(base + "/post"));
  post.setHTTPMethod("POST");
  for (int i = 0; i < load.gets; ++i) session->dataTaskWithRequest(get)->resume();
  for (int i = 0; i < load.posts; ++i) session->uploadTaskWithRequest(post, postBody)->resume();
  session->finishTasksAndInvalidate();
  delegate->waitForInvalidation();
  std::lock_guard lock(delegate->mutex);
  return delegate->done == load.gets + load.posts && delegate->failures == 0 &&
         delegate->bytes >= load.expectedBytes();
}

// --- Plain libcurl multi loop ---

size_t discard(char*, size_t size, size_t count, void* counter) {
  *static_cast<std::size_t*>(counter) += size * count;
  return size * count;
}

bool runPlain(const std::string& base, const BytesRef& postBody, const Load& load) {
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnections);
  std::size_t received = 0;
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  std::string getURL = base + "/get", postURL = base + "/post";
  for (int i = 0; i < load.gets + load.posts; ++i) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    if (i < load.gets) {
      curl_easy_setopt(e, CURLOPT_URL, getURL.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_URL, postURL.c_str());
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, postBody->data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
      curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, bench::kUploadBufferBytes);
    }
    curl_multi_add_handle(multi, e);
  }
  int ok = 0;
  url_session_bench::runPlainLoop(multi, [&](CURL*, CURLcode result) -> CURL* {
    ok += result == CURLE_OK;
    return nullptr;
  });
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return ok == load.gets + load.posts && received >= load.expectedBytes();
}

// --- Tuned libcurl multi loop (GETs): a window of transfers, handles reused ---

bool runTuned(const std::string& base, int gets) {
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnections);
  std::size_t received = 0;
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  const std::string url = base + "/get";
  int started = 0, ok = 0;
  for (; started < gets && started < kTunedWindow; ++started) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_multi_add_handle(multi, e);
  }
  // A finished handle serves the next GET with the same options.
  url_session_bench::runPlainLoop(multi, [&](CURL* finished, CURLcode result) -> CURL* {
    ok += result == CURLE_OK;
    if (started == gets) return nullptr;
    ++started;
    return finished;
  });
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return ok == gets && received >= static_cast<std::size_t>(gets) * kGetSize;
}

// Voluntary and involuntary context switches of this process so far, its
// ended threads included.
long contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Runs `side` and adds the context switches it caused per request to `perRequest`.
template <class Side>
bool countingSwitches(std::vector<double>& perRequest, int requests, Side&& side) {
  long before = contextSwitches();
  bool good = side();
  perRequest.push_back(static_cast<double>(contextSwitches() - before) / requests);
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  const int roundsAsked = argc > 1 ? std::max(1, std::atoi(argv[1])) : 0;  // 0: each phase's own
  const std::string only = argc > 2 ? argv[2] : "";
  // Every side of every round (a GET round runs four: ours and plain, ours
  // and tuned; a POST round two), and a few to spare.
  const int serverRequests =
      4 * std::max(roundsAsked, kGetRounds) * kGets + 2 * std::max(roundsAsked, kPostRounds) * kPosts + 100;
  int port = 0;
  pid_t server = url_session_bench::startForkedServer(
      test_support::ServerOptions::Mode::Plain,
      [](test_support::LoopbackServer& server) {
        server.route("/get", test_support::Response::text(200, std::string(kGetSize, 'g')));
        server.route("/post", [](const test_support::RecordedRequest& r) {
          return test_support::Response::text(200, std::to_string(r.body.size()));
        });
      },
      port, serverRequests);
  if (server <= 0 || port == 0) {
    std::fprintf(stderr, "bench_url_session: server did not start\n");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto postBody = std::make_shared<const Bytes>(kPostSize, 'p');
  struct Phase {
    const char* name;
    const char* figure;
    Load load;
    int rounds;
    double throughputGoal;           // at least, plain time / ours
    std::optional<double> cpuGoal;   // at most, ours CPU / plain
  };
  const Phase phases[] = {{"get", "1000 x 4 KB GET, 10 at a time", {kGets, 0}, kGetRounds, 0.9, 1.3},
                          {"post", "100 x 4 MB POST, 10 at a time", {0, kPosts}, kPostRounds, 0.95, std::nullopt}};
  bool good = true;
  for (const auto& phase : phases) {
    if (!only.empty() && only != phase.name) continue;
    const int requests = phase.load.gets + phase.load.posts;
    std::vector<double> oursSwitches, plainSwitches;
    auto pairs = bench::pairedRounds(
        roundsAsked > 0 ? roundsAsked : phase.rounds,
        [&] { return countingSwitches(oursSwitches, requests, [&] { return runOurs(base, postBody, phase.load); }); },
        [&] { return countingSwitches(plainSwitches, requests, [&] { return runPlain(base, postBody, phase.load); }); });
    if (!pairs.complete) {
      std::fprintf(stderr, "bench_url_session: a %s transfer failed\n", phase.name);
      good = false;
      break;
    }
    std::string prefix = std::string("url_session_") + phase.name;
    // Throughput and CPU of one pairing, each with the phase's goal.
    auto printFigures = [&](const auto& rounds, const std::string& against) {
      const auto throughput = rounds.ratio(&bench::Sample::seconds, false);
      const auto cpu = rounds.ratio(&bench::Sample::cpuSeconds, true);
      const auto median = [](const auto& side, auto field) {
        return bench::amount(bench::Pairs::of(side, field).median * 1e3, "%.1f", "ms");
      };
      bench::printFigure({.name = phase.figure + std::string(", ours / ") + against + " (throughput)",
                          .ours = median(rounds.ours, &bench::Sample::seconds),
                          .baseline = median(rounds.plain, &bench::Sample::seconds),
                          .ratio = throughput,
                          .goal = bench::atLeast(phase.throughputGoal, throughput)});
      bench::printFigure({.name = phase.figure + std::string(", ours / ") + against + " (CPU)",
                          .ours = median(rounds.ours, &bench::Sample::cpuSeconds),
                          .baseline = median(rounds.plain, &bench::Sample::cpuSeconds),
                          .ratio = cpu,
                          .goal = phase.cpuGoal ? bench::atMost(*phase.cpuGoal, cpu) : bench::Goal{}});
    };
    url_session_bench::printComparison(prefix, pairs);
    bench::print((prefix + "_ours_switches_per_request").c_str(), bench::spreadOf(oursSwitches), "%.2f");
    bench::print((prefix + "_plain_switches_per_request").c_str(), bench::spreadOf(plainSwitches), "%.2f");
    printFigures(pairs, "plain libcurl multi");
    if (phase.load.gets == 0) continue;
    // The same GETs beside the tuned loop, held to the same goals.
    auto tuned = bench::pairedRounds(
        roundsAsked > 0 ? roundsAsked : phase.rounds, [&] { return runOurs(base, postBody, phase.load); },
        [&] { return runTuned(base, phase.load.gets); });
    if (!tuned.complete) {
      std::fprintf(stderr, "bench_url_session: a tuned %s transfer failed\n", phase.name);
      good = false;
      break;
    }
    url_session_bench::printComparison(prefix + "_tuned", tuned);
    printFigures(tuned, "tuned libcurl multi, window of 20, handles reused");
  }
  url_session_bench::stopForkedServer(server);
  return good ? 0 : 1;
}
