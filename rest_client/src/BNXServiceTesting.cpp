// Simulated fetches, the mock service and waiting for a ticket.

#include <chrono>
#include <filesystem>

#include "BNXServiceParsing.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/log.h"
#include "rest_client/BNXBatchResult.h"
#include "rest_client/BNXService.h"
#include "rest_client/BNXUploadParameters.h"

// Gives the total that simulated progress counts up to. For a chunked upload the media is added to
// the posted bytes: 100 bytes of body and 900 of media make 1000.
std::uint64_t BNXService::simulatedUploadLengthForQuery(const std::shared_ptr<BNXQueryProtocol>& query,
                                                        const platform::BytesRef& dataToPost) const {
  std::uint64_t length = dataToPost ? dataToPost->size() : 0;
  auto upload = query ? query->uploadParameters() : nullptr;
  // A single-request body already holds the media: count it once.
  if (!upload || upload->shouldUploadWithSingleRequest()) return length;
  if (auto data = upload->data()) return length + data->size();
  if (auto fileURL = upload->fileURL()) {
    // The `error_code` overload keeps a missing file from throwing; such a file adds nothing to
    // the length.
    std::error_code error;
    auto size = std::filesystem::file_size(fileURL->filePath(), error);
    return error ? length : length + size;
  }
  if (auto handle = upload->fileHandle()) {
    // The offset at the end serves as the media's size; if the seek fails, just the posted bytes
    // count.
    auto end = handle->seekToEnd();
    if (end) length += end.value();
  }
  return length;
}

void BNXService::simulateFetchWithTicket(const std::shared_ptr<BNXServiceTicket>& ticket,
                                         const BNXServiceTestBlock& testBlock, platform::BytesRef dataToPost,
                                         BNXServiceCompletionHandler completionHandler) {
  ticket->setExecutingQuery(ticket->originalQuery());
  auto self = shared_from_this();
  testBlock(ticket, [self, ticket, dataToPost, completionHandler](std::shared_ptr<BNXObject> object,
                                                                  platform::ErrorRef error) {
    auto original = ticket->originalQuery();
    // Checked where the test answers, so the misuse raises on the test's own thread.
    if (original && original->isBatchQuery() && object && !std::dynamic_pointer_cast<BNXBatchResult>(object)) {
      throw BNXAssertionFailure("Batch queries should have result objects of type BNXBatchResult (not " +
                                object->objectClass().name() + ")");
    }
    auto finish = [self, ticket, completionHandler, object, error] {
      auto original = ticket->originalQuery();
      BNXServiceParsing::invokeCompletions(BNXServiceParsing::Context{self, ticket, original, completionHandler},
                                           original, object, error);
      ticket->notifyStarting(false);
      if (original) original->invalidateQuery();
    };
    ticket->callbackQueue()->async(ticket->callbackGroup(), [self, ticket, dataToPost, error, finish] {
      if (!ticket->isCancelled()) {
        if (error) {
          if (auto retry = ticket->retryBlock()) {
            ticket->callOutUnlessCancelled([&] { (void)retry(ticket, false, error); });
          }
        } else if (auto progress = ticket->uploadProgressBlock()) {
          std::uint64_t total = self->simulatedUploadLengthForQuery(ticket->originalQuery(), dataToPost);
          std::uint64_t step = total / 3 + 1;
          for (std::uint64_t delivered = 0; delivered < total;) {
            delivered += std::min(step, total - delivered);
            // Already on the callback queue.
            if (!ticket->callOutUnlessCancelled([&] { progress(ticket, delivered, total); })) break;
          }
          ticket->postNotificationOnMainThreadWithName(kBNXServiceTicketParsingStartedNotification);
          ticket->postNotificationOnMainThreadWithName(kBNXServiceTicketParsingStoppedNotification);
        }
      }
      // Queued behind the notifications, so a main callback queue sees them first.
      ticket->callbackQueue()->async(ticket->callbackGroup(), finish);
    });
  });
}

// Every query run on this service is answered with the same object and error, through the
// simulated fetch path.
std::shared_ptr<BNXService> BNXService::mockServiceWithFakedObject(std::shared_ptr<BNXObject> object,
                                                                   platform::ErrorRef error) {
  auto service = std::make_shared<BNXService>();
  // ".invalid" never resolves (RFC 2606); nothing is ever sent there.
  service->setRootURLString("https://mock.service.invalid/");
  service->setTestBlock([object, error](const std::shared_ptr<BNXServiceTicket>&, BNXServiceTestResponse response) {
    response(object, error);
  });
  return service;
}

// An empty group alone proves nothing, because it can be empty before the callback work has
// entered it; so the callback flag or a cancellation is required too. The state is checked before
// the clock, so even a zero timeout gets one look.
bool BNXService::waitForTicket(const std::shared_ptr<BNXServiceTicket>& ticket, double timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  auto giveUp = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (true) {
    // Short waits let the deadline be checked regularly; the call can overrun its timeout by about
    // one such slice.
    bool empty = ticket->callbackGroup()->wait(0.1);
    if (empty && (ticket->hasCalledCallback() || ticket->isCancelled())) return true;
    if (Clock::now() >= giveUp) {
      platform::log::warning(empty ? "waitForTicket:timeout: timed out without callbacks pending"
                                   : "waitForTicket:timeout: timed out while waiting for the dispatch group");
      return false;
    }
    // Lets main-queue work run when the caller blocks the main thread. Without it the
    // notifications, which belong to the same group, could not be delivered and the group would
    // not drain.
    platform::RunLoop::runCurrentFor(0.001);
  }
}
