#pragma once
// One stand-in per test on free ports, a token for the demo designer, and
// helpers that drive the contract the way the uploader does, over libcurl.
#include "CurlClient.h"

#include "lumora_standin/LumoraStandin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin_test {

using Json = nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kDesigner = "designer@example.com";
inline constexpr const char* kReviewer = "reviewer@example.com";
inline constexpr const char* kFolderFilter = "mime_type==application/vnd.quandor-apps.folder";

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Lets a test change the options before the stand-in starts.
  virtual void configure(lumora_standin::StandinOptions&) {}

  [[nodiscard]] HttpResponse send(HttpRequest request) const { return perform(request, standin->urls().caFile); }
  // A REST call: `path` relative to the API root; "prettyPrint=false" is added
  // unless `pretty` is false.
  [[nodiscard]] HttpResponse api(const std::string& method, const std::string& path, const Params& query = {},
                                 const std::string& body = "", const std::string& token = "", bool pretty = true) const;
  // Asserts a 200 answer and parses it.
  Json ok(const HttpResponse& response) const;

  std::string createProject(const std::string& name);
  Json createCollection(const std::string& project, const std::string& name);
  Json createIteration(const std::string& project, const std::string& collection);
  // Start upload plus storage POST; answers the storage URL.
  std::string upload(const std::string& project, const std::string& bytes = "\x89PNG-bytes");
  Json createImage(const std::string& project, const std::string& parent, const std::string& contentUrl, long long rank,
                   const std::string& name = "Artboard");
  // The names of the files of a list answer, in order.
  [[nodiscard]] static std::vector<std::string> names(const Json& list, const char* key = "files");

  // The storage POST body exactly as the uploader builds it.
  [[nodiscard]] static std::string storageForm(const std::string& storageUrl, const std::string& boundary,
                                               const std::string& mime, const std::string& fileName,
                                               const std::string& bytes);
  [[nodiscard]] static std::string textPart(const std::string& boundary, const std::string& name, const std::string& value);
  [[nodiscard]] HttpResponse postStorage(const std::string& body, const std::string& boundary, const std::string& token = "") const;

  std::filesystem::path dir;
  std::unique_ptr<lumora_standin::LumoraStandin> standin;
  std::string token;
};

}  // namespace standin_test
