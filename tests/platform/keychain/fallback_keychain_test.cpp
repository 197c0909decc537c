// The default keychain on a private session bus where no Secret Service
// answers (it keeps items in files, and says so once), and where one never
// answers (the call is cut off, not hung, and counts as not stored).
#include <gtest/gtest.h>

#include "KeychainContract.h"
#include "PrivateSession.h"
#include "platform/foundation/host_info.h"
#include "platform/keychain/FallbackKeychain.h"
#include "platform/keychain/FileKeychain.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/log.h"

namespace {

using namespace platform::keychain;
using keychain_test::bytesOf;
namespace fs = std::filesystem;

// This identifier becomes a folder name: the items of these tests lie in
// data/com.quandor.keychain-test/keychain below the session's temporary folder.
constexpr const char* kApplication = "com.quandor.keychain-test";

// The private session without any Secret Service on its bus.
class SessionWithoutSecretService : public ::testing::Environment {
 public:
  // Static, so that the fixture and the tests reach the folder, the address and the skip reason
  // without a pointer to the environment object.
  static inline keychain_test::PrivateSession session;
  void SetUp() override {
    // Without activation the bus starts no service by itself, so org.freedesktop.secrets stays
    // unowned until a test brings an owner. A failed start only leaves a skipReason, which the
    // fixture turns into a skip.
    session.start(false);
    platform::HostInfo::current().setBundleIdentifier(kApplication);
  }
  void TearDown() override { session.stopAll(); }
};

// The constant exists only to make this call run during static initialization, before the tests
// start. GoogleTest takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SessionWithoutSecretService);

class FallbackKeychainTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so no test touches a keychain when
  // the private session is not there.
  void SetUp() override {
    if (!SessionWithoutSecretService::session.skipReason.empty()) {
      GTEST_SKIP() << "no private session: " << SessionWithoutSecretService::session.skipReason;
    }
  }
  // Worked out anew for each test object, which is made after the environment's SetUp has filled
  // in the session's folder.
  const fs::path folder = SessionWithoutSecretService::session.dir / "data" / kApplication / "keychain";
};

TEST_F(FallbackKeychainTest, WithoutASecretServiceTheDefaultKeychainKeepsItemsInFilesAndSaysSoOnce) {
  platform::log::Recorder log;
  // Dropping the current default makes the next defaultKeychain() call return a new object. The
  // recorder already exists by then, so it catches what that object logs.
  Keychain::setDefaultKeychain(nullptr);
  auto keychain = Keychain::defaultKeychain();
  ASSERT_TRUE(keychain->addGenericPassword("authorization", "OAuth", bytesOf("archive")).ok());
  EXPECT_EQ(*keychain->findGenericPassword("authorization", "OAuth"), bytesOf("archive"));
  EXPECT_TRUE(keychain->findGenericPasswordItem("authorization", "OAuth").ok());
  keychain_test::expectStatus(keychain->addGenericPassword("authorization", "OAuth", bytesOf("x")).error(),
                              kDuplicateItem);
  // One file for one item: the refused duplicate left nothing of its own behind.
  EXPECT_EQ(keychain_test::namesIn(folder).size(), 1u);

  // The next start finds it again: the sign-in lasts.
  Keychain::setDefaultKeychain(nullptr);
  EXPECT_EQ(*Keychain::defaultKeychain()->findGenericPassword("authorization", "OAuth"), bytesOf("archive"));
  // The tests of this program share one folder, and the next one expects to find it empty or
  // absent.
  EXPECT_TRUE(Keychain::defaultKeychain()->deleteGenericPassword("authorization", "OAuth").ok());

  const std::string text = log.text();
  const std::string line = "no Secret Service keeps items here";
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(folder.string(), first), std::string::npos) << "names the folder";
  // Two keychains were made above, so exactly two such lines are expected. With lines at 0 and
  // 120, the search from 1 and the search from the end both give 120. A single line would give
  // npos against 0, and a third line would make the two positions differ.
  EXPECT_EQ(text.find(line, first + 1), text.rfind(line)) << "once per keychain: " << text;
  EXPECT_EQ(text.find("archive"), std::string::npos) << "never the data";
}

