// The Secret Service keychain against a private session bus and keyring that
// the test starts itself: dbus-daemon on a socket in a temporary folder, then
// gnome-keyring-daemon unlocked with a throwaway password, with HOME and the
// XDG folders pointed into that folder, so the user's own keyring is never
// touched. When either cannot start, the tests are skipped with the reason.
#include <gtest/gtest.h>

#include "KeychainContract.h"
#include "PrivateSession.h"
#include "platform/foundation/crypto.h"
#include "platform/foundation/bytes.h"
#include "platform/keychain/SecretServiceKeychain.h"

// GIO keeps a few bytes per item proxy that libsecret makes while searching,
// for the life of the process; they are GIO's, not ours, so the leak check
// skips exactly that allocation site (which needs full stacks through the
// system libraries, built without frame pointers).
extern "C" const char* __lsan_default_suppressions() { return "leak:secret_item_new_for_dbus_path\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using namespace platform::keychain;

// The private session, with an unlocked gnome-keyring-daemon on its bus.
class PrivateKeyring : public ::testing::Environment {
 public:
  static inline std::string skipReason;

  void SetUp() override {
    session_.start(true);
    if (!session_.skipReason.empty()) return fail(session_.skipReason);
    int pipeFds[2];
    // Close-on-exec, so the keyring does not hold its own stdin open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return fail("no pipe");
    const pid_t keyring =
        keychain_test::spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, pipeFds[0]);
    close(pipeFds[0]);
    if (keyring > 0) session_.adopt(keyring);
    // A throwaway password, made here and forgotten with the folder.
    const std::string password = platform::hexString(platform::secureRandomBytes(16));
    const bool written = write(pipeFds[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    close(pipeFds[1]);
    if (keyring < 0 || !written) return fail("gnome-keyring-daemon could not be started");
    GDBusConnection* bus = keychain_test::connectToBus(session_.address);
    bool up = false;
    for (int i = 0; i < 150 && bus && !up; ++i) {
      up = keychain_test::nameHasOwner(bus, "org.freedesktop.secrets");
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (bus) g_object_unref(bus);
    if (!up) return fail("gnome-keyring-daemon did not offer the Secret Service");
  }

  void TearDown() override { session_.stopAll(); }

 private:
  void fail(std::string reason) { skipReason = std::move(reason); }
  keychain_test::PrivateSession session_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateKeyring);

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateKeyring::skipReason.empty()) GTEST_SKIP() << "no private keyring: " << PrivateKeyring::skipReason;
    // The first store creates the default collection; a keyring that still
    // cannot store (e.g. no default collection) is a reason to skip, not a failure.
    const auto probe = keychain->addGenericPassword("probe", "probe", keychain_test::bytesOf("p"));
    if (!probe.ok()) GTEST_SKIP() << "the keyring refuses items: " << probe.error()->description();
    (void)keychain->deleteGenericPassword("probe", "probe");
  }
  std::shared_ptr<SecretServiceKeychain> keychain = SecretServiceKeychain::create();
};

TEST_F(SecretServiceKeychainTest, KeepsTheKeychainContract) { keychain_test::exerciseContract(*keychain, "contract."); }

TEST_F(SecretServiceKeychainTest, ItemsOutliveTheObjectThatStoredThem) {
  ASSERT_TRUE(keychain->addGenericPassword("authorization", "OAuth", keychain_test::bytesOf("archive")).ok());
  auto other = SecretServiceKeychain::create();
  auto found = other->findGenericPassword("authorization", "OAuth");
  ASSERT_TRUE(found.ok()) << found.error()->description();
  EXPECT_EQ(*found, keychain_test::bytesOf("archive"));
  EXPECT_TRUE(other->deleteGenericPassword("authorization", "OAuth").ok());
}

TEST_F(SecretServiceKeychainTest, NamesTheSecretServiceCannotHoldAreParameterErrors) {
  using std::string_literals::operator""s;
  keychain_test::expectStatus(keychain->findGenericPassword("a\0b"s, "OAuth").error(), kParam);
  keychain_test::expectStatus(keychain->addGenericPassword("\xff", "OAuth", {}).error(), kParam);
}

}  // namespace
