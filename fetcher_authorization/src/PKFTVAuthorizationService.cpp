#include "fetcher_authorization/PKFTVAuthorizationService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "PKFTVDeviceCodeAnswer.h"
#include "fetcher_authorization/PKFIdentityProviderHosts.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/oauth/AuthState.h"
#include "platform/oauth/AuthorizationService.h"
#include "platform/oauth/OAuthErrors.h"

using platform::ErrorRef;
namespace oauth = platform::oauth;

std::string kQuandorDeviceAuthorizationEndpoint() {
  return PKFIdentityProviderHosts::httpsURLString(PKFIdentityProviderHosts::accountsHost(), "/o/oauth2/device/code");
}

namespace {

// The state of one running flow, shared by the cancel callback, the waits
// between polls and the poll answers. Only atomics change after creation.
struct Flow {
  PKFTVAuthorizationService::CompletionCallback completion;
  std::shared_ptr<oauth::HTTPSender> sender;
  std::function<void(double)> sleep;
  std::atomic<bool> running{true};
  std::atomic<double> interval{0};

  // Only the path that turns the flag from true to false completes.
  void finish(PKFVantryFetcherAuthorization::Ref authorization, ErrorRef error) {
    if (!running.exchange(false)) return;
    platform::DispatchQueue::main()->async(
        [completion = completion, authorization = std::move(authorization), error = std::move(error)] {
          completion(authorization, error);
        });
  }
};

ErrorRef expiredError() {
  return oauth::OAuthErrorWithDomain(
      oauth::kOAuthTokenErrorDomain,
      platform::Dictionary{{"error", platform::Value("expired_token")},
                           {"error_description", platform::Value("The device code expired before it was approved")}},
      nullptr);
}

void schedulePoll(const std::shared_ptr<Flow>& flow, const PKFTVAuthorizationResponse::Ref& deviceResponse,
                  const oauth::TokenRequestRef& poll);

// `last`: the poll went out once the device code had expired, so "still
// pending" means it expired unapproved.
void handlePollAnswer(const std::shared_ptr<Flow>& flow, const PKFTVAuthorizationResponse::Ref& deviceResponse,
                      const oauth::TokenRequestRef& poll, bool last, const oauth::TokenResponseRef& token,
                      const ErrorRef& error) {
  if (!flow->running.load()) return;
  if (token) {
    auto state = oauth::AuthState::create(deviceResponse, token);
    if (flow->sender) state->setHTTPSender(flow->sender);
    flow->finish(PKFVantryFetcherAuthorization::initWithAuthState(std::move(state)), nullptr);
    return;
  }
  const auto code = error && error->domain() == oauth::kOAuthTokenErrorDomain ? oauth::oauthErrorCodeText(error)
                                                                              : std::nullopt;
  if (code == kErrorCodeSlowDown) {
    // RFC 8628 section 3.5: every "slow_down" adds 5 seconds to the wait.
    flow->interval.store(PKFTVAuthorizationService::pollWait(flow->interval.load()) +
                         PKFTVAuthorizationService::kSlowDownIncrease);
  }
  if (code == kErrorCodeAuthorizationPending || code == kErrorCodeSlowDown) {
    if (last) {
      flow->finish(nullptr, expiredError());
    } else {
      schedulePoll(flow, deviceResponse, poll);
    }
    return;
  }
  flow->finish(nullptr, error);
}

// Waits on a global-queue thread, then sends one poll. The next wait begins
// only once its answer has been handled: polls never overlap, so an answer
// slower than the interval cannot cross the next poll's (whose refusal of a
// code already exchanged could otherwise end a sign-in that worked).
void schedulePoll(const std::shared_ptr<Flow>& flow, const PKFTVAuthorizationResponse::Ref& deviceResponse,
                  const oauth::TokenRequestRef& poll) {
  platform::DispatchQueue::global()->async([flow, deviceResponse, poll] {
    const auto expiration = deviceResponse->expirationDate();
    double wait = PKFTVAuthorizationService::pollWait(flow->interval.load());
    // Never past the code's expiry, when the last poll goes out: a longer
    // wait wins nothing, and one longer than a sleep can hold ends at once.
    if (expiration) {
      wait = std::min(wait, std::max(expiration->secondsSince1970 - platform::Date::now().secondsSince1970,
                                     PKFTVAuthorizationService::kMinimumPollInterval));
    }
    flow->sleep(wait);
    if (!flow->running.load()) return;
    const bool last = !expiration || *expiration <= platform::Date::now();
    oauth::AuthorizationService::performTokenRequest(
        poll,
        [flow, deviceResponse, poll, last](oauth::TokenResponseRef token, ErrorRef error) {
          handlePollAnswer(flow, deviceResponse, poll, last, token, error);
        },
        flow->sender, platform::DispatchQueue::main());
  });
}

}  // namespace

PKFTVServiceConfiguration::Ref PKFTVAuthorizationService::TVConfigurationForQuandor() {
  const auto accounts = PKFIdentityProviderHosts::accountsHost();
  const auto url = [](const std::string& host, const char* path) {
    return *platform::URL::parse(PKFIdentityProviderHosts::httpsURLString(host, path));
  };
  return PKFTVServiceConfiguration::initWithAuthorizationEndpoint(
      url(accounts, "/o/oauth2/v2/auth"), url(accounts, "/o/oauth2/device/code"),
      url(PKFIdentityProviderHosts::apiHost(), "/oauth2/v4/token"));
}

PKFTVAuthorizationService::CancelCallback PKFTVAuthorizationService::authorizeTVRequest(
    PKFTVAuthorizationRequest::Ref request, InitializationCallback initializaiton, CompletionCallback completion,
    Options options) {
  auto flow = std::make_shared<Flow>();
  flow->completion = std::move(completion);
  flow->sender = options.sender;
  flow->sleep = options.sleep ? std::move(options.sleep) : [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  CancelCallback cancel = [flow] {
    flow->finish(nullptr, oauth::errorWithCode(oauth::GeneralCode::kProgramCanceledAuthorizationFlow, nullptr,
                                               "Authorization cancelled"));
  };
  auto sender = options.sender ? options.sender : oauth::HTTPSender::defaultSender();
  sender->send(request->URLRequest(), [flow, request, initializaiton = std::move(initializaiton)](
                                          platform::Result<oauth::HTTPResponse> result) {
    auto answer = PKFTVDeviceCodeAnswer(request, result);
    PKFTVAuthorizationResponse::Ref deviceResponse = answer.first;
    ErrorRef error = answer.second;
    platform::DispatchQueue::main()->async(
        [initializaiton, deviceResponse, error] { initializaiton(deviceResponse, error); });
    if (error) return;
    auto poll = deviceResponse->tokenPollRequest();
    flow->interval.store(deviceResponse->interval().value_or(0));
    schedulePoll(flow, deviceResponse, poll);
  });
  return cancel;
}