// Owns the Secret Service's name on the bus and never answers: its object's
// calls go to a main context that nobody runs, as with a keyring that waits
// on a prompt nobody sees.
class SilentSecretService {
 public:
  // Leaves connection_ null when the bus cannot be reached. The test does not ask this object
  // whether it worked, but asks the bus who owns the name.
  explicit SilentSecretService(const std::string& address) : context_(g_main_context_new()) {
    connection_ = keychain_test::connectToBus(address);
    if (!connection_) return;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    // Neither handler is reached while nobody runs context_. Even if the first one ran, it would
    // return without sending a reply, so the caller would still be waiting.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, GDBusMethodInvocation*,
           gpointer) {},
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) -> GVariant* {
          return nullptr;
        },
        nullptr, {}};
    // GDBus delivers an object's calls in the context that is the thread's default at
    // registration. Pushing context_ for just this call parks them there, and popping it at once
    // keeps later GLib calls of this thread on their usual context.
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/secrets", node->interfaces[0],
                                                      &vtable, nullptr, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go now.
    g_dbus_node_info_unref(node);
  }
  // Closing the connection makes the bus release the name, which leaves it free for the real
  // keyring of the later test. The object is unregistered while its connection is still open, and
  // the context goes last.
  ~SilentSecretService() {
    if (connection_) {
      if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_unref(context_);
  }
  // A copy would unregister the object and drop the same references a second time.
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;

 private:
  // GDBus itself answers a call to an undeclared method with an error. Only calls that match this
  // description are queued for the object and so left hanging.
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.Secret.Service'>"
      "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
      "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
      "<method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/>"
      "<arg type='ao' direction='out'/></method>"
      "<method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
      "<method name='Unlock'><arg type='ao' direction='in'/><arg type='ao' direction='out'/>"
      "<arg type='o' direction='out'/></method>"
      "<property name='Collections' type='ao' access='read'/>"
      "</interface></node>";
  GMainContext* context_;
  GDBusConnection* connection_ = nullptr;
  // Zero means that no object is registered, as GLib returns it when a registration fails.
  guint registration_ = 0;
};

TEST_F(FallbackKeychainTest, ASecretServiceThatNeverAnswersIsCutOffAndCountsAsNotStored) {
  // Declared first and so destroyed last: the name stays owned for as long as the keychains below
  // exist.
  SilentSecretService silent(SessionWithoutSecretService::session.address);
  GDBusConnection* bus = keychain_test::connectToBus(SessionWithoutSecretService::session.address);
  ASSERT_NE(bus, nullptr);
  bool owned = false;
  // Up to 150 tries with 20 ms between them, about 3 s in all.
  for (int i = 0; i < 150 && !owned; ++i) {
    owned = keychain_test::nameHasOwner(bus, "org.freedesktop.secrets");
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Released before the assertion, which returns from the test when it fails.
  g_object_unref(bus);
  ASSERT_TRUE(owned) << "the silent service holds the name";

  platform::log::Recorder log;
  auto secretService = SecretServiceKeychain::create();
  // A short limit, so that the calls below give up soon instead of holding up the run.
  secretService->setCallTimeout(0.3);
  // Put together by hand rather than taken from defaultKeychain(), because the limit has to be set
  // on the Secret Service part.
  const auto keychain = FallbackKeychain::create(secretService, FileKeychain::create(folder.string()), folder.string());
  const auto added = keychain->addGenericPassword("authorization", "OAuth", bytesOf("archive"));
  keychain_test::expectStatus(added.error(), kInteractionNotAllowed);
  // A search that got no answer must not be reported as kItemNotFound, which would claim that the
  // item does not exist.
  keychain_test::expectStatus(keychain->findGenericPassword("authorization", "OAuth").error(), kInteractionNotAllowed);
  // The folder may be missing or left empty by an earlier test; either way no item may have been
  // written to it.
  EXPECT_TRUE(!fs::exists(folder) || keychain_test::namesIn(folder).empty()) << "a service that is there is not bypassed";
  EXPECT_TRUE(log.contains("did not answer")) << log.text();
}

}  // namespace

