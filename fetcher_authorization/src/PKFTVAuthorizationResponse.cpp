/*
 * Turns a device-code answer into a typed response and builds from it the token request that is
 * polled while the user approves the sign-in. The server's parameters pass once through a static
 * field map, which renames them and converts some, and the accessors then read the mapped result.
 * The poll request combines the device code with the client identity and configuration of the
 * original request, so the response keeps that request for as long as it lives.
 */
#include "fetcher_authorization/PKFTVAuthorizationResponse.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

const char* const PKFTVDeviceTokenGrantType = PKF_DEVICE_GRANT_TYPE;

namespace {

// "interval" as a number of seconds, also when written as decimal text ("9");
// anything else passes unchanged (and so stays unset).
platform::Value secondsFromNumberOrText(const platform::Value& value) {
  // A real number, or a missing or unexpected kind of value, needs no conversion; interval() later
  // decides whether it counts as a number.
  if (!value.isString()) return value;
  const std::string& text = value.string();
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The empty text needs its own test because strtod then stops at the start, which is also the
  // end. "9" is consumed whole and gives 9, "9s" stops one character early and is passed on as
  // text, and "inf" is consumed whole but fails the finite test.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(seconds)) return value;
  return platform::Value(seconds);
}

}  // namespace

const platform::oauth::FieldMap& PKFTVAuthorizationResponse::fieldMap() {
  using platform::oauth::FieldKind;
  // Each entry maps a server key to a field name, a kind and an optional converter. The lifetime
  // of "expires_in" is counted from the moment of conversion, so parameters should be mapped as
  // soon as the answer arrives.
  static const platform::oauth::FieldMap map = {
      {"verification_url", {"verificationURL", FieldKind::String, {}}},
      {"user_code", {"userCode", FieldKind::String, {}}},
      {"device_code", {"deviceCode", FieldKind::String, {}}},
      {"expires_in", {"expirationDate", FieldKind::Date, &platform::oauth::secondsFromNowToDate}},
      {"interval", {"interval", FieldKind::Number, &secondsFromNumberOrText}},
  };
  return map;
}

PKFTVAuthorizationResponse::Ref PKFTVAuthorizationResponse::initWithRequest(PKFTVAuthorizationRequest::Ref request,
                                                                            const platform::Dictionary& parameters) {
  return std::make_shared<const PKFTVAuthorizationResponse>(
      Token{}, std::move(request), platform::oauth::MappedParameters::apply(parameters, fieldMap()));
}

std::optional<double> PKFTVAuthorizationResponse::interval() const {
  const platform::Value value = mapped().field("interval");
  // Text that secondsFromNumberOrText could not convert ends here as no interval. The range is not
  // checked, so a zero or negative number reaches the caller as it is.
  return value.isNumber() ? std::optional<double>(value.doubleValue()) : std::nullopt;
}

platform::oauth::TokenRequestRef PKFTVAuthorizationResponse::tokenPollRequest() const {
  return tokenPollRequestWithAdditionalParameters({});
}

platform::oauth::TokenRequestRef PKFTVAuthorizationResponse::tokenPollRequestWithAdditionalParameters(
    platform::oauth::Parameters additionalParameters) const {
  // The device code travels in the authorization code's field, and the grant type marks it as a
  // device code. request() is dereferenced here, so it must not be null, although description()
  // copes with that case.
  platform::oauth::TokenRequest::Fields fields;
  fields.configuration = request()->configuration();
  fields.grantType = PKFTVDeviceTokenGrantType;
  fields.authorizationCode = deviceCode();
  fields.clientID = request()->clientID();
  fields.clientSecret = request()->clientSecret();
  fields.additionalParameters = std::move(additionalParameters);
  return platform::oauth::TokenRequest::create(std::move(fields));
}

std::string PKFTVAuthorizationResponse::description() const {
  char identity[32];
  std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
  const auto text = [](const std::optional<std::string>& value) { return value ? *value : std::string("(null)"); };
  const auto expiry = expirationDate();
  std::string additional;
  for (const auto& [key, value] : additionalParameters()) {
    // The separator goes before each entry except the first, so two entries give "a: 1, b: 2" with
    // no trailing comma.
    additional += (additional.empty() ? "" : ", ") + key + ": " + value.debugDescription();
  }
  // std::to_string writes a double with six decimals, so an interval of 5 appears as "5.000000".
  return std::string("<PKFTVAuthorizationResponse: ") + identity + ", verificationURL: " + text(verificationURL()) +
         ", userCode: " + text(userCode()) + ", interval: " +
         (interval() ? std::to_string(*interval()) : std::string("(null)")) + ", expirationDate: " +
         (expiry ? std::to_string(expiry->secondsSince1970) : std::string("(null)")) + ", additionalParameters: {" +
         additional + "}, request: " + (request() ? request()->description() : std::string("(null)")) + ">";
}
