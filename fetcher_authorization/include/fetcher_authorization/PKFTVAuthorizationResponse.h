#pragma once
// The device-code endpoint's answer: verification URL, user code, device
// code, expiry (as a date) and polling interval, read through fieldMap();
// keys outside the map, and values of the wrong kind, stay in the additional
// parameters. Immutable and shared (a copy is the same object). The device
// code is a secret: description() leaves it out.

#include <memory>
#include <optional>
#include <string>

#include "fetcher_authorization/PKFTVAuthorizationRequest.h"
#include "platform/oauth/AuthorizationResponse.h"
#include "platform/oauth/TokenRequest.h"

// The grant type of device polling (a setting of the build: PKF_DEVICE_GRANT_TYPE).
extern const char* const PKFTVDeviceTokenGrantType;
inline constexpr const char* kErrorCodeAuthorizationPending = "authorization_pending";
inline constexpr const char* kErrorCodeSlowDown = "slow_down";

class PKFTVAuthorizationResponse final : public platform::oauth::AuthorizationResponse {
 public:
  using Ref = std::shared_ptr<const PKFTVAuthorizationResponse>;

  // "verification_url", "user_code", "device_code" (strings), "expires_in"
  // (seconds from the moment of parsing, as a date), "interval" (seconds).
  [[nodiscard]] static const platform::oauth::FieldMap& fieldMap();
  [[nodiscard]] static Ref initWithRequest(PKFTVAuthorizationRequest::Ref request,
                                           const platform::Dictionary& parameters);

  [[nodiscard]] std::optional<std::string> verificationURL() const { return mapped().stringField("verificationURL"); }
  [[nodiscard]] std::optional<std::string> userCode() const { return mapped().stringField("userCode"); }
  [[nodiscard]] std::optional<std::string> deviceCode() const { return mapped().stringField("deviceCode"); }
  [[nodiscard]] std::optional<double> interval() const;
  [[nodiscard]] std::optional<platform::Date> expirationDate() const { return mapped().dateField("expirationDate"); }

  // The poll request: grant type PKFTVDeviceTokenGrantType, the device code
  // as the code, the request's client, no scope; `additionalParameters` go
  // with every poll.
  [[nodiscard]] platform::oauth::TokenRequestRef tokenPollRequest() const;
  [[nodiscard]] platform::oauth::TokenRequestRef tokenPollRequestWithAdditionalParameters(
      platform::oauth::Parameters additionalParameters) const;

  [[nodiscard]] std::string description() const;

  struct Token {};
  PKFTVAuthorizationResponse(Token, platform::oauth::AuthorizationRequestRef request,
                             platform::oauth::MappedParameters mapped)
      : AuthorizationResponse(std::move(request), std::move(mapped)) {}
};
