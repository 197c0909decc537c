#pragma once
// The callback shapes of an execution. Which queue each runs on is stated
// where it is handed over (BNXService, BNXServiceTicket); all of them run on
// the ticket's callback queue unless said otherwise.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/error.h"

class BNXObject;
class BNXServiceTicket;

// (ticket, result object or none, error or none).
using BNXServiceCompletionHandler = std::function<void(const std::shared_ptr<BNXServiceTicket>& ticket,
                                                       const std::shared_ptr<BNXObject>& object,
                                                       const platform::ErrorRef& error)>;
// (ticket, the fetcher's suggested will-retry flag, error) -> retry?
using BNXServiceRetryBlock = std::function<bool(const std::shared_ptr<BNXServiceTicket>& ticket,
                                                bool suggestedWillRetry, const platform::ErrorRef& error)>;
// (ticket, bytes delivered so far, total bytes expected).
using BNXServiceUploadProgressBlock = std::function<void(const std::shared_ptr<BNXServiceTicket>& ticket,
                                                         std::uint64_t delivered, std::uint64_t total)>;
// How a test ends a simulated execution: called once, from any thread.
using BNXServiceTestResponse = std::function<void(std::shared_ptr<BNXObject> object, platform::ErrorRef error)>;
// Answers an execution in place of the network; called on the executing thread.
using BNXServiceTestBlock =
    std::function<void(const std::shared_ptr<BNXServiceTicket>& ticket, BNXServiceTestResponse testResponse)>;
// How a replay check answers, once, from any thread: the object that the
// lost attempt made (the execution ends with it as its result), none without
// an error (sending again cannot duplicate anything), or an error (nothing is
// sent again; the execution ends with the original failure).
using BNXServiceReplayAnswer = std::function<void(std::shared_ptr<BNXObject> existing, platform::ErrorRef error)>;
// Asked before a non-idempotent request whose answer was lost after it may
// have reached the server is sent again; runs on the ticket's callback queue.
using BNXServiceReplayCheck =
    std::function<void(const std::shared_ptr<BNXServiceTicket>& ticket, BNXServiceReplayAnswer answer)>;
