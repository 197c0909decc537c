#pragma once
// The OAuth 2.0 device authorization flow: asks the device-code endpoint for
// a user code and verification URL, hands them to the caller, then polls the
// token endpoint until the user approved on another device, and answers a
// PKFVantryFetcherAuthorization.
//
// Threads: the flow starts on the caller's thread; the device-code answer
// arrives on the HTTP sender's thread; polling runs on one global-queue
// thread that sleeps between polls; poll answers, the initialization and the
// completion callbacks run on the main queue. The cancel callback may be
// called from any thread. Shared state is two atomics (running flag,
// interval); turning the flag from true to false is one exchange, so the
// completion runs at most once.
//
// Outcomes: a failed device-code request calls only the initialization
// callback (never the completion, and nothing is polled). Polling ends with
// the completion: the authorization, a final poll error, the cancellation
// (general domain, code -4, "Authorization cancelled"), or, when the device
// code expired while the provider still answered "authorization_pending",
// an OAuth token error "expired_token".

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "fetcher_authorization/PKFTVAuthorizationRequest.h"
#include "fetcher_authorization/PKFTVAuthorizationResponse.h"
#include "fetcher_authorization/PKFTVServiceConfiguration.h"
#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"
#include "platform/oauth/HTTPSender.h"

// The device-code endpoint on the identity provider's accounts host (a setting).
[[nodiscard]] std::string kQuandorDeviceAuthorizationEndpoint();

class PKFTVAuthorizationService {
 public:
  using InitializationCallback = std::function<void(PKFTVAuthorizationResponse::Ref, platform::ErrorRef)>;
  using CompletionCallback = std::function<void(PKFVantryFetcherAuthorization::Ref, platform::ErrorRef)>;
  using CancelCallback = std::function<void()>;

  struct Options {
    // Sends the device-code request and the polls, and later the refreshes
    // of the new authorization's state; null: HTTPSender::defaultSender().
    std::shared_ptr<platform::oauth::HTTPSender> sender;
    // Waits `seconds` on a global-queue thread before each poll; empty: the thread sleeps.
    std::function<void(double seconds)> sleep;
  };

  // Polls never come faster than this (RFC 8628 section 3.5), whatever the
  // provider announces; also the wait when it announces none.
  static constexpr double kMinimumPollInterval = 5.0;
  // Each "slow_down" answer adds this much to the wait (RFC 8628 section 3.5).
  static constexpr double kSlowDownIncrease = 5.0;
  // The wait before the next poll for an interval (0: none announced).
  [[nodiscard]] static double pollWait(double interval) { return std::max(interval, kMinimumPollInterval); }

  PKFTVAuthorizationService() = delete;

  [[nodiscard]] static PKFTVServiceConfiguration::Ref TVConfigurationForQuandor();
  // Starts the flow and returns at once; calling the answer cancels it.
  [[nodiscard]] static CancelCallback authorizeTVRequest(PKFTVAuthorizationRequest::Ref request,
                                                         InitializationCallback initializaiton,
                                                         CompletionCallback completion, Options options = {});
};
