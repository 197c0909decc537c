#pragma once
// Starts a program for the host's end-to-end tests and waits (bounded) for
// it to end. It runs in a process group of its own, so a time-out also ends
// whatever it started (a script's stand-in).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e_host {

// Starts the program with the arguments in this process's environment
// without DISPLAY and XDG_CONFIG_HOME, with `extraEnvironment` ("NAME=value",
// each replacing the inherited NAME) on top, its standard output and error
// into `output` when given. Answers its process id (0 when it could not start).
inline pid_t startProgram(std::vector<std::string> args, const std::vector<std::string>& extraEnvironment,
                          const std::filesystem::path& output = {}) {
  std::vector<std::string> environment = extraEnvironment;
  auto replaced = [&](const std::string& entry) {
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0) return true;
    for (const auto& extra : extraEnvironment) {
      if (entry.rfind(extra.substr(0, extra.find('=') + 1), 0) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!replaced(*e)) environment.emplace_back(*e);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? pid : 0;
}

// Waits for a started program to end; answers its exit status (-1 when it
// did not start, ended on a signal or did not end in `seconds`: its group
// is then killed). `peakResidentKB`, when given, receives the most memory
// the program held at once.
inline int waitForProgram(pid_t pid, int seconds, long* peakResidentKB = nullptr) {
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (peakResidentKB) *peakResidentKB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// startProgram, then waitForProgram.
inline int runProgram(std::vector<std::string> args, const std::vector<std::string>& extraEnvironment, int seconds,
                      const std::filesystem::path& output = {}) {
  return waitForProgram(startProgram(std::move(args), extraEnvironment, output), seconds);
}

}  // namespace e2e_host
