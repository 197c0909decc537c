// The identity provider: the code flow with PKCE, single-use codes, refresh,
// refusal, the sign-in page, user info, revocation and the device flow.
#include "StandinFixture.h"

#include <openssl/evp.h>

#include <algorithm>

namespace standin_test {
namespace {

constexpr const char* kRedirect = "http://127.0.0.1:5555/callback";
// Stays within PKCE's 43 to 128 characters even with the "x" that one test appends, so that
// refusal is about the mismatch and not the length.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk-verifier";

// Base64 with the URL alphabet and no padding, the form PKCE and ID tokens use. It encodes with
// OpenSSL's standard alphabet first and then rewrites the text.
std::string base64Url(const unsigned char* data, std::size_t size) {
  // Four characters for every three bytes begun, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. A 32-byte digest needs 4 * 11 + 1 = 45.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  // The returned length leaves out the NUL, so this cuts it off: 45 becomes 44, and dropping one
  // "=" below leaves 43.
  out.resize(static_cast<std::size_t>(n));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// The S256 challenge encodes the 32 raw digest bytes, not their hex text.
std::string challengeOf(const std::string& verifier) {
  unsigned char digest[32];
  EVP_Digest(verifier.data(), verifier.size(), digest, nullptr, EVP_sha256(), nullptr);
  return base64Url(digest, sizeof digest);
}

// Takes the text between the two dots of the ID token, undoes the URL alphabet and padding, and
// parses it. The signature is not looked at here, so these claims show content only.
Json claimsOf(const std::string& idToken) {
  const auto first = idToken.find('.');
  const auto second = idToken.find('.', first + 1);
  std::string payload = idToken.substr(first + 1, second - first - 1);
  // EVP_DecodeBlock knows only the standard alphabet and needs a length divisible by four, hence
  // this swap and the padding that follows.
  for (char& c : payload) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (payload.size() % 4) payload += '=';
  // Decoding yields three bytes for every four characters, so a buffer as long as the input is
  // large enough.
  std::string out(payload.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()));
  // EVP_DecodeBlock counts padding as zero bytes. Ten characters are padded to twelve and give n =
  // 9, though only seven bytes are real; the loop below removes the two zeros.
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return Json::parse(out);
}

// The helpers build on each other: authParams feeds authorize, code signs in through both, and
// exchange sends the code through tokenRequest. Their defaults describe a request that succeeds,
// so a test states only what it changes.
class IdentityTest : public StandinTest {
 protected:
  // A complete, valid request. The state holds an ampersand and a space, so it returns intact only
  // if both sides encode and decode it properly. The scopes must stay in this order, since the
  // reverse is refused.
  [[nodiscard]] Params authParams() const {
    const auto& scopes = standin->urls().scopes;
    return {{"response_type", "code"}, {"client_id", standin->urls().clientId}, {"redirect_uri", kRedirect},
            {"scope", scopes[0] + " " + scopes[1]}, {"state", "st&te 1"}, {"code_challenge", challengeOf(kVerifier)},
            {"code_challenge_method", "S256"}};
  }
  // An empty endpoint means the usual one; the plain HTTP test passes its own.
  [[nodiscard]] HttpResponse authorize(const Params& params, const std::string& endpoint = "") const {
    return send(HttpRequest{"GET", (endpoint.empty() ? standin->urls().authorizationEndpoint : endpoint) + "?" + formEncode(params)});
  }
  // Signs in and answers the one-time code.
  [[nodiscard]] std::string code() const {
    // The checks here are EXPECT, because ASSERT cannot be used in a function that returns a
    // value. After a failed sign-in the result is an empty code, and the exchange that follows
    // fails as well.
    const HttpResponse response = authorize(authParams());
    EXPECT_EQ(response.status, 302) << response.body;
    // The client does not follow redirects, so nothing has to listen on the callback port: the
    // code is read straight from the header.
    const std::string location = response.header("location");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(location.rfind(std::string(kRedirect) + "?", 0), 0u) << location;
    EXPECT_EQ(queryValue(location, "state"), "st&te 1");
    return queryValue(location, "code");
  }
  [[nodiscard]] HttpResponse tokenRequest(const Params& form) const {
    return send(HttpRequest{"POST", standin->urls().tokenEndpoint, formEncode(form),
                            {"Content-Type: application/x-www-form-urlencoded"}});
  }
  // The verifier and redirect must be the ones the code was issued for. The defaults match
  // authParams, and a test overrides one of them to check that binding.
  [[nodiscard]] HttpResponse exchange(const std::string& code, const std::string& verifier = kVerifier,
                                      const std::string& redirect = kRedirect) const {
    return tokenRequest({{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirect},
                         {"client_id", standin->urls().clientId}, {"code_verifier", verifier}});
  }
  // Also expects status 400, so it does not suit an unknown client, which is answered with 401.
  static std::string oauthError(const HttpResponse& response) {
    EXPECT_EQ(response.status, 400) << response.body;
    return Json::parse(response.body, nullptr, false).value("error", "");
  }
};

TEST_F(IdentityTest, CodeFlowWithPkceGivesTokensAndAnIdTokenWithTheUsersClaims) {
  const HttpResponse response = exchange(code());
  // Stops the test here, since the lines below would parse an error body as tokens.
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.header("cache-control"), "no-store");
  const Json tokens = Json::parse(response.body);
  EXPECT_EQ(tokens["token_type"], "Bearer");
  EXPECT_EQ(tokens["expires_in"], 3600);
  EXPECT_FALSE(tokens["refresh_token"].get<std::string>().empty());
  const Json claims = claimsOf(tokens["id_token"]);
  EXPECT_EQ(claims["email"], kDesigner);
  EXPECT_EQ(claims["email_verified"], true);
  EXPECT_EQ(claims["sub"], "100000000000000000001");
  EXPECT_EQ(claims["aud"], standin->urls().clientId);

