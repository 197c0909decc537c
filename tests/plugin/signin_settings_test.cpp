// The plug-in's settings: build defaults, a settings file, the environment
// over both, and the checks that keep a bad host out (plain http only for
// web pages on loopback, never for the hosts tokens travel to).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fetcher_authorization/PKFIdentityProviderHosts.h"
#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"
#include "plugin/KARSettings.h"

namespace {

// Each test sets environment variables, and sometimes writes a settings file, then has
// KARSettings::fromEnvironment read both and checks either the merged values or the error's code.
// The variables and the identity provider's hosts are shared by the whole process, so the fixture
// clears the former around each test and puts the latter back afterwards. The merged settings are
// then followed into what is built from them: web hosts, the sign-in page, the service settings
// and the authorization endpoints.
class SignInSettings : public ::testing::Test {
 protected:
  // Variables already set in the shell running the tests would count as overrides, so they go
  // before the body runs.
  void SetUp() override {
    for (const char* name : kVariables) ::unsetenv(name);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    for (const char* name : kVariables) ::unsetenv(name);
    std::filesystem::remove_all(dir);
    PKFIdentityProviderHosts::setHosts(KARSettings::defaults().identityAccountsURL, KARSettings::defaults().identityAPIURL);
  }
  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // path is returned. A second call replaces the first call's file.
  std::filesystem::path write(const std::string& text) {
    const auto file = dir / "settings.json";
    std::ofstream(file) << text;
    return file;
  }

