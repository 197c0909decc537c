// What the layer does for events a delegate does not override.

#include "platform/url_session/URLSessionDelegate.h"

#include <utility>

#include "default_answers.h"

namespace platform::url_session_detail {

namespace {
// One flag per thread, so delegate callbacks running on different threads cannot mix up their
// notes. The note must therefore be taken on the thread that ran the callback.
thread_local bool tDefaultResponseAnswered = false;
}

void noteDefaultResponseAnswer() { tDefaultResponseAnswered = true; }

// Reads and clears in one step, so a note from one response cannot be mistaken for the answer to
// the next.
bool takeDefaultResponseAnswerNote() { return std::exchange(tDefaultResponseAnswered, false); }

}  // namespace platform::url_session_detail

namespace platform {

// Events without a completion handler need no answer, so their defaults are empty.
void URLSessionDelegate::didBecomeInvalidWithError(const std::shared_ptr<URLSession>&, const ErrorRef&) {}

void URLSessionDelegate::willPerformHTTPRedirection(const std::shared_ptr<URLSession>&,
                                                    const std::shared_ptr<URLSessionTask>&,
                                                    const std::shared_ptr<HTTPURLResponse>&,
                                                    const std::shared_ptr<URLRequest>& request,
                                                    RedirectHandler completionHandler) {
  // Passing the proposed request back unchanged follows the redirect as proposed.
  completionHandler(request);
}

void URLSessionDelegate::didReceiveChallenge(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                             const std::shared_ptr<URLAuthenticationChallenge>&,
                                             ChallengeHandler completionHandler) {
  // The null credential goes with the choice to leave the challenge to the layer's default
  // handling.
  completionHandler(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

void URLSessionDelegate::needNewBodyStream(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                           BodyStreamHandler completionHandler) {
  // There is no stream to offer, but the handler must still be called: a task waiting for an
  // answer would otherwise stay stuck until cancelled.
  completionHandler(nullptr);
}

void URLSessionDelegate::didSendBodyData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                         std::int64_t, std::int64_t, std::int64_t) {}

void URLSessionDelegate::didCompleteWithError(const std::shared_ptr<URLSession>&,
                                              const std::shared_ptr<URLSessionTask>&, const ErrorRef&) {}

void URLSessionDelegate::didReceiveResponse(const std::shared_ptr<URLSession>&,
                                            const std::shared_ptr<URLSessionDataTask>&,
                                            const std::shared_ptr<URLResponse>&, ResponseHandler completionHandler) {
  // Set before the handler runs, so the note is already there when the answer arrives. An override
  // that answers by itself leaves no note, even if it also allows the response; one that calls
  // this base version does leave one.
  url_session_detail::noteDefaultResponseAnswer();
  completionHandler(URLSessionResponseDisposition::Allow);
}

void URLSessionDelegate::didBecomeDownloadTask(const std::shared_ptr<URLSession>&,
                                               const std::shared_ptr<URLSessionDataTask>&,
                                               const std::shared_ptr<URLSessionDownloadTask>&) {}

// The bytes are dropped here, so a delegate that wants the body must override this.
void URLSessionDelegate::didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionDataTask>&,
                                        const BytesRef&) {}

void URLSessionDelegate::willCacheResponse(const std::shared_ptr<URLSession>&,
                                           const std::shared_ptr<URLSessionDataTask>&,
                                           const std::shared_ptr<CachedURLResponse>& proposedResponse,
                                           CacheHandler completionHandler) {
  // Hands the proposed response back unchanged, neither altering it nor declining to cache it.
  completionHandler(proposedResponse);
}

// Neither moves nor reads the file at the URL; keeping the download is up to an override.
void URLSessionDelegate::didFinishDownloadingToURL(const std::shared_ptr<URLSession>&,
                                                   const std::shared_ptr<URLSessionDownloadTask>&, const URL&) {}

void URLSessionDelegate::didWriteData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionDownloadTask>&,
                                      std::int64_t, std::int64_t, std::int64_t) {}

// Purely informative, like the progress events: ignoring the offset gives the session no answer to
// wait for.
void URLSessionDelegate::didResumeAtOffset(const std::shared_ptr<URLSession>&,
                                           const std::shared_ptr<URLSessionDownloadTask>&, std::int64_t, std::int64_t) {}

}  // namespace platform
