// Records of the OAuth client: PKCE, the authorization URL, the form
// encoder, field maps, token requests, ID-token claims, errors and archives.
#include <gtest/gtest.h>

#include "OAuthTestSupport.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/bytes.h"
#include "platform/oauth/AuthState.h"
#include "platform/oauth/AuthorizationRequest.h"
#include "platform/oauth/AuthorizationResponse.h"
#include "platform/oauth/IDToken.h"
#include "platform/oauth/OAuthErrors.h"
#include "platform/oauth/QueryUtilities.h"
#include "platform/oauth/TokenRequest.h"
#include "platform/oauth/TokenResponse.h"

namespace {

using namespace oauth_test;

// Pins the transform to a fixed pair: SHA-256 over the verifier's text, then base64url without
// padding, which turns the 32-byte digest into 43 characters. The usual base64 alphabet or a
// trailing equals sign would fail here.
TEST(Pkce, ChallengeMatchesTheRfc7636AppendixBVector) {
  EXPECT_EQ(AuthorizationRequest::codeChallengeS256ForVerifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, GeneratedValuesAreFreshUnreservedTextOfAllowedLength) {
  // Both requests get identical arguments, so whatever differs between them was generated.
  const auto a = AuthorizationRequest::create(testConfiguration(), "client", std::nullopt, {"email"},
                                              url("http://127.0.0.1:5000/"), kResponseTypeCode);
  const auto b = AuthorizationRequest::create(testConfiguration(), "client", std::nullopt, {"email"},
                                              url("http://127.0.0.1:5000/"), kResponseTypeCode);
  const std::string verifier = *a->codeVerifier();
  // PKCE allows verifiers of 43 to 128 characters, and a server may refuse others.
  EXPECT_GE(verifier.size(), 43u);
  EXPECT_LE(verifier.size(), 128u);
  // With unreserved characters alone, the verifier passes through the form encoder unchanged.
  EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
            std::string::npos);
  // The challenge must belong to this very verifier, or the later token exchange would fail.
  EXPECT_EQ(*a->codeChallenge(), AuthorizationRequest::codeChallengeS256ForVerifier(verifier));
  EXPECT_EQ(*a->codeChallengeMethod(), "S256");
  EXPECT_NE(verifier, *b->codeVerifier());
  EXPECT_NE(*a->state(), *b->state());
  EXPECT_NE(*a->nonce(), *b->nonce());
  // State and nonce guard different things, the redirect and the ID token, so one value must not
  // serve for both.
  EXPECT_NE(*a->state(), *a->nonce());
}

TEST(AuthorizationURL, CarriesEveryParameterEncodedAfterTheEndpointsOwnQuery) {
  AuthorizationRequest::Fields fields;
  // The endpoint already has a query, so the request's parameters must be joined with an ampersand
  // and not with a second question mark.
  fields.configuration = ServiceConfiguration::create(url("https://accounts.example.com/auth?hd=example.com"),
                                                      url("https://api.example.com/token"));
  fields.clientID = "client id";
  // Set to show that it stays out of the URL, which ends up in browser history. The verifier below
  // is there for the same reason.
  fields.clientSecret = "never-in-url";
  fields.scope = "email profile";
  fields.redirectURL = url("http://127.0.0.1:5000/");
  // Unencoded, this would split into a state of s and a separate parameter t.
  fields.state = "s&t=1";
  fields.nonce = "n";
  fields.codeVerifier = "verifier-never-in-url";
  // Not derived from the verifier above: create takes the fields as given, which keeps the
  // expected URL fixed.
  fields.codeChallenge = "ch";
  fields.codeChallengeMethod = "S256";
  // The plus must become %2B, since a form decoder would read a bare plus as a space.
  fields.additionalParameters = {{"login_hint", "a+b@example.com"}, {"prompt", "consent"}};
  const auto request = AuthorizationRequest::create(fields);
  // Compared as a whole, so order counts too: the endpoint's own query, the standard parameters,
  // then the additional ones. The response type was not set above, so response_type=code comes
  // from a default.
  EXPECT_EQ(request->authorizationRequestURL().absoluteString(),
            "https://accounts.example.com/auth?hd=example.com&response_type=code&client_id=client%20id"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2F&scope=email%20profile&state=s%26t%3D1&nonce=n"
            "&code_challenge=ch&code_challenge_method=S256&login_hint=a%2Bb%40example.com&prompt=consent");
}

TEST(QueryUtilities, ReadsFormTextAndRefusesBadEscapes) {
  // Covers a plus as space, an escaped plus, a name without an equals sign, an empty value, a
  // repeated name and an empty name.
  const auto query = QueryUtilities::fromQueryString("a=1+2&b=%2B&c&d=&a=3&=e&&");
  ASSERT_TRUE(query);
  // The name a occurs twice. value gives the first occurrence, while the dictionary below keeps
  // the last, 3.
  EXPECT_EQ(query->value("a"), "1 2");
  EXPECT_EQ(query->value("b"), "+");
  EXPECT_EQ(query->value("c"), "");
  EXPECT_EQ(query->value("d"), "");
  EXPECT_EQ(query->value(""), "e");
  EXPECT_EQ(query->dictionaryValue().at("a"), "3");
  // The first input has no hexadecimal digits after the percent sign. The second decodes to the
  // byte FF, which is not UTF-8. Either one refuses the whole query instead of dropping a single
  // pair.
  EXPECT_FALSE(QueryUtilities::fromQueryString("a=%zz"));
  EXPECT_FALSE(QueryUtilities::fromQueryString("a=%ff"));

  QueryUtilities out;
  // The accented letter is two UTF-8 bytes, and each is escaped by itself. The space becomes %20
  // here, although the reader also takes a plus.
  out.addParameter("k y", "v\xc3\xa9/&=");
  // Given as b then a but written as a then b, so the output does not depend on the order in the
  // source.
  out.addParameters({{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(out.URLEncodedParameters(), "k%20y=v%C3%A9%2F%26%3D&a=1&b=2");
  // Reading the text back must give the same pairs in the same order.
  EXPECT_EQ(QueryUtilities::fromQueryString(out.URLEncodedParameters())->pairs(), out.pairs());
}

TEST(FieldMaps, TakeMappedFieldsOfTheRightKindAndKeepTheRest) {
  // Taken before the response is built, because expires_in counts from that moment. The check
  // below allows 5 s for a slow run.
  const double before = Date::now().secondsSince1970;
  Dictionary parameters{{"access_token", Value("at")},
                        {"expires_in", Value(3600)},
                        {"token_type", Value(42)},  // wrong kind: stays in the additional parameters
                        {"refresh_token", Value("rt")},
                        {"custom", Value("x")}};
  TokenRequest::Fields fields{testConfiguration(), kGrantTypeRefreshToken, {}, {}, "client", {}, {}, "rt", {}, {}};
  const auto response = TokenResponse::create(TokenRequest::create(fields), parameters);
  EXPECT_EQ(response->accessToken(), "at");
  EXPECT_EQ(response->refreshToken(), "rt");
  // Asserted because the next line dereferences it.
  ASSERT_TRUE(response->accessTokenExpirationDate());
  EXPECT_NEAR(response->accessTokenExpirationDate()->secondsSince1970, before + 3600, 5);
  // The value was a number where text is expected, so the field stays empty and nothing is
  // converted by force.
  EXPECT_FALSE(response->tokenType());
  // The mapped fields are gone from this map. What remains is token_type, for its wrong kind, and
  // custom, which has no mapping.
  EXPECT_EQ(response->additionalParameters().size(), 2u);
  EXPECT_EQ(response->additionalParameters().at("token_type").intValue(), 42);
  EXPECT_EQ(response->additionalParameters().at("custom").string(), "x");

  // A subclass's own map: a conversion that fails the kind leaves the value alone.
  FieldMap map{{"expires_in", {"expirationDate", FieldKind::Date, secondsFromNowToDate}},
               {"interval", {"interval", FieldKind::Number, {}}}};
  // The text soon cannot become a number of seconds, so it stays under its original name and
  // expirationDate is absent. The interval has no conversion and passes through as 5.
  const auto mapped = MappedParameters::apply({{"expires_in", Value("soon")}, {"interval", Value(5)}}, map);
  EXPECT_EQ(mapped.field("interval").intValue(), 5);
  EXPECT_TRUE(mapped.field("expirationDate").isAbsent());
  EXPECT_EQ(mapped.additionalParameters().at("expires_in").string(), "soon");
  // Numeric text is accepted as seconds, so 60 given as a string still becomes a date.
  EXPECT_TRUE(MappedParameters::apply({{"expires_in", Value("60")}}, map).field("expirationDate").isDate());
}

TEST(TokenRequests, AreFormPostsWithTheExchangeParameters) {
  const auto request = AuthorizationRequest::create(testConfiguration(), "client", std::nullopt, {"email", "profile"},
                                                    url("http://127.0.0.1:5000/"), kResponseTypeCode);
  // The slash in the code shows in the body below whether values are encoded.
  const auto response = AuthorizationResponse::create(request, {{"code", Value("c/1")}, {"state", Value(*request->state())}});
  // The extra parameter is placed after the standard ones.
  const auto exchange = response->tokenExchangeRequest({{"extra", "1"}});
  ASSERT_TRUE(exchange);
  const HTTPRequest http = exchange->URLRequest();
  EXPECT_EQ(http.method, "POST");
  EXPECT_EQ(http.url.absoluteString(), "https://api.example.com/oauth2/v4/token");
  // The redirect URI repeats the one in the authorization request, and the verifier is the
  // request's own. Both let the server tie the exchange to that request. Without a secret the
  // client names itself in the body.
  EXPECT_EQ(toString(http.body), "grant_type=authorization_code&code=c%2F1&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2F"
                                 "&client_id=client&code_verifier=" + *request->codeVerifier() + "&extra=1");
  const HeaderList expected{{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"},
                            {"Accept", "application/json"}};
  EXPECT_EQ(http.headers, expected);
  // Descriptions tend to end up in logs, so the authorization code must not appear there as plain
  // text.
  EXPECT_EQ(exchange->description().find("c/1"), std::string::npos);
  // Without a code there is nothing to exchange, and the result is null instead of a request with
  // a gap.
  EXPECT_FALSE(AuthorizationResponse::create(request, {})->tokenExchangeRequest());

  // A confidential client authenticates with HTTP Basic, not in the body.
  TokenRequest::Fields fields{testConfiguration(), kGrantTypeRefreshToken, {}, {}, "id:1", "s p", {}, "rt", {}, {}};
  // The colon in the ID and the space in the secret show that both are encoded before they are
  // joined. The ID becomes id%3A1, so the remaining colon can only be the separator.
  const HTTPRequest basic = TokenRequest::create(fields)->URLRequest();
  EXPECT_EQ(toString(basic.body), "grant_type=refresh_token&refresh_token=rt");
  // The Authorization header is appended after the two fixed ones, so it is the last.
  EXPECT_EQ(basic.headers.back(), (std::pair<std::string, std::string>("Authorization", "Basic " + base64Encode("id%3A1:s%20p"))));
}

TEST(IDTokens, ClaimsAreThePayloadObjectWithoutVerification) {
  const std::string payload = base64URLEncode(toBytes(R"({"sub":"1","email":"a@example.com","email_verified":true})"));
  // The signature is plain text and is accepted all the same. Success means the payload could be
  // read, not that the token is genuine.
  const auto claims = decodeIDTokenClaimsNoVerification("eyJhbGciOiJub25lIn0." + payload + ".sig");
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ((**claims).at("email").string(), "a@example.com");
  EXPECT_TRUE(decodeIDTokenClaimsNoVerification("h." + payload).ok()) << "two segments suffice";
  EXPECT_TRUE(decodeIDTokenClaimsNoVerification("h." + base64URLEncode(toBytes("{}"), true)).ok()) << "padding is fine";
  // In turn: no second segment, a payload that is not base64url, JSON that is an array instead of
  // an object, and JSON that breaks off. All give the same parsing error.
  for (const std::string& bad : std::vector<std::string>{"no-dots", "h.!!!.s", "h." + base64URLEncode(toBytes("[1]")) + ".s",
                                "h." + base64URLEncode(toBytes("{nope")) + ".s"}) {
    const auto result = decodeIDTokenClaimsNoVerification(bad);
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_TRUE(result.error()->is(kGeneralErrorDomain, GeneralCode::kIDTokenParsingError));
  }
}

TEST(Errors, OAuthErrorsKeepTheirBodyAndMapTheirCode) {
  const auto underlying = errorWithCode(GeneralCode::kServerError, nullptr, "x");
  const auto error = OAuthErrorWithDomain(kOAuthTokenErrorDomain,
                                          {{"error", Value("authorization_pending")}, {"error_description", Value("wait")}},
                                          underlying);
  // This code has no constant of its own, so it maps to kOther. The server's text stays available
  // from the stored body, and callers need it to tell such codes apart.
  EXPECT_EQ(error->code(), OAuthCode::kOther);
  EXPECT_EQ(oauthErrorCodeText(error), "authorization_pending");
  // The server's code and description are joined by a colon.
  EXPECT_EQ(error->localizedDescription(), "authorization_pending: wait");
  EXPECT_EQ(error->underlyingError(), underlying);
  EXPECT_EQ(OAuthErrorWithDomain(kOAuthAuthorizationErrorDomain, {{"error", Value("access_denied")}}, nullptr)->code(),
            OAuthCode::kAccessDenied);
  EXPECT_EQ(OAuthErrorCodeFromString("invalid_grant"), OAuthCode::kInvalidGrant);
  // An error that did not come from an OAuth body has no such text, and the result is empty.
  EXPECT_FALSE(oauthErrorCodeText(underlying));
  // For a plain HTTP failure the error code is the status itself.
  EXPECT_EQ(HTTPErrorWithHTTPResponse(jsonResponse(503, "busy"), toBytes("busy"))->code(), 503);
}

TEST(Archives, AuthStateRoundTripsWithEveryRecord) {
  // The fourth endpoint, registration, is left out on purpose, so the test also shows that an
  // absent value comes back absent.
  Endpoints endpoints{url("https://a.example.com/auth"), url("https://a.example.com/token"),
                      url("https://a.example.com/revoke"), std::nullopt, url("https://a.example.com/userinfo")};
  const auto request = AuthorizationRequest::create(ServiceConfiguration::create(endpoints), "client", "secret",
                                                    {"email", "profile"}, url("http://127.0.0.1:5000/"),
                                                    kResponseTypeCode, {{"prompt", "consent"}});
  const auto authorization =
      AuthorizationResponse::create(request, {{"code", Value("c")}, {"state", Value(*request->state())}});
  // The custom entry has no mapped field and is a number, which tests both the additional
  // parameters and the kind of their values.
  const auto tokens = TokenResponse::create(authorization->tokenExchangeRequest(),
                                            {{"access_token", Value("at")}, {"expires_in", Value(3600)},
                                             {"refresh_token", Value("rt")}, {"id_token", Value("h.p.s")},
                                             {"scope", Value("email profile")}, {"custom", Value(7)}});
  const auto state = AuthState::create(authorization, tokens);
  // Set before archiving so that the flag differs from that of a new state. A lost flag would
  // otherwise go unnoticed.
  state->setNeedsTokenRefresh();

  auto bytes = archive::KeyedArchiver::archivedData(*state);
  ASSERT_TRUE(bytes.ok()) << bytes.error()->description();
  // The caller names the expected class, and an archive with another root gives null, as the end
  // of this test shows.
  const auto restored = archive::KeyedUnarchiver::unarchivedObjectOfClass<AuthState>(*bytes, AuthState::archiveClass());
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->refreshToken(), "rt");
  EXPECT_EQ(restored->scope(), "email profile");
  EXPECT_TRUE(restored->needsTokenRefresh());
  EXPECT_TRUE(restored->isAuthorized());
  EXPECT_EQ(restored->accessToken(), "at");
  // Compared exactly: the archive must keep the absolute date. Counting 3600 s again from the time
  // of reading would lengthen the token's life.
  EXPECT_EQ(restored->accessTokenExpirationDate(), state->accessTokenExpirationDate());
  EXPECT_EQ(restored->lastTokenResponse()->idToken(), "h.p.s");
  EXPECT_EQ(restored->lastTokenResponse()->additionalParameters().at("custom").intValue(), 7);
  // Reached through the response, because the state must restore the whole chain of records and
  // not just its own fields.
  const auto& restoredRequest = restored->lastAuthorizationResponse()->request();
  EXPECT_EQ(restoredRequest->fields().additionalParameters, request->additionalParameters());
  // The verifier was generated at random, so it can match only if it was stored.
  EXPECT_EQ(restoredRequest->codeVerifier(), request->codeVerifier());
  EXPECT_EQ(restoredRequest->clientSecret(), "secret");
  EXPECT_EQ(restoredRequest->configuration()->revocationEndpoint(), endpoints.revocationEndpoint);
  EXPECT_FALSE(restoredRequest->configuration()->registrationEndpoint());
  EXPECT_EQ(restoredRequest->configuration()->userInfoEndpoint(), endpoints.userInfoEndpoint);
  // The token response brings back its own request, which here was the code exchange and not a
  // refresh.
  EXPECT_EQ(restored->lastTokenResponse()->request()->grantType(), kGrantTypeAuthorizationCode);

  // An ended authorization stays ended across an archive.
  state->updateWithTokenResponse(nullptr, OAuthErrorWithDomain(kOAuthTokenErrorDomain, {{"error", Value("invalid_grant")}}, nullptr));
  const auto ended = archive::KeyedUnarchiver::unarchivedObjectOfClass<AuthState>(
      *archive::KeyedArchiver::archivedData(*state), AuthState::archiveClass());
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->isAuthorized());
  // The error is archived with the state, so the reason for the ending is still known after a
  // restart.
  EXPECT_EQ(ended->authorizationError()->code(), OAuthCode::kInvalidGrant);

  // Archives of other classes are not states.
  EXPECT_FALSE(archive::KeyedUnarchiver::unarchivedObjectOfClass<AuthState>(
      *archive::KeyedArchiver::archivedData(*tokens), AuthState::archiveClass()));
}

}  // namespace