  // A variable that a test sets must be listed here, or its value stays for the tests that follow.
  static constexpr const char* kVariables[] = {"KAR_SETTINGS_FILE",    "KAR_OAUTH_CLIENT_ID",    "KAR_IDENTITY_ACCOUNTS_URL",
                                               "KAR_IDENTITY_API_URL", "KAR_PUBLIC_WEB_URL",     "KAR_STAFF_WEB_URL",
                                               "KAR_API_ROOT_URL",     "KAR_CANARY_API_ROOT_URL", "KAR_MAX_RETRY_INTERVAL"};
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("plugin-settings-test-" + std::to_string(::getpid()));
};

// Three layers show in one result: the client comes from the environment over the file's
// "file-client", the public web host from the file alone, and the staff host from the build. The
// file's unknown key "other" does not make loading fail.
TEST_F(SignInSettings, TheEnvironmentOverridesTheFileWhichOverridesTheBuild) {
  const KARSettings defaults = KARSettings::defaults();
  EXPECT_TRUE(defaults.validate().ok());

  ::setenv("KAR_SETTINGS_FILE",
           write(R"({"oauthClientID":"file-client","identityAccountsURL":"https://127.0.0.1:4001/",)"
                 R"("identityAPIURL":"https://127.0.0.1:4001","publicWebURL":"https://127.0.0.1:4002","other":7,)"
                 R"("apiRootURL":"https://127.0.0.1:4003/api","maxRetryInterval":7})")
               .c_str(),
           1);
  ::setenv("KAR_OAUTH_CLIENT_ID", "env-client", 1);
  ::setenv("KAR_CANARY_API_ROOT_URL", "https://canary.test/v1/", 1);
  ::setenv("KAR_MAX_RETRY_INTERVAL", "2.5", 1);
  const auto settings = KARSettings::fromEnvironment();
  // The lines below dereference the result, so a failed load has to end the test here.
  ASSERT_TRUE(settings.ok()) << settings.error()->description();
  EXPECT_EQ(settings->oauthClientID, "env-client");
  EXPECT_EQ(settings->identityAccountsURL, "https://127.0.0.1:4001") << "trailing slash dropped";
  EXPECT_EQ(settings->publicWebURL, "https://127.0.0.1:4002");
  // The page is the public web host plus a fixed path, which is why the host must have lost any
  // trailing slash by now.
  EXPECT_EQ(settings->signInSuccessURL()->absoluteString(), "https://127.0.0.1:4002/sketch-signin");
  EXPECT_EQ(settings->staffWebURL, defaults.staffWebURL) << "the build's staff host when nothing sets it";
  EXPECT_EQ(settings->webHosts().publicWebURL, "https://127.0.0.1:4002");
  EXPECT_EQ(settings->webHosts().staffWebURL, defaults.staffWebURL);

  // The façade's settings come from the same table.
  EXPECT_EQ(settings->apiRootURL, "https://127.0.0.1:4003/api/") << "an API root ends in \"/\"";
  // A root that already ends in "/" gets no second one, whereas the file's ".../api" gained its
  // slash.
  EXPECT_EQ(settings->canaryAPIRootURL, "https://canary.test/v1/");
  EXPECT_EQ(settings->maxRetryInterval, 2.5) << "the environment over the file's 7";
  const KARServiceManager::Settings service = settings->serviceSettings();
  EXPECT_EQ(service.productionRootURLString, "https://127.0.0.1:4003/api/");
  EXPECT_EQ(service.canaryRootURLString, "https://canary.test/v1/");
  EXPECT_EQ(service.maxRetryInterval, 2.5);
  // The mail domain isn't set by this test, so the service's own default has to come through the
  // conversion.
  EXPECT_EQ(service.staffMailDomain, KARServiceManager::Settings::defaults().staffMailDomain);

  // The hosts must be applied before the configuration is made, as its endpoints are built from
  // them.
  settings->applyIdentityProviderHosts();
  const auto configuration = PKFVantryFetcherAuthorization::configurationForQuandor();
  EXPECT_EQ(configuration->authorizationEndpoint().absoluteString(), "https://127.0.0.1:4001/o/oauth2/v2/auth");
  EXPECT_EQ(configuration->tokenEndpoint().absoluteString(), "https://127.0.0.1:4001/oauth2/v4/token");
}

// The two codes split by cause. A file that is missing, unparsable or holds the wrong JSON type
// gives BadFile; a value of the right type that breaks a rule gives BadValue. So maxRetryInterval
// "30" in the file is BadFile, 0 in the file is BadValue, and "30s" in the environment is
// BadValue, as variables are text to begin with.
TEST_F(SignInSettings, BadFilesAndValuesAreRefused) {
  struct Case {
    const char* name;
    const char* file;      // null: no file
    const char* variable;  // set to "value"
    const char* value;
    // The code expected within KARSettingsErrorDomain.
    std::int64_t code;
  };
  const Case cases[] = {
      {"missing file", nullptr, "KAR_SETTINGS_FILE", "/nonexistent/settings.json", KARSettingsErrorBadFile},
      {"not an object", "[1,2]", nullptr, nullptr, KARSettingsErrorBadFile},
      {"not JSON", "{", nullptr, nullptr, KARSettingsErrorBadFile},
      {"not a text", R"({"oauthClientID":5})", nullptr, nullptr, KARSettingsErrorBadFile},
      {"plain http web host", R"({"publicWebURL":"http://web.test"})", nullptr, nullptr, KARSettingsErrorBadValue},
      {"plain http staff host", nullptr, "KAR_STAFF_WEB_URL", "http://staff.test", KARSettingsErrorBadValue},
      {"staff host not a text", R"({"staffWebURL":true})", nullptr, nullptr, KARSettingsErrorBadFile},
      {"plain http identity host on loopback", nullptr, "KAR_IDENTITY_API_URL", "http://127.0.0.1:4001",
       KARSettingsErrorBadValue},
      {"web host with a user", nullptr, "KAR_PUBLIC_WEB_URL", "https://me@web.test", KARSettingsErrorBadValue},
      {"web host of another scheme", nullptr, "KAR_STAFF_WEB_URL", "ftp://web.test", KARSettingsErrorBadValue},
      {"host with a path", nullptr, "KAR_IDENTITY_API_URL", "https://api.test/v1", KARSettingsErrorBadValue},
      {"host with a query", nullptr, "KAR_PUBLIC_WEB_URL", "https://web.test?x=1", KARSettingsErrorBadValue},
      {"empty client", nullptr, "KAR_OAUTH_CLIENT_ID", "", KARSettingsErrorBadValue},
      {"plain http API root", nullptr, "KAR_API_ROOT_URL", "http://127.0.0.1:4003/", KARSettingsErrorBadValue},
      {"API root with a query", nullptr, "KAR_API_ROOT_URL", "https://api.test/?x=1", KARSettingsErrorBadValue},
      {"canary root with a user", R"({"canaryAPIRootURL":"https://me@canary.test/"})", nullptr, nullptr,
       KARSettingsErrorBadValue},
      {"API root not a text", R"({"apiRootURL":5})", nullptr, nullptr, KARSettingsErrorBadFile},
      {"retry interval with a unit", nullptr, "KAR_MAX_RETRY_INTERVAL", "30s", KARSettingsErrorBadValue},
      {"retry interval of zero", nullptr, "KAR_MAX_RETRY_INTERVAL", "0", KARSettingsErrorBadValue},
      {"negative retry interval", nullptr, "KAR_MAX_RETRY_INTERVAL", "-5", KARSettingsErrorBadValue},
      {"endless retry interval", nullptr, "KAR_MAX_RETRY_INTERVAL", "inf", KARSettingsErrorBadValue},
      {"empty retry interval", nullptr, "KAR_MAX_RETRY_INTERVAL", "", KARSettingsErrorBadValue},
      {"retry interval as text in the file", R"({"maxRetryInterval":"30"})", nullptr, nullptr, KARSettingsErrorBadFile},
      {"retry interval as a boolean", R"({"maxRetryInterval":true})", nullptr, nullptr, KARSettingsErrorBadFile},
      {"retry interval of zero in the file", R"({"maxRetryInterval":0})", nullptr, nullptr, KARSettingsErrorBadValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A variable left from the row before could cause the refusal instead. The empty
    // KAR_OAUTH_CLIENT_ID, for one, would make the next row pass whatever its own value did.
    for (const char* name : kVariables) ::unsetenv(name);
    if (c.file) ::setenv("KAR_SETTINGS_FILE", write(c.file).c_str(), 1);
    // An empty string is still a set variable, so the "empty" rows test refusal and not a fall
    // back to the build's value.
    if (c.variable) ::setenv(c.variable, c.value, 1);
    const auto settings = KARSettings::fromEnvironment();
    // The next line reads the error, so a row that loads without one ends the test, and the rows
    // after it do not run.
    ASSERT_FALSE(settings.ok());
    EXPECT_TRUE(settings.error()->is(KARSettingsErrorDomain, c.code)) << settings.error()->description();
  }
  // Writing the field directly skips the checks of fromEnvironment, which shows that the accessors
  // check the host again themselves.
  KARSettings plain = KARSettings::defaults();
  plain.publicWebURL = "http://web.test";
  EXPECT_FALSE(plain.signInSuccessURL()) << "no page in the clear to the network";
  EXPECT_TRUE(plain.webHosts().publicWebURL.empty());
  // One bad host empties both: the staff host still has its build default here, yet it is withheld
  // too.
  EXPECT_TRUE(plain.webHosts().staffWebURL.empty());
}

TEST_F(SignInSettings, WebHostsMayBePlainHttpOnlyOnLoopback) {
  ::setenv("KAR_PUBLIC_WEB_URL", "http://127.0.0.1:4002/", 1);
  ::setenv("KAR_STAFF_WEB_URL", "http://localhost:4003", 1);
  const auto settings = KARSettings::fromEnvironment();
  ASSERT_TRUE(settings.ok()) << settings.error()->description();
  EXPECT_EQ(settings->webHosts().publicWebURL, "http://127.0.0.1:4002");
  EXPECT_EQ(settings->webHosts().staffWebURL, "http://localhost:4003");
  EXPECT_EQ(settings->signInSuccessURL()->absoluteString(), "http://127.0.0.1:4002/sketch-signin");
}

}  // namespace
