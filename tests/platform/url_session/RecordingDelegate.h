/*
 * Turns the callbacks of a URL session into a list of short texts that a test can wait for and
 * compare. A callback opens a Scope for the threading checks, records its text, and then stores
 * results under the mutex or answers its handler. Waiting tests sleep on one condition variable,
 * which is signalled by recording and again when completions or invalidations are counted. The
 * scripted answers and the queue are plain fields without a lock, so set them before events can
 * arrive; makeSession sets the queue before it creates the session.
 */
#pragma once
// A delegate for tests: records every event as a short text, in order
// (repeated progress events of one kind count once), checks that events run
// one at a time on the session's delegate queue, and answers as scripted.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/url_session/URLSession.h"
#include "platform/url_session/URLSessionDelegate.h"

namespace url_session_test {

using namespace platform;

class RecordingDelegate : public URLSessionDelegate {
 public:
  // Scripted answers (run on the delegate queue); unset: the default.
  std::function<void(const std::shared_ptr<URLRequest>&, RedirectHandler)> onRedirect;
  std::function<void(const std::shared_ptr<URLAuthenticationChallenge>&, ChallengeHandler)> onChallenge;
  std::function<void(const std::shared_ptr<URLResponse>&, ResponseHandler)> onResponse;
  // Called once per request for a stream, so it has to return a fresh one each time; a 307
  // redirect asks twice.
  std::function<std::shared_ptr<InputStream>()> makeBodyStream;
  // Runs without the mutex held, so it may use the accessors of this class.
  std::function<void(std::int64_t totalWritten)> onWrite;

  // While this is null, only overlapping events are detected, not the wrong queue.
  std::shared_ptr<OperationQueue> queue;  // the queue events must run on

