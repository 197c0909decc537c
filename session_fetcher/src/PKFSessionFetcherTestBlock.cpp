// Fetches answered by a test block: the answer is played back as the events
// and progress a real transfer would have produced, then the fetch finishes
// through the normal completion and retry path. Nothing in production sets a
// test block.

#include <algorithm>
#include <mutex>

#include "platform/foundation/files.h"
#include "platform/log.h"
#include "platform/url_session/HTTPURLResponse.h"
#include "platform/url_session/URLProtectionSpace.h"
#include "session_fetcher/PKFDataFromInputStream.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

namespace {

// Control starts in simulateFetchForTestBlock, which calls the block without the lock and hands it
// a response handler. An answer with nothing in it sends the attempt back to its real task; for
// other answers the request body is read from the stream provider or the body file, and the
// playback is posted to the main queue. The playback queues the client's callbacks while it holds
// lock_, stores the response and then adds the finish to the session delegate queue. The global
// block lives in one slot for the process, with its own mutex.
struct GlobalTestBlock {
  std::mutex mutex;
  PKFSessionFetcherTestBlock block;
};

// Allocated on first use and not freed, so a thread that still asks for the block during exit-time
// destruction finds a live mutex.
GlobalTestBlock& globalTestBlockSlot() {
  static auto* slot = new GlobalTestBlock;
  return *slot;
}

// The challenge a transfer of `url` would have met: HTTP Basic for its host.
std::shared_ptr<platform::URLAuthenticationChallenge> simulatedChallenge(const std::optional<platform::URL>& url) {
  // Missing parts get plain defaults: without a URL the host is empty and the scheme is absent,
  // and a URL that names no port gives port 0, not the default port of its scheme.
  auto space = std::make_shared<platform::URLProtectionSpace>(
      url ? url->host() : std::string(), url && url->port() ? *url->port() : 0,
      url ? std::optional<std::string>(url->scheme()) : std::nullopt, std::nullopt,
      platform::kURLAuthenticationMethodHTTPBasic);
  return std::make_shared<platform::URLAuthenticationChallenge>(space, nullptr, 0, nullptr, nullptr, nullptr);
}

}  // namespace

void PKFSessionFetcher::setGlobalTestBlock(PKFSessionFetcherTestBlock block) {
  auto& slot = globalTestBlockSlot();
  std::lock_guard<std::mutex> hold(slot.mutex);
  slot.block = std::move(block);
}

// Returns a copy, so the caller can run the block after the mutex is released, and the block
// itself may set another one without a deadlock.
PKFSessionFetcherTestBlock PKFSessionFetcher::globalTestBlock() {
  auto& slot = globalTestBlockSlot();
  std::lock_guard<std::mutex> hold(slot.mutex);
  return slot.block;
}

// Must be entered without lock_, since the block is client code that may answer at once or much
// later. The response handler holds the fetcher, which stays alive as long as the block keeps that
// handler.
void PKFSessionFetcher::simulateFetchForTestBlock() {
  PKFSessionCheckNotSynchronized(this, "simulateFetchForTestBlock");
  auto self = shared_from_this();
  auto block = testBlock();
  block(self, [self](std::shared_ptr<platform::URLResponse> response, platform::BytesRef data,
                     platform::ErrorRef error) {
    if (!response && !data && !error) {
      // Declined: the attempt goes out as a real fetch.
      std::shared_ptr<platform::URLSessionTask> task;
      {
        platform::RecursiveLock::Guard guard(self->lock_, self.get(), "PKFSessionFetcher::simulateFetchForTestBlock");
        // Cleared before the task is resumed, so that no event of the real transfer finds the flag
        // still set.
        self->usingTestBlock_ = false;
        task = self->sessionTask_;
      }
      self->testBlock_.set(nullptr);
      if (task) task->resume();
      return;
    }
    PKFSessionFetcherBodyStreamProvider provider;
    std::optional<platform::URL> bodyFile;
    {
      platform::RecursiveLock::Guard guard(self->lock_, self.get(), "PKFSessionFetcher::simulateFetchForTestBlock");
      provider = self->bodyStreamProvider_;
      bodyFile = self->bodyFileURL_;
    }
    // A stream provider goes before a body file. With neither, the code below plays back whatever
    // bodyData() already holds.
    if (provider) {
      provider([self, response, data, error](std::shared_ptr<platform::InputStream> stream) {
        // Without a stream the playback still runs; the null body counts as length 0, so no send
        // progress is reported.
        if (!stream) {
          platform::DispatchQueue::main()->async([self, response, data, error] {
            self->simulateDataCallbacksForTestBlockWithBodyData(nullptr, response, data, error);
          });
          return;
        }
        auto group = self->callbackGroup_;
        // The stream is read to its end on a global queue, so a slow stream does not hold up the
        // thread on which the provider answered. Being in callbackGroup_, the read is included
        // when that group is waited for.
        platform::DispatchQueue::global(platform::DispatchQueue::Priority::High)
            ->async(group, [self, stream, response, data, error] {
              // A stop that comes before the read ends the playback here, with no callbacks and no
              // finish.
              if (self->userStoppedFetching()) return;
              platform::ErrorRef streamError;
              auto body = PKFDataFromInputStream(stream, &streamError);
              platform::DispatchQueue::main()->async([self, body, response, data, error, streamError] {
                self->simulateDataCallbacksForTestBlockWithBodyData(body, response, data, error ? error : streamError);
              });
            });
      });
      return;
    }
    platform::ErrorRef fileError;
    if (bodyFile) {
      auto read = platform::files::readFile(bodyFile->filePath());
      if (read.ok()) {
        // The file's bytes are stored as the fetcher's body data, which the playback below picks
        // up through bodyData().
        self->bodyData_.set(std::make_shared<const platform::Bytes>(std::move(read).value()));
      } else {
        fileError = read.error();
      }
    }
    // The answer's own error is kept; the file's only counts when there is none.
    platform::DispatchQueue::main()->async([self, response, data, playbackError = error ? error : fileError] {
      self->simulateDataCallbacksForTestBlockWithBodyData(self->bodyData(), response, data, playbackError);
    });
  });
}

