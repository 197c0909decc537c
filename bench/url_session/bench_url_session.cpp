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
//   url_session_post_throughput_ratio, url_session_post_cpu_ratio likewise.

#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "bench_url_session.h"

namespace {

using namespace platform;

constexpr int kGets = 1000;
constexpr std::size_t kGetSize = 4 * 1024;
constexpr int kPosts = 100;
constexpr std::size_t kPostSize = 4u << 20;
constexpr long kConnections = 10;
constexpr int kRounds = 7;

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
    }
    curl_multi_add_handle(multi, e);
  }
  int ok = 0;
  url_session_bench::runPlainLoop(multi, [&](CURLcode result) {
    ok += result == CURLE_OK;
    return false;
  });
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return ok == load.gets + load.posts && received >= load.expectedBytes();
}

}  // namespace

int main() {
  int port = 0;
  pid_t server = url_session_bench::startForkedServer(
      test_support::ServerOptions::Mode::Plain,
      [](test_support::LoopbackServer& server) {
        server.route("/get", test_support::Response::text(200, std::string(kGetSize, 'g')));
        server.route("/post", [](const test_support::RecordedRequest& r) {
          return test_support::Response::text(200, std::to_string(r.body.size()));
        });
      },
      port);
  if (server <= 0 || port == 0) {
    std::fprintf(stderr, "bench_url_session: server did not start\n");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto postBody = std::make_shared<const Bytes>(kPostSize, 'p');
  struct Phase {
    const char* name;
    Load load;
  };
  const Phase phases[] = {{"get", {kGets, 0}}, {"post", {0, kPosts}}};
  bool good = true;
  for (const auto& phase : phases) {
    auto pairs = bench::pairedRounds(
        kRounds, [&] { return runOurs(base, postBody, phase.load); },
        [&] { return runPlain(base, postBody, phase.load); });
    if (!pairs.complete) {
      std::fprintf(stderr, "bench_url_session: a %s transfer failed\n", phase.name);
      good = false;
      break;
    }
    url_session_bench::printComparison(std::string("url_session_") + phase.name, pairs);
  }
  url_session_bench::stopForkedServer(server);
  return good ? 0 : 1;
}
