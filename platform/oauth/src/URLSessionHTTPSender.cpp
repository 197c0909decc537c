/*
 * Sends HTTP requests through one URL session and reports each outcome to its completion. send
 * builds a session task, registers its completion with the delegate and only then starts it. The
 * delegate gathers body bytes per task under a mutex, up to a size limit, and on the task's end
 * turns them into either a response or an error. The session keeps no cookies and ignores local
 * caches, so one request does not colour the next.
 */
#include "platform/oauth/URLSessionHTTPSender.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/url_session/HTTPURLResponse.h"
#include "platform/url_session/URLSession.h"
#include "platform/url_session/URLSessionConfiguration.h"

namespace platform::oauth {

// Collects each task's answer and hands it to the task's completion.
class URLSessionHTTPSender::Delegate final : public URLSessionDelegate {
 public:
  explicit Delegate(std::size_t limit) : limit_(limit) {}

  void add(const std::shared_ptr<URLSessionTask>& task, Completion completion) {
    std::lock_guard lock(mutex_);
    // The entry lives from here until didCompleteWithError removes it.
    transfers_[task.get()] = Transfer{std::move(completion), {}, false};
  }

  // Passing null declines the redirect, so the request's body and headers are not sent on to
  // another address.
  void willPerformHTTPRedirection(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                  const std::shared_ptr<HTTPURLResponse>&, const std::shared_ptr<URLRequest>&,
                                  RedirectHandler completionHandler) override {
    completionHandler(nullptr);  // the 3xx is the answer
  }

  void didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionDataTask>& dataTask,
                      const BytesRef& data) override {
    bool tooLarge = false;
    {
      std::lock_guard lock(mutex_);
      const auto it = transfers_.find(dataTask.get());
      if (it == transfers_.end()) return;
      Transfer& transfer = it->second;
      // The sum is tested before the bytes are added, so the body never outgrows the limit. With a
      // limit of 10 and 8 bytes held, a chunk of 2 fits and a chunk of 3 is refused. The flag is
      // not reset afterwards, so the transfer still ends as too large even if a later, smaller
      // chunk fits.
      if (transfer.body.size() + data->size() > limit_) {
        transfer.tooLarge = true;
        tooLarge = true;
      } else {
        transfer.body.insert(transfer.body.end(), data->begin(), data->end());
      }
    }
    // Cancelled after the lock is released: the mutex is not recursive, and a callback made from
    // within cancel would otherwise block on it.
    if (tooLarge) dataTask->cancel();
  }

  void didCompleteWithError(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>& task,
                            const ErrorRef& error) override {
    // The transfer is moved out and erased under the lock, and its completion runs without it. A
    // completion may therefore call send again, which locks the same mutex in add, and a second
    // end of the same task finds no entry.
    Transfer transfer;
    {
      std::lock_guard lock(mutex_);
      const auto it = transfers_.find(task.get());
      if (it == transfers_.end()) return;
      transfer = std::move(it->second);
      transfers_.erase(it);
    }
    // Tested before the error, because the cancel in didReceiveData can itself end the task with
    // an error; the caller should learn of the size instead.
    if (transfer.tooLarge) {
      Dictionary details;
      details[Error::kLocalizedDescriptionKey] = Value(std::string("The response is too large."));
      if (const auto url = task->originalRequest()->url()) {
        // The query is dropped because it may carry values that do not belong in an error text.
        details[Error::kFailingURLStringKey] = Value(url->withoutQuery().absoluteString());
      }
      transfer.completion(Error::make(url_error::kDomain, url_error::kBadServerResponse, std::move(details)));
      return;
    }
    if (error) {
      transfer.completion(error);
      return;
    }
    const auto http = std::dynamic_pointer_cast<HTTPURLResponse>(task->response());
    // The cast gives null both for a missing response and for one of another kind.
    if (!http) {
      transfer.completion(Error::withDescription(url_error::kDomain, url_error::kBadServerResponse,
                                                 "The answer is no HTTP response."));
      return;
    }
    HTTPResponse response;
    response.statusCode = http->statusCode();
    for (const auto& [name, value] : http->allHeaderFields()) response.headers.emplace_back(name, value);
    response.body = std::move(transfer.body);
    transfer.completion(std::move(response));
  }

 private:
  struct Transfer {
    Completion completion;
    Bytes body;
    bool tooLarge = false;
  };
  const std::size_t limit_;
  std::mutex mutex_;
  // Guarded by mutex_. The task pointers serve only as keys and are never dereferenced.
  std::map<const URLSessionTask*, Transfer> transfers_;
};

URLSessionHTTPSender::URLSessionHTTPSender(Token, const Options& options)
    : delegate_(std::make_shared<Delegate>(options.maxResponseBytes)) {
  auto configuration = URLSessionConfiguration::ephemeralSessionConfiguration();
  configuration->setHTTPCookieStorage(nullptr);
  configuration->setHTTPShouldSetCookies(false);
  configuration->setRequestCachePolicy(URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
  configuration->setTrustAnchorsPEM(options.trustAnchorsPEM);
  if (options.networkInterfaceProbe) configuration->setNetworkInterfaceProbe(options.networkInterfaceProbe);
  session_ = URLSession::sessionWithConfiguration(*configuration, delegate_, nullptr);
}

std::shared_ptr<URLSessionHTTPSender> URLSessionHTTPSender::create() { return create(Options{}); }

std::shared_ptr<URLSessionHTTPSender> URLSessionHTTPSender::create(const Options& options) {
  return std::make_shared<URLSessionHTTPSender>(Token{}, options);
}

// A session's I/O thread that ends while the process exits races the TLS
// library's clean-up at exit, so a sender's session is never invalidated:
// it stays here, idle, for the life of the process (senders are few: the
// default one, and one per trust setting in tests). Requests still in flight
// when the sender goes complete as usual.
URLSessionHTTPSender::~URLSessionHTTPSender() {
  static std::mutex mutex;
  // Held through a pointer that is never deleted, so no static destructor ends the sessions at
  // exit.
  static auto* const kept = new std::vector<std::shared_ptr<URLSession>>();
  std::lock_guard lock(mutex);
  kept->push_back(std::move(session_));
}

void URLSessionHTTPSender::send(HTTPRequest request, Completion completion) {
  auto urlRequest = URLRequest::create(request.url);
  urlRequest->setHTTPMethod(request.method);
  for (const auto& [name, value] : request.headers) urlRequest->setValue(value, name);
  // An empty body is left unset rather than set to zero bytes.
  if (!request.body.empty()) urlRequest->setHTTPBody(std::make_shared<const Bytes>(std::move(request.body)));
  urlRequest->setTimeoutInterval(request.timeoutSeconds);
  urlRequest->setHTTPShouldHandleCookies(false);
  const auto task = session_->dataTaskWithRequest(*urlRequest);
  // Has to come before resume: an answer that arrived for an unregistered task would be dropped
  // and its completion never called.
  delegate_->add(task, std::move(completion));
  task->resume();
}

}  // namespace platform::oauth
