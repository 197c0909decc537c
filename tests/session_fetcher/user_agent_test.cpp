// User-Agent tokens: cleaning, the application token of a bundle, the
// standard string and the upload marker.

#include <gtest/gtest.h>

#include "platform/foundation/bundle_info.h"
#include "platform/foundation/host_info.h"
#include "session_fetcher/PKFFetcherUserAgent.h"

namespace {

// The system token is made once per process, so this binary fixes the system
// version before anything asks for it.
class SystemVersionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { platform::HostInfo::current().setSystemVersion("10.14.6"); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SystemVersionEnvironment);

platform::BundleInfo bundle(std::optional<std::string> identifier, std::optional<std::string> shortVersion,
                            std::optional<std::string> version = std::nullopt,
                            std::optional<std::string> userAgentID = std::nullopt) {
  platform::BundleInfo info;
  info.setBundleIdentifier(std::move(identifier));
  info.setShortVersion(std::move(shortVersion));
  info.setVersion(std::move(version));
  info.setInfoValue("PKFUserAgentID", std::move(userAgentID));
  return info;
}

TEST(UserAgent, Cleaning) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"My App, Inc. (beta)", "My_App__Inc._beta"},
      {"tab\there\nline\r", "tabhereline"},
      {"a/b\\c\"d[e]f?g=h{i}j<k>l@m;n:o", "abcdefghijklmno"},
      {"keep.dots-and_underscores09", "keep.dots-and_underscores09"},
      {"nb\u00a0sp\u2028x\u3000y", "nbspxy"},
      {"caf\u00e9", "caf\u00e9"},
      {"bel\a esc\x1b" "del\x7f" "c1\u0085\u009b", "bel_escdelc1"},
  };
  for (const auto& c : cases) EXPECT_EQ(PKFFetcherCleanedUserAgentString(std::string(c.in)), c.out) << c.in;
  EXPECT_EQ(PKFFetcherCleanedUserAgentString(std::string("nul\0in", 6)), "nulin") << "an embedded NUL";
  EXPECT_EQ(PKFFetcherCleanedUserAgentString(nullptr), "");
}

TEST(UserAgent, SystemToken) { EXPECT_EQ(PKFFetcherSystemVersionString(), "MacOSX/10.14.6"); }

TEST(UserAgent, ApplicationTokenTable) {
  struct Case {
    platform::BundleInfo info;
    const char* expected;
  } cases[] = {
      {bundle("TestApp", "2.1 beta"), "TestApp/2.1_beta"},
      {bundle("VersionOnly", "", "7"), "VersionOnly/7"},
      {bundle("NoVersion", std::nullopt), "NoVersion"},
      {bundle("WithID", "1", std::nullopt, "My Agent/x"), "My_Agentx/1"},
      {bundle("EmptyID", "1", std::nullopt, ""), "EmptyID/1"},
      {bundle("Bell\aApp", "2\x1b[0m"), "BellApp/20m"},
  };
  for (const auto& c : cases) EXPECT_EQ(PKFFetcherApplicationIdentifier(&c.info), c.expected);
}

TEST(UserAgent, BundlesWithoutIdentifierShareTheFirstCachedToken) {
  platform::HostInfo::current().setProcessName("my tool");
  auto first = bundle(std::nullopt, "1");
  auto second = bundle(std::nullopt, "2");
  EXPECT_EQ(PKFFetcherApplicationIdentifier(&first), "proc_my_tool/1");
  EXPECT_EQ(PKFFetcherApplicationIdentifier(&second), "proc_my_tool/1");
}

TEST(UserAgent, StandardStringAndUploadMarker) {
  auto app = bundle("StandardApp", "3");
  EXPECT_EQ(PKFFetcherStandardUserAgentString(&app), "StandardApp/3 MacOSX/10.14.6");

  platform::HostInfo::current().setBundleIdentifier("MainApp");
  platform::HostInfo::current().setShortVersion("5");
  const std::string agent = "TestAgent";
  const std::string marked = "TestAgent (PKFSUF/1)";
  const std::string empty;
  EXPECT_EQ(PKFFetcherUserAgentWithUploadMarker(&agent), marked);
  EXPECT_EQ(PKFFetcherUserAgentWithUploadMarker(&marked), marked) << "never added twice";
  EXPECT_EQ(PKFFetcherUserAgentWithUploadMarker(nullptr), "MainApp/5 MacOSX/10.14.6 (PKFSUF/1)");
  EXPECT_EQ(PKFFetcherUserAgentWithUploadMarker(&empty), "MainApp/5 MacOSX/10.14.6 (PKFSUF/1)");
}

}  // namespace
