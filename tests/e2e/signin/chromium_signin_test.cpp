// The sign-in through a real browser: lumora-host's scripted run with
// Debian's chromium in headless mode as the browser ("browserCommand" in the
// host's settings), the stand-in's identity pages over plain http on
// loopback. Chromium follows the authorization page's redirect to the
// plug-in's loopback listener and the listener's to the web host's page, and
// prints the page it ended on (--dump-dom), which the test reads from the
// host's output. Skipped, with the reason, only where chromium cannot start.
//
// Every process the test starts, and everything they leave behind (this
// process is their subreaper), is ended and reaped in every path, with
// bounded waits.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CobrinLumora/BNXCobrinLumoraConstants.h"
#include "lumora_standin/LumoraStandin.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string scopePrefix() {
  const std::string scope = kBNXAuthScopeCobrinLumoraUserinfoEmail;
  return scope.substr(0, scope.rfind("/auth/"));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The children of this process that are still there (ended ones included).
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  const std::string self = std::to_string(::getpid());
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile(entry.path() / "stat");
    // "pid (comm) state ppid ...": comm may hold spaces, so read after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    std::string parent;
    rest >> state >> parent;
    if (parent == self) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Ends and reaps every child, and the orphans that come to this process
// while it does (a killed browser's helpers), within a bounded time.
void endAllChildren() {
  for (int round = 0; round < 100; ++round) {
    const auto pids = children();
    if (pids.empty()) return;
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, WNOHANG);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs a program with its output in `output`, waits for it at most
// `seconds`; answers its exit status, or none when it could not start or
// had to be killed.
std::optional<int> runProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                              const fs::path& output, int seconds) {
  std::vector<std::string> strings = args;
  std::vector<char*> argv;
  for (auto& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

// The browser command, as the host runs it (the page's address goes last).
std::vector<std::string> chromium(const fs::path& profile) {
  std::vector<std::string> command{"chromium", "--headless", "--disable-gpu", "--no-first-run",
                                   "--no-default-browser-check", "--user-data-dir=" + profile.string(),
                                   "--dump-dom"};
  // Chromium's sandbox refuses to run as root.
  if (::geteuid() == 0) command.insert(command.begin() + 1, "--no-sandbox");
  return command;
}

// The environment of the host and its browser: this one, with HOME and the
// XDG folders in `dir` and no display.
std::vector<std::string> privateEnvironment(const fs::path& dir) {
  std::vector<std::string> env{"HOME=" + (dir / "home").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                               "XDG_DATA_HOME=" + (dir / "data").string(),
                               "XDG_CACHE_HOME=" + (dir / "cache").string()};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "DISPLAY=",
                             "WAYLAND_DISPLAY="}) {
      replaced = replaced || entry.rfind(name, 0) == 0;
    }
    if (!replaced) env.push_back(entry);
  }
  return env;
}

// Why chromium cannot run here, or empty when it can: it must print a page.
std::string chromiumProblem() {
  static const std::string problem = [] {
    char pattern[] = "/tmp/e2e-chromium-probe-XXXXXX";
    if (!mkdtemp(pattern)) return std::string("no temporary folder");
    const fs::path dir = pattern;
    auto command = chromium(dir / "profile");
    command.push_back("data:text/html,<p>probe</p>");
    const auto status = runProgram(command, privateEnvironment(dir), dir / "out.txt", 60);
    const std::string out = readFile(dir / "out.txt");
    endAllChildren();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (status == 0 && out.find("<p>probe</p>") != std::string::npos) return std::string();
    return "chromium cannot start (exit " + (status ? std::to_string(*status) : std::string("none")) +
           "): " + out.substr(0, 300);
  }();
  return problem;
}

