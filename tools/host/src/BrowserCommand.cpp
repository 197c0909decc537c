#include "BrowserCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/error.h"

extern char** environ;

namespace lumora_host {
namespace {

std::mutex& startedMutex() {
  static std::mutex mutex;
  return mutex;
}

// The browsers started and not yet reaped.
std::vector<pid_t>& started() {
  static std::vector<pid_t> pids;
  return pids;
}

// Reaps the browsers that have ended; answers how many still run.
std::size_t reapEnded() {
  std::lock_guard lock(startedMutex());
  auto& pids = started();
  std::erase_if(pids, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  return pids.size();
}

// Waits up to `seconds` (polling, the host has nothing else to wait on) for
// the browsers to end; true when none is left.
bool waitForEnd(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (reapEnded() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void signalAll(int signal) {
  std::lock_guard lock(startedMutex());
  for (pid_t pid : started()) ::kill(pid, signal);
}

}  // namespace

platform::oauth::URLOpener browserCommand(std::vector<std::string> command) {
  return [command](const platform::URL& url) -> platform::Status {
    if (command.empty()) return platform::Error::withDescription("lumora-host.browser", 3, "no browser command");
    std::vector<std::string> args = command;
    args.push_back(url.absoluteString());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return platform::posix_error::fromErrno(rc, command.front().c_str());
    std::lock_guard lock(startedMutex());
    started().push_back(pid);
    return {};
  };
}

void endBrowserCommands(double seconds) {
  if (waitForEnd(seconds)) return;
  signalAll(SIGTERM);
  if (waitForEnd(2)) return;
  signalAll(SIGKILL);
  (void)waitForEnd(2);
}

}  // namespace lumora_host
