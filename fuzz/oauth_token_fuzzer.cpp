// A token endpoint's answer (JSON) and the ID token in it, as the identity
// provider may send them. An answer taken as a token response makes an
// authorization that can be stored, and the stored authorization reads back
// with the same tokens and the same signed-in user; any text read as ID
// token claims gives a JSON object.
#include "FuzzSupport.h"
#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"
#include "platform/oauth/AuthState.h"
#include "platform/oauth/IDToken.h"

using namespace platform;
using namespace platform::oauth;

namespace {

constexpr std::size_t kStoredAnswerDepth = 6;

AuthorizationResponseRef signInAnswer() {
  static const AuthorizationResponseRef response = [] {
    auto configuration = ServiceConfiguration::create(*URL::parse("https://idp.test/auth"), *URL::parse("https://idp.test/token"));
    auto request = AuthorizationRequest::create(configuration, "client", std::nullopt, {"email", "profile"},
                                                *URL::parse("http://127.0.0.1:9/callback"), kResponseTypeCode);
    return AuthorizationResponse::create(request, Dictionary{{"code", Value("code")}});
  }();
  return response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pk_fuzz::text(data, size);
  if (const auto claims = decodeIDTokenClaimsNoVerification(text); claims.ok()) {
    PK_FUZZ_CHECK(*claims != nullptr && json::isWritable(Value(*claims)), "ID token claims that are no JSON object");
  }

  // What the token request takes as an answer (RFC 6749 §5.1).
  const auto answer = json::parse(text);
  if (!answer.ok() || !answer->isDictionary() || (*answer)["access_token"].string().empty()) return 0;
  // The token request refuses an answer too deep to be stored where a
  // sign-in keeps it (authorization, state, token response, its parameters).
  if (!archive::KeyedArchiver::checkArchivable(*answer, kStoredAnswerDepth).ok()) return 0;
  const auto tokenResponse = TokenResponse::create(signInAnswer()->tokenExchangeRequest(), *answer->dictionaryRef());
  PK_FUZZ_CHECK(tokenResponse && tokenResponse->accessToken() == (*answer)["access_token"].string(),
                "the token response lost its access token");
  const auto authorization = PKFVantryFetcherAuthorization::initWithAuthState(AuthState::create(signInAnswer(), tokenResponse));
  PK_FUZZ_CHECK(authorization != nullptr, "a token answer makes no authorization");

  const auto stored = authorization->archivedData();
  PK_FUZZ_CHECK(stored.ok(), "an authorization from a token answer cannot be stored");
  const auto loaded = PKFVantryFetcherAuthorization::unarchivedAuthorization(*stored);
  PK_FUZZ_CHECK(loaded != nullptr, "a stored authorization does not load");
  const auto& before = *authorization->authState();
  const auto& after = *loaded->authState();
  PK_FUZZ_CHECK(after.accessToken() == before.accessToken() && after.refreshToken() == before.refreshToken() &&
                    after.scope() == before.scope(),
                "a stored authorization loads with other tokens");
  PK_FUZZ_CHECK(loaded->userEmail() == authorization->userEmail() && loaded->userID() == authorization->userID(),
                "a stored authorization loads with another user");
  return 0;
}
