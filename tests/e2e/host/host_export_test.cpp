/*
 * Draws 48 artboards twice, one call each into one folder and then as a single batch into another,
 * and compares the resulting PNG files byte for byte. The one-by-one files are the reference. Both
 * folders lie in a temporary folder that goes away with its guard object.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ArtboardDrawing.h"

using lumora_host::ArtboardFile;
using lumora_host::HostArtboard;

namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ExportFolder {
 public:
  // The process id keeps test processes running at the same time out of each other's folders.
  ExportFolder() : path_(std::filesystem::temp_directory_path() / ("host-export-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_ / "one-by-one");
    std::filesystem::create_directories(path_ / "all-cores");
  }
  ~ExportFolder() { std::filesystem::remove_all(path_); }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace

TEST(HostExport, ArtboardsDrawnOnAllCoresAreTheFilesDrawnOneByOne) {
  // More artboards than cores, of assorted sizes and names; one file cannot
  // be written (its folder does not exist) and must not hold up the others.
  std::vector<HostArtboard> artboards;
  for (int i = 0; i < 48; ++i) {
    HostArtboard a;
    a.id = "artboard-" + std::to_string(i);
    a.name = "Artboard " + std::to_string(i) + (i % 3 ? " — Home" : "");
    // Widths run from 40 to 358 and heights from 30 to 274; a pair of sizes recurs only after 35
    // artboards.
    a.width = 40 + (i % 7) * 53;
    a.height = 30 + (i % 5) * 61;
    artboards.push_back(a);
  }
  const std::size_t unwritable = 17;
  ExportFolder folder;
  std::vector<ArtboardFile> files;
  for (std::size_t i = 0; i < artboards.size(); ++i) {
    std::string name = artboards[i].id + ".png";
    // Each entry points into artboards, so that vector must not grow from here on.
    files.push_back({&artboards[i], ((i == unwritable ? folder / "missing" : folder / "all-cores") / name).string()});
    ASSERT_EQ(lumora_host::drawArtboardPNG(artboards[i], (folder / "one-by-one" / name).string()), true);
  }

  const auto written = lumora_host::drawArtboardPNGs(files);

  ASSERT_EQ(written.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i == unwritable) {
      EXPECT_FALSE(written[i]);
      continue;
    }
    ASSERT_TRUE(written[i]) << files[i].path;
    const std::string expected = contents(folder / "one-by-one" / (artboards[i].id + ".png"));
    // A file that cannot be opened reads as empty, so two missing files would otherwise compare
    // equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(contents(files[i].path), expected) << files[i].path;
  }
}