  // Returns a copy, so a test can walk the list while more events arrive.
  [[nodiscard]] std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  [[nodiscard]] std::string joined() const {
    std::string out;
    for (const auto& e : events()) out += (out.empty() ? "" : ", ") + e;
    return out;
  }
  // The condition runs with the mutex held, so it must read the fields directly: calling an
  // accessor such as completions() would lock the same mutex twice. Returns false when the time
  // runs out first.
  bool waitFor(const std::function<bool()>& condition, double seconds = 60) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), condition);
  }
  // Counts from the delegate's creation, so a test that runs several tasks in turn waits for 1,
  // then 2, and so on.
  bool waitForCompletions(int n, double seconds = 60) const {
    return waitFor([&] { return completions_ >= n; }, seconds);
  }
  bool waitForInvalidation(double seconds = 60) const {
    return waitFor([&] { return invalidations_ > 0; }, seconds);
  }
  // Matches by prefix, so "response" finds "response 200" and "complete" also finds "complete
  // -999". An event recorded before the call counts too.
  bool waitForEvent(const std::string& prefix, double seconds = 60) const {
    return waitFor(
        [&] {
          for (const auto& e : events_) {
            if (e.rfind(prefix, 0) == 0) return true;
          }
          return false;
        },
        seconds);
  }
  [[nodiscard]] int completions() const { return locked(completions_); }
  [[nodiscard]] int invalidations() const { return locked(invalidations_); }
  [[nodiscard]] ErrorRef error() const { return locked(error_); }
  // Gives 0 when there is no error, which lets tests compare success and failure in one way.
  [[nodiscard]] std::int64_t errorCode() const {
    auto e = error();
    return e ? e->code() : 0;
  }
  [[nodiscard]] std::string body() const { return locked(body_); }
  [[nodiscard]] std::string downloaded() const { return locked(downloaded_); }
  [[nodiscard]] std::shared_ptr<URLResponse> response() const { return locked(response_); }
  // Once set, the flag stays set, so one check at the end of a test covers all earlier events.
  [[nodiscard]] bool violations() const { return violation_.load(); }
  [[nodiscard]] std::int64_t totalSent() const { return locked(totalSent_); }

  // --- events ---
  void didBecomeInvalidWithError(const std::shared_ptr<URLSession>&, const ErrorRef&) override {
    Scope s(*this);
    record("invalid");
    // Taken only after record() has released the same mutex; holding it across that call would
    // deadlock.
    std::lock_guard lock(mutex_);
    ++invalidations_;
    changed_.notify_all();
  }
  void willPerformHTTPRedirection(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                  const std::shared_ptr<HTTPURLResponse>& response,
                                  const std::shared_ptr<URLRequest>& request, RedirectHandler handler) override {
    Scope s(*this);
    record("redirect " + std::to_string(response->statusCode()));
    if (onRedirect) {
      // The handler is handed over whole, so a script may keep it and answer after this callback
      // has returned.
      onRedirect(request, std::move(handler));
    } else {
      handler(request);
    }
  }
  void didReceiveChallenge(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                           const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                           ChallengeHandler handler) override {
    Scope s(*this);
    record("challenge");
    if (onChallenge) {
      onChallenge(challenge, std::move(handler));
    } else {
      handler(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
    }
  }
  void needNewBodyStream(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                         BodyStreamHandler handler) override {
    Scope s(*this);
    record("bodyStream");
    handler(makeBodyStream ? makeBodyStream() : nullptr);
  }
  void didSendBodyData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&, std::int64_t,
                       std::int64_t total, std::int64_t) override {
    Scope s(*this);
    record("sent");
    std::lock_guard lock(mutex_);
    // The session reports a running total, so the value replaces the old one instead of being
    // added.
    totalSent_ = total;
  }
  void didCompleteWithError(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                            const ErrorRef& error) override {
    Scope s(*this);
    record(error ? "complete " + std::to_string(error->code()) : std::string("complete"));
    std::lock_guard lock(mutex_);
    // The error is stored under the same lock as the count, so a test woken by the completion sees
    // the error that belongs to it.
    error_ = error;
    ++completions_;
    changed_.notify_all();
  }
  void didReceiveResponse(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionDataTask>&,
                          const std::shared_ptr<URLResponse>& response, ResponseHandler handler) override {
    Scope s(*this);
    // A response that is not HTTP has no status and is recorded as "response 0".
    auto http = std::dynamic_pointer_cast<HTTPURLResponse>(response);
    record("response " + std::to_string(http ? http->statusCode() : 0));
    {
      // The lock ends with this block, before any script runs, so the script can call the
      // accessors.
      std::lock_guard lock(mutex_);
      response_ = response;
    }
    if (onResponse) {
      onResponse(response, std::move(handler));
    } else {
      handler(URLSessionResponseDisposition::Allow);
    }
  }
  void didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionDataTask>&,
                      const BytesRef& data) override {
    Scope s(*this);
    record("data");
    std::lock_guard lock(mutex_);
    // Bodies of all data tasks on this delegate go into one string, in order of arrival.
    body_.append(data->begin(), data->end());
  }
  void didFinishDownloadingToURL(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionDownloadTask>& task,
                                 const URL& location) override {
    Scope s(*this);
    record("finished");
    std::string content;
    // The file is read during the event and before the lock is taken, so slow reading holds up no
    // waiting test. A file that cannot be opened leaves the content empty.
    if (std::FILE* f = std::fopen(location.filePath().c_str(), "rb")) {
      char buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
      std::fclose(f);
    }
    std::lock_guard lock(mutex_);
    downloaded_ = content;
    response_ = task->response();
  }
  void didWriteData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionDownloadTask>&, std::int64_t,
                    std::int64_t total, std::int64_t) override {
    Scope s(*this);
    record("write");
    // Called for every write event, including those that record() folds into one entry.
    if (onWrite) onWrite(total);
  }
  void didResumeAtOffset(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionDownloadTask>&,
                         std::int64_t offset, std::int64_t) override {
    Scope s(*this);
    // Reduced to 1 or 0, because the exact offset depends on timing and could not stand in an
    // expected list.
    record("resume " + std::to_string(offset > 0 ? 1 : 0));
  }

 private:
  // Checks the threading contract around every event.
  struct Scope {
    explicit Scope(RecordingDelegate& d) : d_(d) {
      // fetch_add returns the count before the increment, so anything but 0 means another event is
      // still running.
      if (d_.inEvent_.fetch_add(1) != 0) d_.violation_ = true;
      if (d_.queue && !d_.queue->isCurrent()) d_.violation_ = true;
    }
    ~Scope() { d_.inEvent_.fetch_sub(1); }
    RecordingDelegate& d_;
  };
  // The copy is made before the guard is released, so the caller gets a consistent value.
  template <class T>
  T locked(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    // Neighbouring equal events become one: "data", "data", "complete" is stored as "data",
    // "complete". Completions are exempt, so two tasks ending in a row leave two entries.
    if (events_.empty() || events_.back() != event || event.rfind("complete", 0) == 0) events_.push_back(std::move(event));
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  int completions_ = 0;
  int invalidations_ = 0;
  ErrorRef error_;
  std::string body_;
  std::string downloaded_;
  std::shared_ptr<URLResponse> response_;
  std::int64_t totalSent_ = 0;
  std::atomic<int> inEvent_{0};
  std::atomic<bool> violation_{false};
};

// A session on a queue of its own that allows several operations at once,
// so that the one-at-a-time rule is the layer's doing.
inline std::shared_ptr<URLSession> makeSession(const std::shared_ptr<RecordingDelegate>& delegate,
                                               const std::function<void(URLSessionConfiguration&)>& configure = {}) {
  auto configuration = URLSessionConfiguration::ephemeralSessionConfiguration();
  if (configure) configure(*configuration);
  // Stored in the delegate before the session exists, so the queue check is in force from the
  // first event.
  delegate->queue = OperationQueue::create("test delegate queue");
  delegate->queue->setMaxConcurrentOperationCount(4);
  return URLSession::sessionWithConfiguration(*configuration, delegate, delegate->queue);
}

inline URLRequest requestFor(const std::string& url) { return URLRequest(URL::parse(url)); }

}  // namespace url_session_test
