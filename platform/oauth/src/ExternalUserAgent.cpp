#include "platform/oauth/ExternalUserAgent.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/error.h"

extern char** environ;

namespace platform::oauth {

Status openURLWithXdgOpen(const URL& url) {
  // An argument vector, never a shell: the URL cannot become a command.
  std::string program = "xdg-open";
  std::string argument = url.absoluteString();
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return posix_error::fromErrno(rc, "xdg-open");
  // xdg-open hands the URL to the browser and exits; reap it without waiting here.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

URLOpener defaultURLOpener() { return &openURLWithXdgOpen; }

}  // namespace platform::oauth
