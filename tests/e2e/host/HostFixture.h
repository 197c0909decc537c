#pragma once
// lumora-host against an in-process stand-in: the stand-in, a settings file
// for it, the example document, and runs of the program whose exit the test
// waits for (bounded; a run that does not end is killed and counts as -1).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CobrinLumora/BNXCobrinLumoraConstants.h"
#include "RunProgram.h"
#include "lumora_standin/LumoraStandin.h"

namespace host_e2e {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The prefix the plug-in's two scopes share, so the stand-in accepts them.
inline std::string scopePrefix() {
  const std::string scope = kBNXAuthScopeCobrinLumoraUserinfoEmail;
  return scope.substr(0, scope.rfind("/auth/"));
}

// One run of a program, its output going to a file; killed when dropped
// while it still runs.
class Program {
 public:
  Program(std::vector<std::string> args, const std::vector<std::string>& extraEnvironment, const fs::path& output)
      : pid_(e2e_host::startProgram(std::move(args), extraEnvironment, output)) {}
  ~Program() { wait(0); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
  }
  // The exit status (see e2e_host::waitForProgram); once only.
  int wait(int seconds, long* peakResidentKB = nullptr) {
    return e2e_host::waitForProgram(std::exchange(pid_, 0), seconds, peakResidentKB);
  }

 private:
  pid_t pid_ = 0;
};

struct HostRun {
  int status = -1;
  std::string output;
  long peakResidentKB = 0;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/e2e-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    lumora_standin::StandinOptions options;
    options.certDir = dir / "certs";
    options.scopePrefix = scopePrefix();
    standin = std::make_unique<lumora_standin::LumoraStandin>(options);
    standin->start();
    standin->writeUrlsFile(dir / "urls.json");
    Program write({LUMORA_HOST_PROGRAM, "--write-settings", (dir / "urls.json").string(), (dir / "settings.json").string()},
                  {}, dir / "write-settings.out");
    ASSERT_EQ(write.wait(60), 0);
    EXPECT_EQ(fs::status(dir / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  void TearDown() override {
    standin.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // The arguments of a scripted run on the example document.
  std::vector<std::string> hostArguments(const std::vector<std::string>& choices, bool exportDirGiven = true) {
    std::vector<std::string> args{LUMORA_HOST_PROGRAM,
                                  "--document", std::string(LUMORA_HOST_EXAMPLES) + "/document.json",
                                  "--settings", (dir / "settings.json").string(),
                                  "--screenshots", (dir / "shots").string(),
                                  "--memory-keychain", "--headless", "--browser-stand-in", "--time-limit", "60"};
    if (exportDirGiven) args.insert(args.end(), {"--export-dir", (dir / "export").string()});
    args.insert(args.end(), choices.begin(), choices.end());
    return args;
  }
  std::vector<std::string> hostEnvironment(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment{"XDG_CONFIG_HOME=" + (dir / "config").string()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
  }
  // Starts a scripted run; `runs` numbers the output files.
  std::unique_ptr<Program> startHost(const std::vector<std::string>& choices, const std::vector<std::string>& environment = {},
                                     bool exportDirGiven = true) {
    return std::make_unique<Program>(hostArguments(choices, exportDirGiven), hostEnvironment(environment),
                                     outputFile(++runs));
  }
  HostRun finish(Program& program) {
    HostRun run;
    run.status = program.wait(90, &run.peakResidentKB);
    std::stringstream text;
    text << std::ifstream(outputFile(runs)).rdbuf();
    run.output = text.str();
    return run;
  }
  // One scripted run to its end.
  HostRun runHost(const std::vector<std::string>& choices, const std::vector<std::string>& environment = {}) {
    auto program = startHost(choices, environment);
    return finish(*program);
  }
  fs::path outputFile(int run) const { return dir / ("host-" + std::to_string(run) + ".out"); }

  static std::vector<Json> filesWhere(const Json& state, const std::function<bool(const Json&)>& keep) {
    std::vector<Json> out;
    for (const auto& file : state["files"]) {
      if (keep(file)) out.push_back(file);
    }
    return out;
  }

  fs::path dir;
  std::unique_ptr<lumora_standin::LumoraStandin> standin;
  int runs = 0;
};

}  // namespace host_e2e
