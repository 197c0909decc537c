// lumora-host in its scripted headless run against a local stand-in: the
// sign-in through the identity pages, a new project and collection, the
// export and upload of the example document's artboards and a published
// iteration; then a second run on the same document that finds the
// remembered project and collection and adds a new version. Every run has a
// screenshot of each screen it passed, each path printed once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CobrinLumora/BNXCobrinLumoraConstants.h"
#include "RunProgram.h"
#include "lumora_standin/LumoraStandin.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The prefix the plug-in's two scopes share, so the stand-in accepts them.
std::string scopePrefix() {
  const std::string scope = kBNXAuthScopeCobrinLumoraUserinfoEmail;
  return scope.substr(0, scope.rfind("/auth/"));
}

using e2e_host::runProgram;

class HostRunTest : public ::testing::Test {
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
    ASSERT_EQ(runProgram({LUMORA_HOST_PROGRAM, "--write-settings", (dir / "urls.json").string(),
                          (dir / "settings.json").string()},
                         {}, 10),
              0);
    EXPECT_EQ(fs::status(dir / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  void TearDown() override {
    standin.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // One scripted run on the example document; answers the exit status.
  int runHost(const std::vector<std::string>& choices) {
    std::vector<std::string> args{LUMORA_HOST_PROGRAM,
                                  "--document", std::string(LUMORA_HOST_EXAMPLES) + "/document.json",
                                  "--settings", (dir / "settings.json").string(),
                                  "--export-dir", (dir / "export").string(),
                                  "--screenshots", (dir / "shots").string(),
                                  "--memory-keychain", "--headless", "--browser-stand-in", "--time-limit", "8"};
    args.insert(args.end(), choices.begin(), choices.end());
    return runProgram(args, {"XDG_CONFIG_HOME=" + (dir / "config").string()}, 20, dir / "host.out");
  }
  [[nodiscard]] std::string hostOutput() const {
    std::ifstream in(dir / "host.out");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // How many lines of the last run's output name the path.
  [[nodiscard]] int linesNaming(const std::string& path) const {
    std::ifstream in(dir / "host.out");
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(path) != std::string::npos;
    return count;
  }

  static std::vector<Json> filesWhere(const Json& state, const std::function<bool(const Json&)>& keep) {
    std::vector<Json> out;
    for (const auto& file : state["files"]) {
      if (keep(file)) out.push_back(file);
    }
    return out;
  }

  fs::path dir;
  std::unique_ptr<lumora_standin::LumoraStandin> standin;
};

TEST_F(HostRunTest, AWholeRunPublishesTheIterationAndASecondOneVersionsIt) {
  ASSERT_EQ(runHost({"--project", "E2E project", "--collection", "Screens", "--description", "first round"}), 0)
      << hostOutput();

  Json state = standin->state();
  ASSERT_EQ(state["projects"].size(), 1u);
  EXPECT_EQ(state["projects"][0]["displayName"], "E2E project");
  const auto collections = filesWhere(state, [](const Json& f) { return f.value("sourceType", "") == "KARVO"; });
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0]["displayName"], "Screens");
  const std::string collection = collections[0]["name"];
  const auto iterations = filesWhere(state, [&](const Json& f) { return f.value("parentName", "") == collection; });
  ASSERT_EQ(iterations.size(), 1u);
  EXPECT_EQ(iterations[0].value("isFolder", false), true);
  EXPECT_EQ(iterations[0].value("description", ""), "first round");
  EXPECT_FALSE(iterations[0].value("isDraft", true)) << "the iteration is published";
  const std::string first = iterations[0]["name"];
  auto images = filesWhere(state, [&](const Json& f) { return f.value("parentName", "") == first; });
  EXPECT_EQ(images.size(), 5u) << "every artboard of the page";
  EXPECT_EQ(state["counters"]["storagePosts"], 5);
  for (const auto& upload : state["uploads"]) EXPECT_TRUE(upload.value("uploaded", false));
  // Each stored file is the artboard drawn at its size: a PNG whose header
  // carries the width and height of the document's artboard.
  const std::map<std::string, std::pair<int, int>> sizes{{"A1-welcome", {375, 667}}, {"B2-tablet", {768, 1024}}};
  for (const auto& image : images) {
    const auto size = sizes.find(image.value("sourceId", ""));
    if (size == sizes.end()) continue;
    const auto bytes = standin->uploadedContent(image.value("contentUrl", ""));
    ASSERT_TRUE(bytes && bytes->size() > 24) << image.dump();
    EXPECT_EQ(bytes->substr(1, 3), "PNG");
    const auto be32 = [&](std::size_t at) {
      return (static_cast<unsigned char>((*bytes)[at]) << 24) | (static_cast<unsigned char>((*bytes)[at + 1]) << 16) |
             (static_cast<unsigned char>((*bytes)[at + 2]) << 8) | static_cast<unsigned char>((*bytes)[at + 3]);
    };
    EXPECT_EQ(be32(16), size->second.first);
    EXPECT_EQ(be32(20), size->second.second);
  }
  // One screenshot per screen passed, the progress screen included however
  // fast the upload went, each path printed once.
  std::vector<std::string> shots;
  for (const auto& entry : fs::directory_iterator(dir / "shots")) shots.push_back(entry.path().filename().string());
  for (const char* screen : {"sign-in.png", "upload-form.png", "upload-filled.png", "progress.png", "summary.png"}) {
    EXPECT_EQ(std::count_if(shots.begin(), shots.end(), [&](const std::string& s) { return s.ends_with(screen); }), 1)
        << screen;
  }
  for (const auto& shot : shots) EXPECT_EQ(linesNaming(shot), 1) << shot;

  // The same document again: the remembered project and collection, a new
  // iteration for the two selected artboards.
  ASSERT_EQ(runHost({"--project", "E2E project", "--collection", "Screens", "--description", "second round",
                     "--selected-only"}),
            0)
      << hostOutput();
  state = standin->state();
  EXPECT_EQ(state["projects"].size(), 1u);
  std::vector<Json> versions;
  for (const auto& v : state["versions"]) {
    if (v.value("parentName", "") == collection) versions.push_back(v);
  }
  ASSERT_EQ(versions.size(), 2u) << state["versions"].dump() << "\n" << state["files"].dump();
  const Json& latest = versions[0].value("versionNumber", 0) > versions[1].value("versionNumber", 0) ? versions[0] : versions[1];
  EXPECT_EQ(latest.value("description", ""), "second round");
  EXPECT_FALSE(latest.value("isDraft", true));
  images = filesWhere(state, [&](const Json& f) { return f.value("parentName", "") == latest["name"]; });
  EXPECT_EQ(images.size(), 2u);
  EXPECT_EQ(state["counters"]["storagePosts"], 7);
}

}  // namespace
