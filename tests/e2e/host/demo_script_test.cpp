// The demo as a person on a fresh machine starts it: `./run demo` builds only
// the two programs the demo runs, the demo refuses to start when a tool it
// needs is missing (rather than failing after the upload), and a headless
// demo goes all the way, printing each screenshot's path once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;
using e2e_host::runProgram;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeScript(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/bash\n" << text;
  fs::permissions(path, fs::perms::owner_all);
}

class DemoScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/e2e-demo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // A build folder holding the two programs the demo runs.
  fs::path buildWithThePrograms() {
    const fs::path build = dir / "build";
    fs::create_directories(build / "tools/host");
    fs::create_directories(build / "tools/lumora-standin");
    fs::create_symlink(LUMORA_HOST_PROGRAM, build / "tools/host/lumora-host");
    fs::create_symlink(LUMORA_STANDIN_PROGRAM, build / "tools/lumora-standin/lumora-standin");
    return build;
  }

  fs::path dir;
};

TEST_F(DemoScriptTest, RunDemoBuildsOnlyTheTwoProgramsItRuns) {
  // A copy of the checkout's entry point with nothing to install, a cmake
  // that records its calls and a demo script that only answers.
  const fs::path root = dir / "checkout";
  fs::create_directories(root / "deps");
  fs::copy_file(fs::path(PK_SOURCE_DIR) / "run", root / "run");
  std::ofstream(root / "deps/apt-packages.txt") << "# nothing\n";
  writeScript(root / "tools/host/demo.sh", "echo demo ran\n");
  writeScript(root / "build/plain/tools/host/lumora-host", "exit 0\n");
  const fs::path calls = dir / "cmake-calls";
  writeScript(dir / "bin/cmake", "echo \"$*\" >> '" + calls.string() + "'\n");

  const std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");
  ASSERT_EQ(runProgram({"/bin/bash", (root / "run").string(), "demo"}, {"PATH=" + path}, 30, dir / "out"), 0)
      << readFile(dir / "out");
  EXPECT_NE(readFile(dir / "out").find("demo ran"), std::string::npos);
  std::istringstream lines(readFile(calls));
  std::string configure, build, extra;
  std::getline(lines, configure);
  std::getline(lines, build);
  EXPECT_FALSE(std::getline(lines, extra)) << "one configure, one build";
  EXPECT_NE(configure.find("-B build/plain"), std::string::npos) << configure;
  EXPECT_EQ(build.substr(build.find("--target")), "--target lumora-host lumora-standin") << build;
}

TEST_F(DemoScriptTest, AMissingToolStopsTheDemoBeforeItStartsAnything) {
  const fs::path build = buildWithThePrograms();
  // Nothing but what the script needs to find itself: no jq, no curl.
  fs::create_directories(dir / "bin");
  fs::create_symlink("/usr/bin/dirname", dir / "bin/dirname");
  const int status = runProgram({"/bin/bash", DEMO_SCRIPT, build.string()}, {"PATH=" + (dir / "bin").string()}, 30,
                                dir / "out");
  EXPECT_EQ(status, 2);
  const std::string out = readFile(dir / "out");
  EXPECT_NE(out.find("demo: jq is missing"), std::string::npos) << out;
  EXPECT_EQ(out.find("stand-in running"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(build / "demo-screenshots"));
}

TEST_F(DemoScriptTest, AHeadlessDemoGoesAllTheWayAndPrintsEachScreenshotOnce) {
  const fs::path build = buildWithThePrograms();
  ASSERT_EQ(runProgram({"/bin/bash", DEMO_SCRIPT, build.string()}, {"TMPDIR=" + dir.string()}, 90, dir / "out"), 0)
      << readFile(dir / "out");
  const std::string out = readFile(dir / "out");
  EXPECT_NE(out.find("storage uploads: 5"), std::string::npos) << out;
  int shots = 0;
  for (const auto& entry : fs::directory_iterator(build / "demo-screenshots")) {
    ++shots;
    const std::string shot = entry.path().string();
    const auto first = out.find(shot);
    EXPECT_NE(first, std::string::npos) << shot;
    EXPECT_EQ(out.find(shot, first + 1), std::string::npos) << shot << " printed twice";
  }
  EXPECT_EQ(shots, 5) << "sign-in, form, filled form, progress, summary";
}

}  // namespace
