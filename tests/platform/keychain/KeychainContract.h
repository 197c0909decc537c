#pragma once
// The behaviour every Keychain must show, run against each implementation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainStatus.h"

namespace keychain_test {

inline platform::Bytes bytesOf(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

// The names in a folder (of a file keychain).
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

inline void expectStatus(const platform::ErrorRef& error, std::int64_t code) {
  ASSERT_TRUE(error) << "expected status " << code;
  EXPECT_EQ(error->domain(), platform::keychain::kErrorDomain);
  EXPECT_EQ(error->code(), code) << error->description();
}

// Adds, finds, refuses duplicates, deletes, and keeps items of other services
// and accounts apart. `prefix` keeps runs from meeting each other's items.
inline void exerciseContract(platform::keychain::Keychain& keychain, const std::string& prefix) {
  using namespace platform::keychain;
  const std::string service = prefix + "authorization";
  // Binary data with NUL and non-UTF-8 bytes must come back unchanged.
  const platform::Bytes secret{0x50, 0x4b, 0x41, 0x00, 0xff, 0xfe, 0x0a};

  expectStatus(keychain.findGenericPassword(service, "OAuth").error(), kItemNotFound);
  expectStatus(keychain.findGenericPasswordItem(service, "OAuth").error(), kItemNotFound);
  expectStatus(keychain.deleteGenericPassword(service, "OAuth").error(), kItemNotFound);

  ASSERT_TRUE(keychain.addGenericPassword(service, "OAuth", secret).ok());
  auto found = keychain.findGenericPassword(service, "OAuth");
  ASSERT_TRUE(found.ok()) << found.error()->description();
  EXPECT_EQ(*found, secret);
  EXPECT_TRUE(keychain.findGenericPasswordItem(service, "OAuth").ok());

  // An add never replaces: the old data stay.
  expectStatus(keychain.addGenericPassword(service, "OAuth", bytesOf("other")).error(), kDuplicateItem);
  EXPECT_EQ(*keychain.findGenericPassword(service, "OAuth"), secret);

  // Service and account both name the item.
  expectStatus(keychain.findGenericPassword(service, "OAuth2").error(), kItemNotFound);
  expectStatus(keychain.findGenericPassword(prefix + "authorization2", "OAuth").error(), kItemNotFound);
  ASSERT_TRUE(keychain.addGenericPassword(service, "Other", bytesOf("second")).ok());
  EXPECT_EQ(*keychain.findGenericPassword(service, "Other"), bytesOf("second"));

  // Empty data are data.
  ASSERT_TRUE(keychain.addGenericPassword(prefix + "empty", "OAuth", {}).ok());
  auto empty = keychain.findGenericPassword(prefix + "empty", "OAuth");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(keychain.deleteGenericPassword(service, "OAuth").ok());
  expectStatus(keychain.findGenericPassword(service, "OAuth").error(), kItemNotFound);
  expectStatus(keychain.deleteGenericPassword(service, "OAuth").error(), kItemNotFound);
  EXPECT_EQ(*keychain.findGenericPassword(service, "Other"), bytesOf("second"));

  // After a delete the name is free again.
  ASSERT_TRUE(keychain.addGenericPassword(service, "OAuth", bytesOf("new")).ok());
  EXPECT_EQ(*keychain.findGenericPassword(service, "OAuth"), bytesOf("new"));

  for (const auto& [s, a] : {std::pair{service, "OAuth"}, std::pair{service, "Other"}, std::pair{prefix + "empty", "OAuth"}}) {
    EXPECT_TRUE(keychain.deleteGenericPassword(s, a).ok());
  }
}

}  // namespace keychain_test
