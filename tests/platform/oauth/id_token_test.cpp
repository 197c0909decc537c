// The ID token of a sign-in is checked against the request it answers:
// issuer, audience and nonce (OpenID Connect Core §3.1.3.7 steps 2, 3, 11),
// first as claims, then through the code exchange of a whole attempt.
#include <gtest/gtest.h>

#include "OAuthTestSupport.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/bytes.h"
#include "platform/oauth/AuthorizationService.h"
#include "platform/oauth/IDToken.h"
#include "platform/oauth/OAuthErrors.h"

namespace {

using namespace oauth_test;

// Hand-built ID tokens go to the claim checks and then into a complete sign-in, and each refusal
// is checked for the error it gives. requestWithNonce makes the request side and tokenWith the
// token side; claimsOf decodes a token into the dictionary that checkIDTokenClaims reads, while
// checkIDToken takes the raw text. The last test puts such tokens into a scripted token answer, so
// there a refusal has to surface as an error in place of a state. A nonce sent with the request
// must come back in the token.
const URL kRedirect = url("http://127.0.0.1:5000/");

// A request of testConfiguration() (accounts.example.com) for "client" that sent `nonce`.
AuthorizationRequestRef requestWithNonce(std::optional<std::string> nonce,
                                         std::vector<std::string> scopes = {kScopeOpenID, "email"}) {
  auto fields = AuthorizationRequest::convenienceFields(testConfiguration(), "client", std::nullopt, scopes, kRedirect,
                                                        kResponseTypeCode, {});
  // Overwrites whatever convenienceFields put there, so nullopt really gives a request without a
  // nonce.
  fields.nonce = std::move(nonce);
  return AuthorizationRequest::create(std::move(fields));
}

// Three parts joined by dots, of which only the middle one depends on the argument. The last part
// is fixed text, not computed from the claims, so these tests exercise claims and not signatures.
std::string tokenWith(const std::string& claimsJSON) {
  return "eyJhbGciOiJub25lIn0." + base64URLEncode(toBytes(claimsJSON)) + ".sig";
}

// The first * takes the value out of the result and the second reaches the dictionary. There is no
// ok() check, so the argument must be a valid JSON object. Returning by value keeps the claims
// after the decoded temporary is gone.
Dictionary claimsOf(const std::string& claimsJSON) { return **decodeIDTokenClaimsNoVerification(tokenWith(claimsJSON)); }

// Each refused row differs from an accepted token in a single claim, so the claim named in the
// error can only come from that change.
TEST(IDTokenClaims, OnlyATokenOfTheProviderForThisClientAndThisRequestPasses) {
  const struct {
    const char* label;
    std::string claims;
    const char* refusedClaim;  // null: accepted
  } cases[] = {
      {"all three match", R"({"iss":"https://accounts.example.com","aud":"client","nonce":"n-1"})", nullptr},
      {"issuer without https://", R"({"iss":"accounts.example.com","aud":"client","nonce":"n-1"})", nullptr},
      {"client among the audiences", R"({"iss":"https://accounts.example.com","aud":["other","client"],"nonce":"n-1"})",
       nullptr},

      {"another provider", R"({"iss":"https://evil.example.com","aud":"client","nonce":"n-1"})", "iss"},
      {"the token endpoint's host", R"({"iss":"https://api.example.com","aud":"client","nonce":"n-1"})", "iss"},
      {"a longer host", R"({"iss":"https://accounts.example.com.evil.test","aud":"client","nonce":"n-1"})", "iss"},
      {"a path after the origin", R"({"iss":"https://accounts.example.com/","aud":"client","nonce":"n-1"})", "iss"},
      {"plain http", R"({"iss":"http://accounts.example.com","aud":"client","nonce":"n-1"})", "iss"},
      {"no issuer", R"({"aud":"client","nonce":"n-1"})", "iss"},
      {"issuer not text", R"({"iss":["https://accounts.example.com"],"aud":"client","nonce":"n-1"})", "iss"},

      {"another client", R"({"iss":"https://accounts.example.com","aud":"other","nonce":"n-1"})", "aud"},
      {"audiences without the client", R"({"iss":"https://accounts.example.com","aud":["other",7],"nonce":"n-1"})",
       "aud"},
      {"a prefix of the client", R"({"iss":"https://accounts.example.com","aud":"clien","nonce":"n-1"})", "aud"},
      {"no audience", R"({"iss":"https://accounts.example.com","nonce":"n-1"})", "aud"},

      {"another request's nonce", R"({"iss":"https://accounts.example.com","aud":"client","nonce":"n-2"})", "nonce"},
      {"no nonce", R"({"iss":"https://accounts.example.com","aud":"client"})", "nonce"},
      {"nonce not text", R"({"iss":"https://accounts.example.com","aud":"client","nonce":1})", "nonce"},
  };
  const auto request = requestWithNonce("n-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ErrorRef error = checkIDTokenClaims(claimsOf(c.claims), *request);
    // A null error means accepted; the continue keeps the dereferences below from running on it.
    if (!c.refusedClaim) {
      EXPECT_FALSE(error) << error->description();
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kGeneralErrorDomain, GeneralCode::kIDTokenFailedValidationError));
    // Domain and code are the same for every refused row, so the description alone tells which
    // claim failed. For the audience "other" it must contain "(aud)"; the parentheses keep a
    // chance occurrence of the letters from matching.
    EXPECT_NE(error->description().find(std::string("(") + c.refusedClaim + ")"), std::string::npos)
        << error->description();
  }
}

// The issuer is scheme, host and port of the authorization endpoint, without path or query. A port
// that is the scheme's default is dropped, as 443 for https and 80 for http, while 8443 and 9000
// stay.
TEST(IDTokenClaims, TheIssuerIsTheAuthorizationEndpointsOrigin) {
  const struct {
    const char* endpoint;
    const char* issuer;
  } cases[] = {
      {"https://accounts.example.com/o/oauth2/v2/auth?hl=en", "https://accounts.example.com"},
      {"https://accounts.example.com:443/auth", "https://accounts.example.com"},
      {"https://127.0.0.1:8443/o/oauth2/v2/auth", "https://127.0.0.1:8443"},
      {"http://127.0.0.1:80/auth", "http://127.0.0.1"},
      {"https://[::1]:9000/auth", "https://[::1]:9000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expectedIssuer(*ServiceConfiguration::create(url(c.endpoint), url("https://api.example.com/token"))),
              c.issuer)
        << c.endpoint;
  }
  // The bare-host form stands only for https.
  auto fields = requestWithNonce(std::nullopt)->fields();
  // `fields` is a copy of a finished request's fields, so client, scopes and the missing nonce
  // stay as they were. Port 5001 is not the default for http and therefore belongs to the issuer.
  fields.configuration = ServiceConfiguration::create(url("http://127.0.0.1:5001/auth"), url("http://127.0.0.1:5001/t"));
  const auto plain = AuthorizationRequest::create(fields);
  // The full origin passes, and the same host and port without the scheme is refused on the next
  // line, although the table of the first test accepts a bare accounts.example.com. Neither token
  // has a nonce, which this request did not send, so the issuer alone decides.
  EXPECT_FALSE(checkIDTokenClaims(claimsOf(R"({"iss":"http://127.0.0.1:5001","aud":"client"})"), *plain));
  EXPECT_TRUE(checkIDTokenClaims(claimsOf(R"({"iss":"127.0.0.1:5001","aud":"client"})"), *plain));
}

TEST(IDTokenClaims, ARequestThatSentNoNonceChecksNone) {
  const auto request = requestWithNonce(std::nullopt);
  EXPECT_FALSE(checkIDTokenClaims(claimsOf(R"({"iss":"https://accounts.example.com","aud":"client"})"), *request));
  // With nothing sent there is nothing to compare, so even an unexpected nonce is let through.
  EXPECT_FALSE(
      checkIDTokenClaims(claimsOf(R"({"iss":"https://accounts.example.com","aud":"client","nonce":"x"})"), *request));
}

TEST(IDTokenClaims, AnOpenIDRequestNeedsAnIDToken) {
  // A null error counts as not invalid, so an unexpected acceptance fails the expectation without
  // a dereference.
  const auto isInvalid = [](const ErrorRef& error) {
    return error && error->is(kGeneralErrorDomain, GeneralCode::kIDTokenFailedValidationError);
  };
  EXPECT_TRUE(isInvalid(checkIDToken(std::nullopt, *requestWithNonce("n-1"))));
  EXPECT_FALSE(checkIDToken(std::nullopt, *requestWithNonce("n-1", {"email", "profile"}))) << "no openid, no token";
  EXPECT_TRUE(isInvalid(checkIDToken(std::nullopt, *requestWithNonce("n-1", {"email", "openid"})))) << "any position";
  // Scopes are compared whole: "openidx" merely begins with "openid" and does not make a token
  // necessary.
  EXPECT_FALSE(checkIDToken(std::nullopt, *requestWithNonce("n-1", {"openidx"})));
  // Text that cannot be decoded gives the parsing error, a different code from a token that was
  // read and then refused.
  const ErrorRef unreadable = checkIDToken("no-dots", *requestWithNonce("n-1"));
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(unreadable->is(kGeneralErrorDomain, GeneralCode::kIDTokenParsingError));
  EXPECT_FALSE(checkIDToken(tokenWith(R"({"iss":"accounts.example.com","aud":["client"],"nonce":"n-1"})"),
                            *requestWithNonce("n-1")));
}

// The whole attempt: the redirect's code is exchanged, and the answer's ID
// token decides whether a state comes back at all.
TEST(CodeExchange, ATokenAnswerThatDoesNotAnswerTheRequestSignsNobodyIn) {
  const auto request = requestWithNonce(AuthorizationRequest::generateState());
  const std::string nonce = *request->nonce();
  // The raw literal stops right after the quote that opens the nonce value; the nonce and the
  // closing characters complete the JSON. The bodies below are joined the same way, so the
  // inserted text must hold no quote or backslash.
  const std::string good = tokenWith(R"({"iss":"https://accounts.example.com","aud":"client","nonce":")" + nonce + "\"}");
  const struct {
    const char* label;
    std::string body;
    bool signedIn;
  } cases[] = {
      {"its own ID token", R"({"access_token":"at","id_token":")" + good + "\"}", true},
      {"an ID token of another request",
       R"({"access_token":"at","id_token":")" +
           tokenWith(R"({"iss":"https://accounts.example.com","aud":"client","nonce":"replayed"})") + "\"}",
       false},
      {"an ID token for another client",
       R"({"access_token":"at","id_token":")" +
           tokenWith(R"({"iss":"https://accounts.example.com","aud":"other","nonce":")" + nonce + "\"}") + "\"}",
       false},
      {"no ID token", R"({"access_token":"at"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new sender for each row keeps the requests of one row out of the count checked for the
    // next.
    const auto sender = std::make_shared<ScriptedSender>();
    sender->answerWith(jsonResponse(200, c.body));
    struct Outcome {
      bool called = false;
      AuthStateRef state;
      ErrorRef error;
    };
    // The callback holds its own reference, so the outcome stays valid even if the callback runs
    // after a failed ASSERT has left the test.
    const auto outcome = std::make_shared<Outcome>();
    // The opener launches nothing and just returns a Status; the test supplies the redirect itself
    // below.
    const auto flow = AuthorizationService::authStateByPresentingAuthorizationRequest(
        request, [](const URL&) { return Status(); },
        [outcome](AuthStateRef state, ErrorRef error) {
          outcome->called = true;
          outcome->state = std::move(state);
          outcome->error = std::move(error);
        },
        sender);
    // Plays the returning browser with a fixed code and the request's own state, encoded because
    // it travels in a query.
    ASSERT_TRUE(flow->resumeExternalUserAgentFlowWithURL(
        url(kRedirect.absoluteString() + "?code=c&state=" + QueryUtilities::encode(*request->state()))));
    ASSERT_TRUE(runMainUntil([&] { return outcome->called; }));
    // One request in the refused rows too: the code was exchanged, and the refusal comes from
    // checking the answer.
    EXPECT_EQ(sender->requests().size(), 1u);
    if (c.signedIn) {
      ASSERT_TRUE(outcome->state) << outcome->error->description();
      EXPECT_EQ(outcome->state->lastTokenResponse()->idToken(), good);
      EXPECT_FALSE(outcome->error);
    } else {
      // The refused answers also carry an access token, yet no state may come back with it.
      EXPECT_FALSE(outcome->state);
      ASSERT_TRUE(outcome->error);
      EXPECT_TRUE(outcome->error->is(kGeneralErrorDomain, GeneralCode::kIDTokenFailedValidationError))
          << outcome->error->description();
    }
  }
}

}  // namespace
