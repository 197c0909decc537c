/*
 * Turns the document's artboards into PNG files and upload records in one blocking pass.
 * exportArtboards() picks the artboards, has them drawn together, then builds one record per file
 * in the same order and hands the list to the controller, if that still exists.
 */
#include "HostBridge.h"

#include <cctype>
#include <filesystem>
#include <functional>

#include "ArtboardDrawing.h"
#include "platform/log.h"
#include "plugin_controller/KARLumoraSketchWindowController.h"

namespace lumora_host {
namespace {

// A file name made only of safe characters, whatever the identifier holds.
std::string fileNameFor(const std::string& id) {
  std::string name;
  // The ids "a/b" and "a:b" both become "a_b" here; the hash of the untouched id, added below,
  // tells them apart unless its last five digits agree too. The cast matters because isalnum is
  // undefined for negative char values.
  for (char c : id) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return name + "-" + std::to_string(std::hash<std::string>{}(id) % 100000) + ".png";
}

}  // namespace

HostBridge::HostBridge(HostDocument document, std::string exportDirectory)
    : document_(std::move(document)), exportDirectory_(std::move(exportDirectory)) {}

void HostBridge::exportArtboards(bool onlySelected) {
  ++exports_;
  std::error_code ignored;
  std::filesystem::create_directories(exportDirectory_, ignored);
  std::vector<ArtboardFile> files;
  for (const auto& artboard : document_.artboards) {
    if (onlySelected && !artboard.selected) continue;
    // The pointer leads into document_, which is const, so it stays valid for the whole pass.
    files.push_back({&artboard, (std::filesystem::path(exportDirectory_) / fileNameFor(artboard.id)).string()});
  }
  const auto written = drawArtboardPNGs(files);
  KARLumoraSketchWindowController::Artboards records;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const HostArtboard& artboard = *files[i].artboard;
    auto record = KARArtboard::create();
    record->setArtboardID(artboard.id);
    record->setName(artboard.name);
    record->setOrigin(KARPoint{artboard.x, artboard.y});
    record->setSize(KARSize{artboard.width, artboard.height});
    record->setMetadata(artboard.metadata);
    // A failed export leaves the path empty, which the upload reports as a failed file.
    if (written[i]) {
      record->setFilePath(files[i].path);
    } else {
      platform::log::error("lumora-host: cannot write " + files[i].path);
    }
    records.push_back(std::move(record));
  }
  if (auto controller = controller_.lock()) controller->setArtboardsToUpload(std::move(records));
}

}  // namespace lumora_host
