#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/foundation/host_info.h"

using platform::HostInfo;

namespace {

class HostInfoTest : public ::testing::Test {
 protected:
  void TearDown() override { HostInfo::current().reset(); }
};

TEST_F(HostInfoTest, SettableByTheHostAndTests) {
  auto& host = HostInfo::current();
  EXPECT_EQ(host.bundleIdentifier(), "");
  EXPECT_FALSE(host.infoValue("PKFUserAgentID"));
  EXPECT_FALSE(host.allowsArbitraryLoads());
  EXPECT_FALSE(host.processName().empty());
  EXPECT_FALSE(host.systemVersion().empty());

  host.setBundleIdentifier("com.example.Host");
  host.setShortVersion("2.1 beta");
  host.setVersion("210");
  host.setInfoValue("PKFUserAgentID", "Agent");
  host.setAllowsArbitraryLoads(true);
  host.setProcessName("Sketchy Host");
  host.setPluginResourceDirectory("/opt/plugin/Resources");
  EXPECT_EQ(host.bundleIdentifier(), "com.example.Host");
  EXPECT_EQ(host.infoValue("CFBundleIdentifier"), "com.example.Host");
  EXPECT_EQ(host.shortVersion(), "2.1 beta");
  EXPECT_EQ(host.mainBundle().version(), "210");
  EXPECT_EQ(host.infoValue("PKFUserAgentID"), "Agent");
  EXPECT_TRUE(host.allowsArbitraryLoads());
  EXPECT_EQ(host.processName(), "Sketchy Host");
  EXPECT_EQ(host.pluginBundle().resourceDirectory(), "/opt/plugin/Resources");
  host.setInfoValue("PKFUserAgentID", std::nullopt);
  EXPECT_FALSE(host.infoValue("PKFUserAgentID"));

  platform::BundleInfo plugin;
  plugin.setBundleIdentifier("com.example.Plugin");
  host.setPluginBundle(plugin);
  EXPECT_EQ(host.pluginBundle().bundleIdentifier(), "com.example.Plugin");
  EXPECT_EQ(host.bundleIdentifier(), "com.example.Host");

  host.reset();
  EXPECT_EQ(host.bundleIdentifier(), "");
  EXPECT_FALSE(host.allowsArbitraryLoads());
}

TEST_F(HostInfoTest, SystemVersionAsThreeNumbers) {
  const std::pair<const char*, HostInfo::SystemVersion> cases[] = {
      {"10.14.6", {10, 14, 6}}, {"10.15", {10, 15, 0}}, {"12", {12, 0, 0}},
      {"6.1.0-18", {6, 1, 0}},  {"", {0, 0, 0}},        {"x", {0, 0, 0}},
  };
  for (const auto& [text, expected] : cases) {
    HostInfo::current().setSystemVersion(text);
    const auto v = HostInfo::current().systemVersionComponents();
    EXPECT_EQ(v.major, expected.major) << text;
    EXPECT_EQ(v.minor, expected.minor) << text;
    EXPECT_EQ(v.patch, expected.patch) << text;
  }
}

TEST_F(HostInfoTest, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        auto& host = HostInfo::current();
        host.setInfoValue("k" + std::to_string(t), std::to_string(i));
        host.setBundleIdentifier("id" + std::to_string(i));
        EXPECT_FALSE(host.bundleIdentifier().empty());
        EXPECT_TRUE(host.infoValue("k" + std::to_string(t)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(HostInfo::current().infoValue("k0"), "499");
}

}  // namespace
