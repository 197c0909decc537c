/*
 * Opens web addresses in the user's browser. An address must first pass the http/https check; it
 * then goes to opener_ if one is set, or else to xdg-open, started as a separate process that the
 * caller does not wait for.
 */
#include "platform/ui/Workspace.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "platform/log.h"

extern char** environ;

namespace platform::ui {

Workspace& Workspace::shared() {
  static Workspace workspace;
  return workspace;
}

bool Workspace::isWebURL(const std::string& url) {
  // No blanks or control characters anywhere, so the browser gets exactly
  // the address that was checked.
  if (std::any_of(url.begin(), url.end(), [](char c) {
        // Without the cast, bytes from 0x80 up could be negative and pass for control characters.
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
      })) {
    return false;
  }
  std::string lower(url.substr(0, 8));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t hostStart;
  if (lower.rfind("https://", 0) == 0) {
    hostStart = 8;
  } else if (lower.rfind("http://", 0) == 0) {
    hostStart = 7;
  } else {
    return false;
  }
  // A host must follow.
  return hostStart < url.size() && url[hostStart] != '/' && url[hostStart] != '?' && url[hostStart] != '#';
}

bool Workspace::openWithXdgOpen(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  // argv needs writable strings, hence the copies. No shell is involved, so the address needs no
  // quoting.
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log::warning("could not start xdg-open");
    return false;
  }
  // Reap it whenever it ends; the browser outlives it.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  // True means only that the process started; its exit status is ignored.
  return true;
}

bool Workspace::openURL(const std::string& url) {
  if (!isWebURL(url)) return false;
  return opener_ ? opener_(url) : openWithXdgOpen(url);
}

}  // namespace platform::ui