void PKFSessionFetcher::simulateDataCallbacksForTestBlockWithBodyData(platform::BytesRef bodyData,
                                                                      std::shared_ptr<platform::URLResponse> response,
                                                                      platform::BytesRef responseData,
                                                                      platform::ErrorRef error) {
  auto self = shared_from_this();
  // The blocks are taken before the lock: copies let go under it would run
  // the client's destructors there.
  const auto willRedirect = willRedirectBlock_.get();
  const auto challenge = challengeBlock_.get();
  const auto didReceiveResponse = didReceiveResponseBlock_.get();
  const auto sendProgress = sendProgressBlock_.get();
  const auto downloadProgress = downloadProgressBlock_.get();
  const auto accumulate = accumulateDataBlock_.get();
  const auto receivedProgress = receivedProgressBlock_.get();
  const auto willCache = willCacheURLResponseBlock_.get();
  {
    platform::RecursiveLock::Guard guard(lock_, this,
                                         "PKFSessionFetcher::simulateDataCallbacksForTestBlockWithBodyData");
    const auto destination = destinationFileURL_;
    // The client's blocks get a copy, so changes they make to it do not touch the fetcher's own
    // request.
    const auto requestCopy = request_ ? request_->copy() : platform::URLRequest::create();
    // The blocks that a session would wait for run even after a stop.
    if (willRedirect) {
      // A null or non-HTTP response becomes null here, and the redirect block is called with that
      // null.
      auto redirectResponse = std::dynamic_pointer_cast<platform::HTTPURLResponse>(response);
      invokeOnCallbackQueueAfterUserStopped(true, [willRedirect, redirectResponse, requestCopy] {
        // The handlers given to the client in this playback ignore their arguments: whatever the
        // client decides about the redirect, challenge, response or caching, the playback goes on
        // unchanged.
        willRedirect(redirectResponse, requestCopy, [](std::shared_ptr<platform::URLRequest>) {});
      });
    }
    if (challenge) {
      auto simulated = simulatedChallenge(requestCopy->url());
      invokeOnCallbackQueueAfterUserStopped(true, [challenge, self, simulated] {
        challenge(self, simulated, [](platform::URLSessionAuthChallengeDisposition, auto) {});
      });
    }
    if (didReceiveResponse && response) {
      invokeOnCallbackQueueAfterUserStopped(true, [didReceiveResponse, response] {
        didReceiveResponse(response, [](platform::URLSessionResponseDisposition) {});
      });
    }
    if (sendProgress) {
      simulateByteTransferReportWithDataLength(bodyData ? static_cast<std::int64_t>(bodyData->size()) : 0,
                                               sendProgress);
    }
    if (destination) {
      if (downloadProgress) {
        simulateByteTransferReportWithDataLength(responseData ? static_cast<std::int64_t>(responseData->size()) : 0,
                                                 downloadProgress);
      }
      auto http = std::dynamic_pointer_cast<platform::HTTPURLResponse>(response);
      // A response that is not HTTP is judged as status 0. The file is written only when there is
      // data, no error and a success status, so a failed answer leaves the destination untouched.
      const bool reportedAsSuccess = !error && isSuccessStatus(http ? http->statusCode() : 0);
      if (responseData && reportedAsSuccess) {
        const std::string path = destination->filePath();
        platform::Status written = platform::files::createDirectories(platform::files::deletingLastPathComponent(path));
        if (written.ok()) written = platform::files::writeAtomically(path, *responseData);
        // The finish below captures error after this point, so a directory or file that could not
        // be written makes the fetch end with that error.
        if (!written.ok()) error = written.error();
      }
    } else {
      if ((accumulate || receivedProgress) && responseData) {
        // One series of chunks feeds both blocks, the bytes first and then the count, so the two
        // agree on every step.
        simulateByteTransferWithData(responseData, [accumulate, receivedProgress](platform::BytesRef chunk,
                                                                                  std::int64_t total, std::int64_t) {
          if (accumulate) accumulate(chunk);
          if (receivedProgress) receivedProgress(static_cast<std::int64_t>(chunk->size()), total);
        });
      }
      // With an accumulate block the client gathers the bytes itself, and downloadedData_ is left
      // as it was. Otherwise the fetcher keeps its own copy, or null when the answer has no data.
      if (!accumulate) {
        downloadedData_ = responseData ? std::make_shared<platform::Bytes>(*responseData) : nullptr;
      }
      if (willCache) {
        auto cached = std::make_shared<platform::CachedURLResponse>(
            response, responseData ? responseData : std::make_shared<const platform::Bytes>());
        invokeOnCallbackQueueAfterUserStopped(true, [willCache, cached] {
          willCache(cached, [](std::shared_ptr<platform::CachedURLResponse>) {});
        });
      }
    }
    // Stored before the finish is queued, so the completion path finds the response in place.
    response_ = response;
  }
  // The finish runs where a real transfer's completion would: on the session delegate queue.
  sessionDelegateQueue()->addOperation([self, error] {
    // As a real task's completion, an answer that comes after a stop has nothing to report.
    if (self->userStoppedFetching()) return;
    if (!error) {
      // The HTTP status is not looked at here: an answer with a failure status but no error object
      // takes this path, and only an error object leads to the question of a retry.
      self->finishWithError(nullptr, false);
      return;
    }
    // An answer that carries an error completes with it, whatever its code.
    self->shouldRetryNowForStatus(error->code(), error, false,
                                  [self, error](bool shouldRetry) { self->finishWithError(error, shouldRetry); });
  });
}