  // The access token works on the API and on user info.
  ok(api("GET", "v1beta1/projects", {{"filter", "editor==me"}}, "", tokens["access_token"]));
  // User info lies outside the API root that api() works from, so the request and its bearer
  // header are put together by hand.
  const HttpResponse info = send(HttpRequest{"GET", standin->urls().userInfoEndpoint, "",
                                             {"Authorization: Bearer " + tokens["access_token"].get<std::string>()}});
  EXPECT_EQ(Json::parse(info.body)["email"], kDesigner);
}

TEST_F(IdentityTest, CodesAreSingleUseAndBoundToVerifierAndRedirect) {
  const std::string first = code();
  EXPECT_EQ(exchange(first).status, 200);
  EXPECT_EQ(oauthError(exchange(first)), "invalid_grant") << "used twice";

  const std::string wrongVerifier = code();
  EXPECT_EQ(oauthError(exchange(wrongVerifier, kVerifier + "x")), "invalid_grant");
  // This attempt has the right verifier and still fails, because the wrong one before it already
  // used up the code.
  EXPECT_EQ(oauthError(exchange(wrongVerifier)), "invalid_grant") << "a failed attempt spends the code";

  // Only the port differs from the redirect that was signed in with. A fresh code is needed, or
  // the refusal could come from an already spent one.
  EXPECT_EQ(oauthError(exchange(code(), kVerifier, "http://127.0.0.1:5556/callback")), "invalid_grant");
  EXPECT_EQ(oauthError(exchange("made-up")), "invalid_grant");
  // The client is a known one here, so the grant type is what gets refused.
  EXPECT_EQ(oauthError(tokenRequest({{"grant_type", "password"}, {"client_id", standin->urls().clientId}})), "unsupported_grant_type");
  // The unknown client decides the answer: 401, although the request has no code either.
  EXPECT_EQ(tokenRequest({{"grant_type", "authorization_code"}, {"client_id", "someone-else"}}).status, 401);
}

TEST_F(IdentityTest, RefreshGivesANewAccessTokenAndRevocationEndsIt) {
  const Json tokens = Json::parse(exchange(code()).body);
  const std::string refresh = tokens["refresh_token"];
  const HttpResponse refreshed = tokenRequest({{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", standin->urls().clientId}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  const Json renewed = Json::parse(refreshed.body);
  // Refreshing must issue a different access token, not hand the old one back.
  EXPECT_NE(renewed["access_token"], tokens["access_token"]);
  EXPECT_EQ(claimsOf(renewed["id_token"])["email"], kDesigner);
  ok(api("GET", "v1beta1/projects", {{"filter", "editor==me"}}, "", renewed["access_token"]));

  // An unknown refresh token is refused without harm to the real one, which is revoked
  // successfully below.
  EXPECT_EQ(oauthError(tokenRequest({{"grant_type", "refresh_token"}, {"refresh_token", refresh + "x"}, {"client_id", standin->urls().clientId}})), "invalid_grant");

  const auto revoke = [&](const std::string& value) {
    return send(HttpRequest{"POST", standin->urls().revocationEndpoint, formEncode({{"token", value}}), {"Content-Type: application/x-www-form-urlencoded"}});
  };
  EXPECT_EQ(revoke(refresh).status, 200);
  // Revoking the refresh token also ends the access token obtained with it, which worked a moment
  // ago.
  EXPECT_EQ(api("GET", "v1beta1/projects", {{"filter", "editor==me"}}, "", renewed["access_token"]).status, 401);
  EXPECT_EQ(oauthError(tokenRequest({{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", standin->urls().clientId}})), "invalid_grant");
  // A token that is already revoked counts as invalid, so revoking is not repeatable here.
  EXPECT_EQ(revoke(refresh).status, 400);
}

// The knob for refresh tokens that were revoked or have expired: every
// refresh is refused and counted, sign-ins and the tokens at hand still work,
// and turning it off lets the same refresh token work again.
TEST_F(IdentityTest, RefusedRefreshesAnswerInvalidGrantWhileSignInsStillWork) {
  const Json tokens = Json::parse(exchange(code()).body);
  const std::string refresh = tokens["refresh_token"];
  // Sends the identical request on each call, so a different answer can only come from the knob.
  const auto refreshOnce = [&] {
    return tokenRequest({{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", standin->urls().clientId}});
  };
  // Fetches the state anew on each call; a value kept from earlier would miss later refusals.
  const auto refused = [&] { return standin->state()["counters"]["refusedRefreshes"].get<long>(); };
  const auto knobs = [&](const std::string& body) {
    return send(HttpRequest{"POST", standin->urls().controlRoot + "knobs", body,
                            {"X-Standin-Control: " + standin->controlToken(), "Content-Type: application/json"}});
  };
  EXPECT_EQ(refused(), 0);

  standin->setRefreshesRefused(true);
  const HttpResponse answer = refreshOnce();
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(oauthError(answer), "invalid_grant");
  EXPECT_EQ(refused(), 1);
  // This access token was issued before the knob was turned on and is still accepted.
  ok(api("GET", "v1beta1/projects", {{"filter", "editor==me"}}, "", tokens["access_token"]));
  EXPECT_EQ(exchange(code()).status, 200) << "a new sign-in is the way on";

  // Turned on in-process but off through the control endpoint, which shows that both reach the
  // same setting.
  EXPECT_EQ(knobs(R"({"refuseRefreshes":false})").status, 200);
  EXPECT_EQ(refreshOnce().status, 200);
  EXPECT_EQ(knobs(R"({"refuseRefreshes":1})").status, 400) << "a boolean";
  // Neither the successful refresh nor the rejected knob body adds to the count.
  EXPECT_EQ(refused(), 1);
}

TEST_F(IdentityTest, AuthorizationRequestsAreChecked) {
  // One deviation from the valid request of authParams and the error it should bring.
  struct Case {
    const char* label;
    Params changes;     // replace the parameter of that name, or add it
    std::string error;  // redirect error, or empty for a page with status 400
  };
  const auto& scopes = standin->urls().scopes;
  const std::string both = scopes[0] + " " + scopes[1];
  // Errors in the scope, nonce, response type, challenge method or state go back through the
  // redirect. With a wrong redirect or client there is no trusted place to send the user, so those
  // cases expect a page instead.
  const std::vector<Case> cases{
      {"scopes in the other order", {{"scope", scopes[1] + " " + scopes[0]}}, "invalid_scope"},
      {"openid after the scopes", {{"scope", both + " openid"}}, "invalid_scope"},
      {"openid alone", {{"scope", "openid"}}, "invalid_scope"},
      // As an OpenID provider refuses it: a nonce only with "openid".
      {"nonce without openid", {{"nonce", "n-1"}}, "invalid_request"},
      {"empty nonce", {{"scope", "openid " + both}, {"nonce", ""}}, "invalid_request"},
      {"token response type", {{"response_type", "token"}}, "unsupported_response_type"},
      {"plain challenge", {{"code_challenge_method", "plain"}}, "invalid_request"},
      {"no state", {{"state", ""}}, "invalid_request"},
      {"redirect elsewhere", {{"redirect_uri", "http://example.com:5555/callback"}}, ""},
      {"https redirect", {{"redirect_uri", "https://127.0.0.1:5555/callback"}}, ""},
      {"unknown client", {{"client_id", "intruder"}}, ""},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one case's changes do not leak into the next.
    Params params = authParams();
    for (const auto& [name, value] : c.changes) {
      // Parameters are matched by name: an empty "state" overwrites the valid one, while "nonce",
      // which authParams lacks, is appended.
      const auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
      if (it == params.end()) {
        params.emplace_back(name, value);
      } else {
        it->second = value;
      }
    }
    const HttpResponse response = authorize(params);
    if (c.error.empty()) {
      EXPECT_EQ(response.status, 400) << c.label;
      // The absent Location header matters as much as the status: the browser must not be sent to
      // an address that was not accepted.
      EXPECT_TRUE(response.header("location").empty()) << c.label;
    } else {
      EXPECT_EQ(response.status, 302) << c.label;
      EXPECT_EQ(queryValue(response.header("location"), "error"), c.error) << c.label;
    }
  }
}

// An OpenID request's ID token carries the nonce it sent, whether the code
// came at once or through the sign-in page, and names the accounts origin as
// its issuer; a refresh's ID token has no nonce.
TEST_F(IdentityTest, TheIdTokenCarriesTheRequestsNonce) {
  const auto& scopes = standin->urls().scopes;
  Params params = authParams();
  // The loop binds by reference, so the assignment changes the request itself. "openid" goes in
  // front, since it is refused after the scopes.
  for (auto& [name, value] : params) {
    if (name == "scope") value = "openid " + scopes[0] + " " + scopes[1];
  }
  // The ampersand, space and quotes test both the query encoding and the escaping in the page's
  // HTML. It must stay the last parameter, because pop_back removes it at the end of the test.
  params.emplace_back("nonce", "n&1 \"x\"");
  const std::string& endpoint = standin->urls().authorizationEndpoint;
  // Keeps what stands before the path, that is scheme, host and port without a closing slash, the
  // exact form expected of the issuer.
  const std::string accountsOrigin = endpoint.substr(0, endpoint.find("/o/oauth2/"));

  const HttpResponse direct = authorize(params);
  ASSERT_EQ(direct.status, 302) << direct.body;
  const HttpResponse exchanged = exchange(queryValue(direct.header("location"), "code"));
  ASSERT_EQ(exchanged.status, 200) << exchanged.body;
  const Json tokens = Json::parse(exchanged.body);
  EXPECT_EQ(tokens["scope"], "openid " + scopes[0] + " " + scopes[1]);
  const Json claims = claimsOf(tokens["id_token"]);
  EXPECT_EQ(claims["nonce"], "n&1 \"x\"");
  EXPECT_EQ(claims["iss"], accountsOrigin);
  EXPECT_EQ(claims["aud"], standin->urls().clientId);

  const HttpResponse refreshed = tokenRequest({{"grant_type", "refresh_token"},
                                               {"refresh_token", tokens["refresh_token"]},
                                               {"client_id", standin->urls().clientId}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_FALSE(claimsOf(Json::parse(refreshed.body)["id_token"]).contains("nonce"));

  // Switched only after the direct sign-in above, which needs the immediate redirect; from here on
  // the endpoint answers with a page and status 200.
  standin->setSignInMode(lumora_standin::SignInMode::Page);
  const HttpResponse page = authorize(params);
  ASSERT_EQ(page.status, 200);
  Params chosen = params;
  chosen.emplace_back("user", kReviewer);
  chosen.emplace_back("decision", "allow");
  // The consent request repeats all the original parameters, nonce included, and adds the user and
  // the decision, as submitting the page's form would.
  const HttpResponse consented = send(HttpRequest{"GET", endpoint + "/consent?" + formEncode(chosen)});
  ASSERT_EQ(consented.status, 302);
  const Json pageTokens = Json::parse(exchange(queryValue(consented.header("location"), "code")).body);
  EXPECT_EQ(claimsOf(pageTokens["id_token"])["nonce"], "n&1 \"x\"");
  EXPECT_NE(page.body.find("name=\"nonce\" value=\"n&amp;1 &quot;x&quot;\""), std::string::npos)
      << "the page hands the nonce on to its consent form";
  // Without a nonce the page's form carries none, which would be refused.
  params.pop_back();
  EXPECT_EQ(authorize(params).body.find("name=\"nonce\""), std::string::npos);
}

TEST_F(IdentityTest, RefusalAndSignInPageModes) {
  // A refused sign-in still redirects, with the error in place of a code and the state returned so
  // that the client can match it to its request.
  standin->setSignInMode(lumora_standin::SignInMode::Refuse);
  HttpResponse response = authorize(authParams());
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(queryValue(response.header("location"), "error"), "access_denied");
  EXPECT_EQ(queryValue(response.header("location"), "state"), "st&te 1");

  standin->setSignInMode(lumora_standin::SignInMode::Page);
  response = authorize(authParams());
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find(kReviewer), std::string::npos);
  EXPECT_NE(response.body.find("st&amp;te 1"), std::string::npos) << "parameters are escaped in the page";

  const std::string consent = standin->urls().authorizationEndpoint + "/consent";
  Params chosen = authParams();
  // The reviewer is picked because the sign-ins without a page give the designer, so the email
  // claim proves that the choice was used.
  chosen.emplace_back("user", kReviewer);
  chosen.emplace_back("decision", "allow");
  response = send(HttpRequest{"GET", consent + "?" + formEncode(chosen)});
  ASSERT_EQ(response.status, 302);
  const Json tokens = Json::parse(exchange(queryValue(response.header("location"), "code")).body);
  EXPECT_EQ(claimsOf(tokens["id_token"])["email"], kReviewer);

  // Works because "decision" was added last; a parameter appended after it would be changed
  // instead.
  chosen.back().second = "deny";
  response = send(HttpRequest{"GET", consent + "?" + formEncode(chosen)});
  EXPECT_EQ(queryValue(response.header("location"), "error"), "access_denied");
}

class PlainPagesIdentityTest : public IdentityTest {
  void configure(lumora_standin::StandinOptions& options) override { options.plainHttpPages = true; }
};

TEST_F(PlainPagesIdentityTest, TheAuthorizationPageAnswersOnPlainHttpToo) {
  ASSERT_EQ(standin->urls().authorizationEndpointHttp.rfind("http://127.0.0.1:", 0), 0u);
  const HttpResponse response = authorize(authParams(), standin->urls().authorizationEndpointHttp);
  ASSERT_EQ(response.status, 302);
  // A code obtained over plain HTTP is traded at the same token endpoint as any other.
  EXPECT_EQ(exchange(queryValue(response.header("location"), "code")).status, 200);
}

// An interval of 0 lets the test poll without sleeping, and two pending polls make the third the
// one that succeeds.
class DeviceFlowTest : public IdentityTest {
  void configure(lumora_standin::StandinOptions& options) override {
    options.deviceInterval = 0;
    options.devicePendingPolls = 2;
  }
};

TEST_F(DeviceFlowTest, PollsStayPendingUntilApproved) {
  const HttpResponse started = send(HttpRequest{"POST", standin->urls().deviceCodeEndpoint,
                                                formEncode({{"client_id", standin->urls().clientId}, {"scope", "email"}}),
                                                {"Content-Type: application/x-www-form-urlencoded"}});
  ASSERT_EQ(started.status, 200) << started.body;
  const Json device = Json::parse(started.body);
  EXPECT_EQ(device["interval"], 0);
  EXPECT_FALSE(device["user_code"].get<std::string>().empty());
  // The same form is used for all four polls, so the answers differ only by the flow's progress:
  // pending, pending, granted, refused.
  const Params poll{{"grant_type", standin->urls().deviceGrantType}, {"code", device["device_code"]}, {"client_id", standin->urls().clientId}};
  EXPECT_EQ(oauthError(tokenRequest(poll)), "authorization_pending");
  EXPECT_EQ(oauthError(tokenRequest(poll)), "authorization_pending");
  const HttpResponse granted = tokenRequest(poll);
  ASSERT_EQ(granted.status, 200) << granted.body;
  EXPECT_EQ(claimsOf(Json::parse(granted.body)["id_token"])["email"], kDesigner);
  // The device code is spent once tokens were given, just like an authorization code.
  EXPECT_EQ(oauthError(tokenRequest(poll)), "invalid_grant");
}

}  // namespace
}  // namespace standin_test