// A real gnome-keyring without a default keyring, on a bus without a
// prompter: it answers searches ("not found") but cannot store, as in a
// session that never created a login keyring. The sign-in kept in the files
// instead is found by the next start, a second save replaces it, and a
// delete removes it.
TEST_F(FallbackKeychainTest, AKeyringThatCannotStoreKeepsItemsInFilesTheNextStartFinds) {
  // The pid comes back before the child's exec, so a missing program is not noticed here but by
  // the name never appearing on the bus. With -1 the daemon reads /dev/null as its input.
  pid_t keyring = keychain_test::spawn({"gnome-keyring-daemon", "--foreground", "--components=secrets"}, -1);
  ASSERT_GT(keyring, 0);
  GDBusConnection* bus = keychain_test::connectToBus(SessionWithoutSecretService::session.address);
  ASSERT_NE(bus, nullptr);
  const auto served = [&] { return keychain_test::nameHasOwner(bus, "org.freedesktop.secrets"); };
  for (int i = 0; i < 150 && !served(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool up = served();
  // Each call builds new keychain objects over the same folder, so what a later one finds cannot
  // come from the memory of an earlier one.
  const auto start = [&] {
    return FallbackKeychain::create(SecretServiceKeychain::create(), FileKeychain::create(folder.string()),
                                    folder.string());
  };
  if (up) {
    auto keychain = start();
    ASSERT_TRUE(keychain->addGenericPassword("authorization", "OAuth", bytesOf("first")).ok());
    // One file shows that the keyring refused the item and the folder took it. Otherwise the
    // keyring stored it itself, and the case under test does not arise.
    if (fs::exists(folder) && keychain_test::namesIn(folder).size() == 1) {
      // The next start.
      keychain = start();
      auto found = keychain->findGenericPassword("authorization", "OAuth");
      ASSERT_TRUE(found.ok()) << found.error()->description();
      EXPECT_EQ(*found, bytesOf("first"));
      EXPECT_TRUE(keychain->findGenericPasswordItem("authorization", "OAuth").ok());
      // A second save: the add is refused, so the old item goes first.
      keychain_test::expectStatus(keychain->addGenericPassword("authorization", "OAuth", bytesOf("x")).error(),
                                  kDuplicateItem);
      EXPECT_TRUE(keychain->deleteGenericPassword("authorization", "OAuth").ok());
      ASSERT_TRUE(keychain->addGenericPassword("authorization", "OAuth", bytesOf("second")).ok());
      // Read through yet another new keychain, to show that the replacement reached the folder.
      EXPECT_EQ(*start()->findGenericPassword("authorization", "OAuth"), bytesOf("second"));
      EXPECT_TRUE(keychain->deleteGenericPassword("authorization", "OAuth").ok());
      keychain_test::expectStatus(keychain->findGenericPassword("authorization", "OAuth").error(), kItemNotFound);
      keychain_test::expectStatus(keychain->deleteGenericPassword("authorization", "OAuth").error(), kItemNotFound);
      EXPECT_TRUE(keychain_test::namesIn(folder).empty());
    } else {
      (void)keychain->deleteGenericPassword("authorization", "OAuth");
      // Clean up first, because GTEST_SKIP returns from the test.
      keychain_test::stop(keyring);
      g_object_unref(bus);
      GTEST_SKIP() << "this gnome-keyring stores items without a default keyring";
    }
  }
  keychain_test::stop(keyring);
  // The bus may notice the daemon's exit a little later than waitpid does, so wait until the name
  // is free again.
  for (int i = 0; i < 150 && served(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g_object_unref(bus);
  // Checked last, so that a failure here leaves neither the daemon nor the connection behind.
  ASSERT_TRUE(up) << "gnome-keyring-daemon did not offer the Secret Service";
}
