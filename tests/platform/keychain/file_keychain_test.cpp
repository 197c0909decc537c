// The keychain in files of our own: its contract, and the care it takes
// with its folder and with what it finds in an item's place.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KeychainContract.h"
#include "platform/foundation/bytes.h"
#include "platform/foundation/host_info.h"
#include "platform/keychain/FileKeychain.h"

namespace {

using namespace platform::keychain;
using keychain_test::bytesOf;
namespace fs = std::filesystem;

constexpr const char* kApplication = "com.quandor.file-keychain-test";

class FileKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "file-keychain-XXXXXX").string();
    // mkdtemp replaces the X's in place, so templ holds the real path afterwards.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = templ;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    platform::HostInfo::current().setBundleIdentifier(kApplication);
  }
  void TearDown() override {
    // With an error_code a failed removal does not throw out of the teardown.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // lstat looks at a link itself, not at its target. The mask drops the file type, so 0100600
  // gives 0600; a failed lookup gives 0, which matches none of the expected modes.
  static unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
  }
  fs::path dir;
};

TEST_F(FileKeychainTest, KeepsTheKeychainContract) {
  auto keychain = FileKeychain::create((dir / "contract").string());
  keychain_test::expectStatus(keychain->findGenericPassword("authorization", "OAuth").error(), kItemNotFound);
  EXPECT_FALSE(fs::exists(keychain->directory())) << "only an add makes the folder";
  keychain_test::exerciseContract(*keychain, "");
  // The contract deletes its items at the end, so a name still here would be a leftover.
  EXPECT_TRUE(keychain_test::namesIn(keychain->directory()).empty()) << "no temporary file is left behind";
}

TEST_F(FileKeychainTest, KeepsItemsPrivateAndNamesOutOfPaths) {
  const fs::path folder = dir / "data" / kApplication / "keychain";
  EXPECT_EQ(FileKeychain::defaultDirectory(), folder.string());
  // A folder made earlier with looser rights is tightened.
  fs::create_directories(folder);
  // These rights are 0744; the check after the add expects 0700.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  auto keychain = FileKeychain::create(FileKeychain::defaultDirectory());
  // Used as a path, this name would climb from the keychain folder to data/escape, which is
  // checked below.
  const std::string service = "../../escape/authorization";
  ASSERT_TRUE(keychain->addGenericPassword(service, "OAuth", bytesOf("archive")).ok());

  EXPECT_EQ(modeOf(folder), 0700u);
  // Both names are written as hex with a dot between them, two digits a byte: "au" becomes 6175. A
  // slash in a name therefore never reaches the path.
  const std::string item = platform::hexString(bytesOf(service)) + "." + platform::hexString(bytesOf("OAuth"));
  EXPECT_EQ(keychain_test::namesIn(folder), std::vector<std::string>{item});
  EXPECT_EQ(modeOf(folder / item), 0600u);
  EXPECT_FALSE(fs::exists(dir / "data" / "escape"));
  EXPECT_EQ(*keychain->findGenericPassword(service, "OAuth"), bytesOf("archive"));
  EXPECT_TRUE(keychain->deleteGenericPassword(service, "OAuth").ok());
}

// A link planted in an item's place is never followed: its target is
// neither read nor written.
TEST_F(FileKeychainTest, NeverFollowsALinkInAnItemsPlace) {
  auto keychain = FileKeychain::create((dir / "linked").string());
  ASSERT_TRUE(keychain->addGenericPassword("probe", "OAuth", {}).ok());  // makes the folder
  const fs::path target = dir / "elsewhere";
  std::ofstream(target) << "someone else's";
  // Builds the file name just as the keychain would, so that the link sits exactly where this item
  // belongs.
  const fs::path item = fs::path(keychain->directory()) /
                        (platform::hexString(bytesOf("authorization")) + "." + platform::hexString(bytesOf("OAuth")));
  fs::create_symlink(target, item);

  // A link is reported as kAuthFailed, not as a missing item, so a caller can tell the two apart.
  keychain_test::expectStatus(keychain->findGenericPassword("authorization", "OAuth").error(), kAuthFailed);
  keychain_test::expectStatus(keychain->findGenericPasswordItem("authorization", "OAuth").error(), kAuthFailed);
  EXPECT_FALSE(keychain->addGenericPassword("authorization", "OAuth", bytesOf("secret")).ok());
  EXPECT_TRUE(keychain->deleteGenericPassword("authorization", "OAuth").ok()) << "removes the link itself";
  // Read after the refused add and the delete, so this shows that neither changed the target.
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
}

}  // namespace