void PKFSessionFetcher::simulateByteTransferReportWithDataLength(std::int64_t length,
                                                                  PKFSessionFetcherSendProgressBlock block) {
  PKFSessionCheckSynchronized(this, "simulateByteTransferReportWithDataLength:block:");
  // The added 1 keeps the step above zero and above a third of the length, so there are at most
  // three reports. Length 10 gives step 4 and the totals 4, 8 and 10; length 2 gives step 1 and
  // the totals 1 and 2; length 0 gives no report.
  const std::int64_t step = length / 3 + 1;
  std::int64_t total = 0;
  while (total < length) {
    const std::int64_t thisStep = std::min(step, length - total);
    total += thisStep;
    invokeOnCallbackQueueUnlessStopped([block, thisStep, total, length] { block(thisStep, total, length); });
  }
}

// Needs lock_ held and data that is not null. Empty data produces no chunk.
void PKFSessionFetcher::simulateByteTransferWithData(const platform::BytesRef& data,
                                                      PKFSessionFetcherTestChunkBlock block) {
  PKFSessionCheckSynchronized(this, "simulateByteTransferWithData:block:");
  const auto length = static_cast<std::int64_t>(data->size());
  const std::int64_t chunks = static_cast<std::int64_t>(std::max<std::uint64_t>(testBlockAccumulateDataChunkCount_, 1));
  // The division rounds down and 1 is added, so the chunk count is an upper bound, and a count of
  // 0 is taken as 1. Ten bytes in 3 chunks go as 4, 4 and 2; asked for 5 chunks, they go as 3, 3,
  // 3 and 1, one chunk fewer.
  const std::int64_t chunkSize = length / chunks + 1;
  std::int64_t offset = 0;
  while (offset < length) {
    const std::int64_t size = std::min(chunkSize, length - offset);
    // Each chunk is a copy of its own, because the block runs later on the callback queue and may
    // keep it.
    auto chunk = std::make_shared<const platform::Bytes>(data->begin() + offset, data->begin() + offset + size);
    offset += size;
    // The offset has already been moved on, so the block receives the total including this chunk.
    invokeOnCallbackQueueUnlessStopped([block, chunk, offset, length] { block(chunk, offset, length); });
  }
}
