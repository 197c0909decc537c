// The lumora-standin program as scripts use it: URL file, one request, clean
// stop on SIGTERM and by its time limit.
#include "CurlClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace standin_test {
namespace {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "standin-program-XXXXXX").string();
    // mkdtemp writes the generated name over the XXXXXX in the string's own buffer, so templ
    // becomes the real folder name only after this call.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = templ;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  pid_t launch(const std::string& timeLimit) {
    const std::string certs = (dir / "certs").string(), urls = (dir / "urls.json").string();
    std::vector<std::string> args{LUMORA_STANDIN_PROGRAM, "--cert-dir", certs, "--urls-file", urls, "--time-limit", timeLimit};
    std::vector<char*> argv;
    // argv holds pointers into the strings of args, so args is filled completely first and must
    // stay unchanged until the spawn has returned.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }
  // Waits (bounded) for the URL file and parses it.
  nlohmann::json urls() {
    for (int i = 0; i < 500 && !std::filesystem::exists(dir / "urls.json"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(dir / "urls.json");
    // With exceptions turned off, a file that is missing or malformed yields a discarded value,
    // which the is_object check then reports as a test failure instead of a throw.
    return nlohmann::json::parse(in, nullptr, false);
  }
  static int exitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, so an expected 0 after SIGTERM shows that the program
    // handled the signal and exited by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::path dir;
};

TEST_F(ProgramTest, ServesFromItsUrlFileAndStopsOnSigterm) {
  const pid_t pid = launch("30");
  const nlohmann::json file = urls();
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file["pid"], pid);
  const HttpResponse state = perform(HttpRequest{"GET", file["controlRoot"].get<std::string>() + "state", "",
                                                 {"X-Standin-Control: " + file["controlToken"].get<std::string>()}},
                                     file["caFile"]);
  EXPECT_EQ(state.status, 200) << state.body;
  kill(pid, SIGTERM);
  EXPECT_EQ(exitStatus(pid), 0);
}

TEST_F(ProgramTest, StopsByItselfAtTheTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = launch("1");
  EXPECT_EQ(exitStatus(pid), 0);
  // By its own limit of 1 s, not the default hour, however busy the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

}  // namespace
}  // namespace standin_test
