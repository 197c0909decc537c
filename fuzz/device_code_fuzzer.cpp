// The device-code endpoint's answer, as the identity provider may send it.
// Each answer is a response or an error, never both or neither; a refusal is
// an OAuth error only for a 400 whose JSON object has "error". A response
// holds the answer's device code, which every poll sends back unchanged and
// which its description never shows; each member is either a field of its
// kind or stays, unchanged, among the additional parameters; the wait before
// a poll is never shorter than the minimum.
#include <cmath>

#include "FuzzSupport.h"
#include "HTTPAnswer.h"
#include "PKFTVDeviceCodeAnswer.h"
#include "fetcher_authorization/PKFTVAuthorizationService.h"
#include "platform/json/JSONReader.h"
#include "platform/oauth/OAuthErrors.h"
#include "platform/oauth/QueryUtilities.h"

using namespace platform;
using namespace platform::oauth;

namespace {

const PKFTVAuthorizationRequest::Ref& deviceRequest() {
  static const PKFTVAuthorizationRequest::Ref request = PKFTVAuthorizationRequest::initWithConfiguration(
      PKFTVServiceConfiguration::initWithAuthorizationEndpoint(*URL::parse("https://idp.test/o/oauth2/v2/auth"),
                                                               *URL::parse("https://idp.test/o/oauth2/device/code"),
                                                               *URL::parse("https://idp.test/oauth2/v4/token")),
      "client", std::nullopt, {"email", "profile"});
  return request;
}

// The description after the object's identity ("<PKFTVAuthorizationResponse: 0x..., ").
std::string describedFields(const PKFTVAuthorizationResponse& response) {
  const std::string text = response.description();
  const auto fields = text.find(", ");
  return fields == std::string::npos ? text : text.substr(fields);
}

// Whether the response holds the field of that name (set only with its kind).
bool holdsField(const std::string& name, const PKFTVAuthorizationResponse& response) {
  if (name == "verificationURL") return response.verificationURL().has_value();
  if (name == "userCode") return response.userCode().has_value();
  if (name == "deviceCode") return response.deviceCode().has_value();
  if (name == "expirationDate") return response.expirationDate().has_value();
  return response.interval().has_value();
}

void checkResponse(const PKFTVAuthorizationResponse& response, const Dictionary& body) {
  PK_FUZZ_CHECK(response.deviceCode() == body.at("device_code").string(), "a response with another device code");

  // Every member is a field of its kind, or stays unchanged among the additional parameters.
  const auto& map = PKFTVAuthorizationResponse::fieldMap();
  for (const auto& [key, value] : body) {
    const auto additional = response.additionalParameters().find(key);
    const auto mapped = map.find(key);
    const bool isField = mapped != map.end() && holdsField(mapped->second.field, response);
    PK_FUZZ_CHECK(isField != (additional != response.additionalParameters().end()),
                  "a member both a field and an additional parameter, or neither: " + key);
    PK_FUZZ_CHECK(isField || additional->second == value, "an additional parameter changed: " + key);
  }
  for (const char* text : {"verification_url", "user_code"}) {
    const auto member = body.find(text);
    const auto field = std::string(text) == "user_code" ? response.userCode() : response.verificationURL();
    PK_FUZZ_CHECK(!field || (member != body.end() && member->second.string() == *field),
                  std::string("a text field that is not the answer's: ") + text);
  }
  if (const auto interval = response.interval()) {
    const double wait = PKFTVAuthorizationService::pollWait(*interval);
    PK_FUZZ_CHECK(!(wait < PKFTVAuthorizationService::kMinimumPollInterval) && !std::isnan(wait),
                  "a poll wait below the minimum");
  }

  // The poll sends the device code back as it came, whatever it holds.
  const auto poll = response.tokenPollRequest();
  PK_FUZZ_CHECK(poll && poll->authorizationCode() == response.deviceCode(), "a poll without the device code");
  const auto form = QueryUtilities::fromQueryString(toString(poll->URLRequest().body));
  PK_FUZZ_CHECK(form && form->value("code") == response.deviceCode(), "the poll's form carries another device code");

  // The device code is a secret: the description reads the same without it.
  // (Without "expires_in" too: its date is taken at the moment of parsing.)
  Dictionary without = body;
  without.erase("expires_in");
  const auto withCode = PKFTVAuthorizationResponse::initWithRequest(deviceRequest(), without);
  without.erase("device_code");
  const auto withoutCode = PKFTVAuthorizationResponse::initWithRequest(deviceRequest(), without);
  PK_FUZZ_CHECK(describedFields(*withCode) == describedFields(*withoutCode), "the description shows the device code");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = pk_fuzz::httpAnswer(pk_fuzz::text(data, size));
  if (!answer) return 0;
  const auto [response, error] = PKFTVDeviceCodeAnswer(deviceRequest(), *answer);
  PK_FUZZ_CHECK((response == nullptr) != (error == nullptr), "an answer read as both or neither");

  const auto body = json::parse(answer->body);
  const DictionaryRef object = body.ok() ? body->dictionaryRef() : nullptr;
  if (answer->statusCode != 200) {
    PK_FUZZ_CHECK(error != nullptr, "a refusal read as a response");
    const bool oauthBody = answer->statusCode == 400 && object && object->count("error") > 0;
    PK_FUZZ_CHECK((error->domain() == kOAuthTokenErrorDomain) == oauthBody,
                  "an OAuth error where the answer holds none, or the other way round");
    if (!oauthBody) PK_FUZZ_CHECK(error->is(kGeneralErrorDomain, GeneralCode::kServerError), "a refusal of another kind");
    PK_FUZZ_CHECK(error->underlyingError() && error->underlyingError()->is(kHTTPErrorDomain, answer->statusCode),
                  "the HTTP status is not underneath");
    return 0;
  }
  if (!body.ok()) {
    PK_FUZZ_CHECK(error && error->is(kGeneralErrorDomain, GeneralCode::kJSONDeserializationError),
                  "an answer that is no JSON read as another");
    return 0;
  }
  const bool hasDeviceCode = object && (*object)["device_code"].isString();
  if (!hasDeviceCode) {
    PK_FUZZ_CHECK(error && error->is(kGeneralErrorDomain, GeneralCode::kTokenResponseConstructionError),
                  "an answer without a device code read as another");
    return 0;
  }
  PK_FUZZ_CHECK(response != nullptr, "an answer with a device code read as an error");
  checkResponse(*response, *object);
  return 0;
}
