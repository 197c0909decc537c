#pragma once
// A private session for keychain tests: a temporary folder as HOME and the
// XDG folders, and a dbus-daemon of the test's own on a socket there, so the
// user's own bus and keyring are never touched. Children are told to end
// with this process, so a crashed test leaves no daemon behind.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace keychain_test {

namespace fs = std::filesystem;

// Starts a program (argument vector, no shell) with stdin from `stdinFd`
// when >= 0 and its output discarded; -1 when it cannot start.
inline pid_t spawn(const std::vector<std::string>& argv, int stdinFd) {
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

// Ends a child: SIGTERM, a bounded wait, then SIGKILL.
inline void stop(pid_t& pid) {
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

inline bool nameHasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

inline GDBusConnection* connectToBus(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// The folder, the environment and the bus. `activation` false: the bus
// starts no services on demand (no Secret Service comes up by itself).
class PrivateSession {
 public:
  std::string skipReason;
  fs::path dir;
  std::string address;

  void start(bool activation) {
    std::string templ = (fs::temp_directory_path() / "keychain-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) return fail("no temporary folder");
    dir = templ;
    for (const char* sub : {"home", "data", "config", "cache", "run"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    address = "unix:path=" + (dir / "bus").string();
    std::vector<std::string> command{"dbus-daemon", "--nofork", "--nopidfile"};
    if (activation) {
      command.insert(command.end(), {"--session", "--address=" + address});
    } else {
      const fs::path config = dir / "bus.conf";
      std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>" +
                                   address +
                                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                   "<allow own=\"*\"/></policy></busconfig>\n";
      command.push_back("--config-file=" + config.string());
    }
    bus_ = spawn(command, -1);
    if (bus_ < 0) return fail("dbus-daemon could not be started");
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    GDBusConnection* bus = nullptr;
    for (int i = 0; i < 100 && !bus; ++i) {
      bus = connectToBus(address);
      if (!bus) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!bus) return fail("the private session bus did not come up");
    g_object_unref(bus);
  }

  // Children started for this session end before the bus.
  void adopt(pid_t child) { children_.push_back(child); }

  void stopAll() {
    // The process-wide session bus connection (libsecret's) would raise
    // SIGTERM in this process when the bus goes away.
    if (!address.empty()) {
      if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
      }
    }
    for (pid_t& child : children_) keychain_test::stop(child);
    keychain_test::stop(bus_);
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }

  void fail(std::string reason) { skipReason = std::move(reason); }

 private:
  pid_t bus_ = -1;
  std::vector<pid_t> children_;
};

}  // namespace keychain_test
