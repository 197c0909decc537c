#pragma once
// What the URL-session benchmarks share: a loopback server in a child
// process (so the CPU time measured is the client's alone; it keeps no
// request bodies, so memory stays flat), a delegate that counts completions,
// and the figures of a comparison.

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>

#include "bench/PairedRounds.h"
#include "bench/PlainCurl.h"
#include "platform/url_session/URLSession.h"
#include "test_support/LoopbackServer.h"

namespace url_session_bench {

// Starts the server in a child process, before any thread of this process
// exists; `routes(server)` scripts it there, and it answers `maxRequests` at
// most. Returns the child's pid, or -1; `port` is 0 when the server did not
// start.
template <class Routes>
pid_t startForkedServer(test_support::ServerOptions::Mode mode, Routes routes, int& port, int maxRequests = 100000) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    test_support::ServerOptions options;
    options.mode = mode;
    options.maxRequests = maxRequests;
    options.maxRunSeconds = 600;
    options.keepBodies = false;
    test_support::LoopbackServer server(options);
    routes(server);
    int p = server.port();
    if (write(fds[1], &p, sizeof p) != sizeof p) _exit(1);
    close(fds[1]);
    pause();  // answers until the parent ends it
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
  close(fds[0]);
  return pid;
}

// The baselines' loop: drives `multi` until no handle is left. Each
// finished handle is removed, then `done(handle, result)` runs and returns
// the handle to add next: the finished one again (reused as it is), a fresh
// one, or nullptr. A finished handle not added again is cleaned up.
template <class Done>
void runPlainLoop(CURLM* multi, Done done) {
  int running = 0;
  do {
    curl_multi_perform(multi, &running);
    int queued;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* finished = msg->easy_handle;
      CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi, finished);
      CURL* next = done(finished, result);
      if (next != finished) curl_easy_cleanup(finished);
      if (next) {
        curl_multi_add_handle(multi, next);
        ++running;
      }
    }
    if (running) curl_multi_poll(multi, nullptr, 0, bench::kPollMilliseconds, nullptr);
  } while (running);
}

inline void stopForkedServer(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

class CompletionCounter : public platform::URLSessionDelegate {
 public:
  void didCompleteWithError(const std::shared_ptr<platform::URLSession>&,
                            const std::shared_ptr<platform::URLSessionTask>&, const platform::ErrorRef& error) override {
    std::lock_guard lock(mutex);
    ++done;
    failures += error ? 1 : 0;
    if (done >= wanted) changed.notify_all();  // a waiter for the invalidation alone is not woken each time
  }
  void didBecomeInvalidWithError(const std::shared_ptr<platform::URLSession>&, const platform::ErrorRef&) override {
    std::lock_guard lock(mutex);
    invalid = true;
    changed.notify_all();
  }
  void waitForDone(int n) {
    std::unique_lock lock(mutex);
    wanted = n;
    changed.wait(lock, [&] { return done >= n; });
  }
  void waitForInvalidation() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return invalid; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int done = 0, failures = 0;
  int wanted = std::numeric_limits<int>::max();  // the count waitForDone waits for
  bool invalid = false;
};

// <prefix>_ours_seconds, _plain_seconds, _throughput_ratio (plain time /
// ours) and _cpu_ratio (ours / plain).
inline void printComparison(const std::string& prefix, const bench::Pairs& pairs) {
  bench::print((prefix + "_ours_seconds").c_str(), bench::Pairs::of(pairs.ours, &bench::Sample::seconds));
  bench::print((prefix + "_plain_seconds").c_str(), bench::Pairs::of(pairs.plain, &bench::Sample::seconds));
  bench::print((prefix + "_throughput_ratio").c_str(), pairs.ratio(&bench::Sample::seconds, false));
  bench::print((prefix + "_cpu_ratio").c_str(), pairs.ratio(&bench::Sample::cpuSeconds, true));
}

}  // namespace url_session_bench