struct Row {
  const char* name;
  lumora_standin::SignInMode mode;
  bool idleConnections;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ChromiumSignIn : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // Orphans of the host and the browser come to this process, which ends them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (const std::string problem = chromiumProblem(); !problem.empty()) GTEST_SKIP() << problem;
    char pattern[] = "/tmp/e2e-chromium-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    for (const char* sub : {"home", "config", "data", "cache"}) fs::create_directories(dir / sub);
    lumora_standin::StandinOptions options;
    options.certDir = dir / "certs";
    options.scopePrefix = scopePrefix();
    options.plainHttpPages = true;  // the browser does not trust the stand-in's CA
    options.signInMode = GetParam().mode;
    standin = std::make_unique<lumora_standin::LumoraStandin>(options);
    standin->start();
    standin->writeUrlsFile(dir / "urls.json");
    ASSERT_EQ(runProgram({LUMORA_HOST_PROGRAM, "--write-settings", (dir / "urls.json").string(),
                          (dir / "settings.json").string()},
                         privateEnvironment(dir), dir / "write-settings.txt", 10),
              0)
        << readFile(dir / "write-settings.txt");
  }
  void TearDown() override {
    endAllChildren();
    standin.reset();
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }

  // Adds the browser command to the settings and runs the host's scripted
  // run; answers its exit status (none: it had to be killed).
  std::optional<int> runHost(double timeLimit) {
    auto command = chromium(dir / "profile");
    if (GetParam().idleConnections) {
      command.insert(command.begin(), {"/bin/bash", LUMORA_IDLE_CONNECTIONS_SCRIPT, (dir / "idle.txt").string()});
    }
    Json settings = Json::parse(readFile(dir / "settings.json"));
    settings["browserCommand"] = command;
    std::ofstream(dir / "settings.json") << settings.dump(2);
    const auto status = runProgram(
        {LUMORA_HOST_PROGRAM, "--document", std::string(LUMORA_HOST_EXAMPLES) + "/document.json", "--settings",
         (dir / "settings.json").string(), "--export-dir", (dir / "export").string(), "--memory-keychain",
         "--headless", "--time-limit", std::to_string(timeLimit), "--project", "Chromium project", "--collection",
         "Screens"},
        privateEnvironment(dir), dir / "host.txt", 120);
    output = readFile(dir / "host.txt");
    return status;
  }

  [[nodiscard]] bool printed(const std::string& text) const { return output.find(text) != std::string::npos; }

  fs::path dir;
  std::unique_ptr<lumora_standin::LumoraStandin> standin;
  std::string output;
};

TEST_P(ChromiumSignIn, TheBrowserEndsOnThePageThatSaysHowTheSignInWent) {
  const bool refused = GetParam().mode == lumora_standin::SignInMode::Refuse;
  const auto status = runHost(45);
  const Json state = standin->state();
  SCOPED_TRACE(output);

  ASSERT_TRUE(status.has_value()) << "the host ended by itself";
  EXPECT_TRUE(printed("lumora-host: pressing \"Sign In\""));
  if (refused) {
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(printed("id=\"signin-failed\"")) << "the browser ended on the page that says the sign-in did not complete";
    EXPECT_FALSE(printed("id=\"signed-in\""));
    EXPECT_TRUE(printed("Sign In failed"));
    EXPECT_FALSE(printed("lumora-host: signed in")) << "the plug-in stays on the sign-in screen";
    EXPECT_TRUE(printed("lumora-host: the sign-in attempt ended without signing in"));
    EXPECT_FALSE(printed("the run did not finish in time")) << "the run ended with the attempt, not on its time limit";
    EXPECT_EQ(state["counters"]["accessTokens"], 0);
    EXPECT_TRUE(state["projects"].empty());
    return;
  }
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(printed("id=\"signed-in\"")) << "the browser ended on the sign-in success page";
  EXPECT_FALSE(printed("id=\"signin-failed\""));
  EXPECT_TRUE(printed("lumora-host: signed in"));
  EXPECT_GE(state["counters"]["accessTokens"].get<int>(), 1) << "the code was exchanged for tokens";
  ASSERT_EQ(state["projects"].size(), 1u);
  EXPECT_EQ(state["projects"][0]["displayName"], "Chromium project");
  EXPECT_EQ(state["counters"]["storagePosts"], 5) << "every artboard was uploaded";
  if (GetParam().idleConnections) {
    // The listener answered the browser while both idle connections were
    // still waiting, and closed them once the redirect was accepted.
    EXPECT_EQ(readFile(dir / "idle.txt"), "idle 3: closed unanswered\nidle 4: closed unanswered\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ChromiumSignIn,
                         ::testing::Values(Row{"Automatic", lumora_standin::SignInMode::Automatic, false},
                                           Row{"Refused", lumora_standin::SignInMode::Refuse, false},
                                           Row{"AfterTwoIdleConnections", lumora_standin::SignInMode::Automatic, true}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
