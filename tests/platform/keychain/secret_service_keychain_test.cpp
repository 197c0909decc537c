// The Secret Service keychain against a private session bus and keyring that
// the test starts itself: dbus-daemon on a socket in a temporary folder, then
// gnome-keyring-daemon unlocked with a throwaway password, with HOME and the
// XDG folders pointed into that folder, so the user's own keyring is never
// touched. When either cannot start, the tests are skipped with the reason.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KeychainContract.h"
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

namespace fs = std::filesystem;
using namespace platform::keychain;

// Starts a program (argument vector, no shell) with stdin from `stdinFd`
// when >= 0 and its output discarded. The child is told to end when this
// process does, so a crashed test leaves no daemon behind.
pid_t spawn(const std::vector<std::string>& argv, int stdinFd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;  // the parent, or -1
  // The child: only async-signal-safe calls until exec.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  const int devNull = open("/dev/null", O_RDWR);
  dup2(stdinFd >= 0 ? stdinFd : devNull, 0);
  dup2(devNull, 1);
  dup2(devNull, 2);
  execvp(args[0], args.data());
  _exit(127);
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool secretsServiceOwned(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

class PrivateKeyring : public ::testing::Environment {
 public:
  static inline std::string skipReason;

  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "keychain-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) return fail("no temporary folder");
    dir_ = templ;
    for (const char* sub : {"home", "data", "config", "cache", "run"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    const std::string address = "unix:path=" + (dir_ / "bus").string();
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, -1);
    if (bus_ < 0) return fail("dbus-daemon could not be started");
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    GDBusConnection* bus = nullptr;
    for (int i = 0; i < 100 && !bus; ++i) {
      bus = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
      if (!bus) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!bus) return fail("the private session bus did not come up");

    int pipeFds[2];
    // Close-on-exec, so the keyring does not hold its own stdin open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return fail("no pipe");
    keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, pipeFds[0]);
    close(pipeFds[0]);
    // A throwaway password, made here and forgotten with the folder.
    const std::string password = platform::hexString(platform::secureRandomBytes(16));
    const bool written = write(pipeFds[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    close(pipeFds[1]);
    if (keyring_ < 0 || !written) {
      g_object_unref(bus);
      return fail("gnome-keyring-daemon could not be started");
    }
    bool up = false;
    for (int i = 0; i < 150 && !up; ++i) {
      up = secretsServiceOwned(bus);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_object_unref(bus);
    if (!up) return fail("gnome-keyring-daemon did not offer the Secret Service");
  }

  void TearDown() override {
    stop(keyring_);
    stop(bus_);
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

 private:
  void fail(std::string reason) { skipReason = std::move(reason); }
  fs::path dir_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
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
