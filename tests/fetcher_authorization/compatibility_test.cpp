// The older keychain text: pair encoding, key order, parsing, and the
// authorizations made from it.

#include <gtest/gtest.h>


#include "auth_fixtures.h"
#include "fetcher_authorization/PKFKeychain.h"
#include "fetcher_authorization/PKFOAuth2KeychainCompatibility.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/keychain/MemoryKeychain.h"

namespace auth_test {
namespace {

using Compat = PKFOAuth2KeychainCompatibility;
using Dict = Compat::StringDictionary;

TEST(OlderText, AllSevenKeysInTheirOrder) {
  auto auth = PKFVantryFetcherAuthorization::initWithAuthState(
      makeState(StateSpec().withAccessToken("at").withRefreshToken("rt").withScope("email profile")), "Quandor", "u1", "a@b.c", "1");
  EXPECT_EQ(Compat::persistenceResponseStringForAuthorization(*auth),
            "access_token=at&email=a%40b.c&isVerified=1&refresh_token=rt&scope=email%20profile&"
            "serviceProvider=Quandor&userID=u1");

  auto sparse = PKFVantryFetcherAuthorization::initWithAuthState(makeState(StateSpec().withAccessToken("at").withScope(std::nullopt)));
  // The state's scope falls back to the one asked for; the rest is absent and left out.
  EXPECT_EQ(Compat::persistenceResponseStringForAuthorization(*sparse), "access_token=at&scope=email%20profile");
}

TEST(OlderText, KeysSortWithoutRegardToCase) {
  EXPECT_EQ(Compat::encodedQueryParametersForDictionary({{"b", "2"}, {"A", "1"}, {"c", "3"}}), "A=1&b=2&c=3");
  EXPECT_EQ(Compat::encodedQueryParametersForDictionary({}), "");
}

TEST(OlderText, AwkwardValuesRoundTrip) {
  const Dict values{{"k&=+/ ü", "v&=+/ ü"}, {"plain", "a-b.c_d~e"}};
  const std::string text = Compat::encodedQueryParametersForDictionary(values);
  EXPECT_EQ(text, "k%26%3D%2B%2F%20%C3%BC=v%26%3D%2B%2F%20%C3%BC&plain=a-b.c_d~e");
  EXPECT_EQ(Compat::dictionaryWithResponseString(text), values);
  EXPECT_EQ(Compat::encodedOAuthValueForString("a b"), "a%20b") << "never \"+\"";
}

struct ParseCase {
  const char* text;
  Dict expected;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Pieces) { EXPECT_EQ(Compat::dictionaryWithResponseString(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Strings, ParseTest,
                         ::testing::Values(ParseCase{"a=1&a=2", {{"a", "2"}}},          // the later pair wins
                                           ParseCase{"flag&b=2", {{"flag", ""}, {"b", "2"}}},
                                           ParseCase{"a=", {{"a", ""}}}, ParseCase{"", {{"", ""}}},
                                           ParseCase{"a=x+y", {{"a", "x+y"}}},          // "+" stays "+"
                                           ParseCase{"a=b=c", {{"a", "b=c"}}},
                                           ParseCase{"bad=%ZZ&ok=1", {{"ok", "1"}}},    // undecodable pair skipped
                                           ParseCase{"bad=%FF&ok=1", {{"ok", "1"}}}));

TEST(OlderText, NoStringNoDictionary) {
  EXPECT_EQ(Compat::dictionaryWithResponseString(std::nullopt), std::nullopt);
  EXPECT_EQ(Compat::unencodedOAuthParameterForString(std::nullopt), std::nullopt);
  EXPECT_EQ(Compat::unencodedOAuthParameterForString(""), "");
}

TEST(OlderText, AnAuthorizationFromTheTextRefreshesBeforeItsFirstUse) {
  const auto tokenURL = url("https://idp.test/oauth2/v4/token");
  auto auth = Compat::authorizeFromPersistenceString(
      "access_token=old&refresh_token=rt&scope=email&serviceProvider=Stored&userID=u1&email=a%40b.c&isVerified=1",
      "Argument", tokenURL, kOOBString, "client-1", std::nullopt);
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->serviceProvider(), "Stored") << "the text's provider, not the argument";
  EXPECT_EQ(auth->userID(), "u1");
  EXPECT_EQ(auth->userEmail(), "a@b.c");
  EXPECT_EQ(auth->userEmailIsVerified(), "1");
  EXPECT_EQ(auth->authState()->refreshToken(), "rt");
  EXPECT_EQ(auth->authState()->scope(), "email");
  EXPECT_TRUE(auth->authState()->needsTokenRefresh());
  auto refresh = auth->authState()->tokenRefreshRequest();
  ASSERT_NE(refresh, nullptr);
  EXPECT_EQ(refresh->configuration()->tokenEndpoint().absoluteString(), tokenURL.absoluteString());
  EXPECT_EQ(refresh->refreshToken(), "rt");
  // Written back, it gives the same text.
  EXPECT_EQ(Compat::persistenceResponseStringForAuthorization(*auth),
            "access_token=old&email=a%40b.c&isVerified=1&refresh_token=rt&scope=email&serviceProvider=Stored&userID=u1");
}

TEST(OlderText, EndpointsAreHttpsOnTheirHosts) {
  EXPECT_EQ(Compat::quandorAuthorizationURL().path(), "/o/oauth2/v2/auth");
  EXPECT_EQ(Compat::quandorTokenURL().path(), "/oauth2/v4/token");
  EXPECT_EQ(Compat::quandorRevocationURL().path(), "/o/oauth2/revoke");
  EXPECT_EQ(Compat::quandorUserInfoURL().path(), "/oauth2/v3/userinfo");
  EXPECT_EQ(Compat::quandorAuthorizationURL().host(), Compat::quandorRevocationURL().host());
  EXPECT_EQ(Compat::quandorTokenURL().host(), Compat::quandorUserInfoURL().host());
  EXPECT_EQ(Compat::quandorTokenURL().scheme(), "https");
  EXPECT_EQ(Compat::nativeClientRedirectURI(), "urn:ietf:wg:oauth:2.0:oob");
}

class OlderItem : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::keychain::Keychain::setDefaultKeychain(keychain);
    platform::UserDefaults::standard()->removeValueForKey("OAuth2: legacy");
  }
  void TearDown() override { platform::keychain::Keychain::setDefaultKeychain(nullptr); }
  std::shared_ptr<platform::keychain::MemoryKeychain> keychain = platform::keychain::MemoryKeychain::create();
};

TEST_F(OlderItem, SaveReplacesAndLoadGivesTheStoredProvider) {
  auto first = PKFVantryFetcherAuthorization::initWithAuthState(makeState(StateSpec().withAccessToken("a1")), "Stored", "u1",
                                                                std::nullopt, std::nullopt);
  auto second = PKFVantryFetcherAuthorization::initWithAuthState(makeState(StateSpec().withAccessToken("a2").withRefreshToken("r2")),
                                                                 "Stored", "u2", std::nullopt, std::nullopt);
  ASSERT_TRUE(Compat::saveAuthToKeychainForName("legacy", *first));
  ASSERT_TRUE(Compat::saveAuthToKeychainForName("legacy", *second)) << "this save replaces the item";
  EXPECT_EQ(keychain->count(), 1u);

  auto loaded = Compat::authForQuandorFromKeychainForName("legacy", "client-1", std::nullopt);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->userID(), "u2");
  EXPECT_EQ(loaded->serviceProvider(), "Stored");
  EXPECT_EQ(loaded->authState()->refreshToken(), "r2");
  EXPECT_TRUE(loaded->authState()->needsTokenRefresh());
  EXPECT_EQ(loaded->authState()->tokenRefreshRequest()->configuration()->tokenEndpoint().absoluteString(),
            Compat::quandorTokenURL().absoluteString());

  EXPECT_TRUE(Compat::removeAuthFromKeychainForName("legacy"));
  EXPECT_EQ(Compat::authForQuandorFromKeychainForName("legacy", "client-1", std::nullopt), nullptr);
}

}  // namespace
}  // namespace auth_test
