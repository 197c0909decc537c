// Every test binary of this folder keeps the host's user defaults in a
// folder of its own, set before any test (or any static object) can reach
// UserDefaults::standard(), and removed at the end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class PrivateDefaults final : public ::testing::Environment {
 public:
  PrivateDefaults()
      : folder_(std::filesystem::temp_directory_path() / ("auth-defaults-" + std::to_string(::getpid()))) {
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  // Not in the constructor: listing the tests makes no folder.
  void SetUp() override { std::filesystem::create_directories(folder_); }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path folder_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateDefaults);

}  // namespace
