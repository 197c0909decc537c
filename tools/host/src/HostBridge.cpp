#include "HostBridge.h"

#include <cairo.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/log.h"
#include "plugin/KARLumoraSketchWindowController.h"

namespace lumora_host {
namespace {

// A stable, readable colour per artboard identifier.
void fillColour(cairo_t* cr, const std::string& id) {
  static const double kPalette[][3] = {{0.20, 0.45, 0.85}, {0.85, 0.35, 0.30}, {0.25, 0.65, 0.45},
                                       {0.60, 0.40, 0.80}, {0.90, 0.60, 0.20}, {0.20, 0.60, 0.70}};
  const auto& c = kPalette[std::hash<std::string>{}(id) % std::size(kPalette)];
  cairo_set_source_rgb(cr, c[0], c[1], c[2]);
}

// A file name made only of safe characters, whatever the identifier holds.
std::string fileNameFor(const std::string& id) {
  std::string name;
  for (char c : id) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return name + "-" + std::to_string(std::hash<std::string>{}(id) % 100000) + ".png";
}

}  // namespace

bool drawArtboardPNG(const HostArtboard& artboard, const std::string& path) {
  const int width = static_cast<int>(std::max(1.0, artboard.width));
  const int height = static_cast<int>(std::max(1.0, artboard.height));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  fillColour(cr, artboard.id);
  cairo_paint(cr);

  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  const double fontSize = std::clamp(width / 12.0, 10.0, 48.0);
  cairo_set_font_size(cr, fontSize);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, artboard.name.c_str(), &extents);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, (width - extents.width) / 2 - extents.x_bearing, (height - extents.height) / 2 - extents.y_bearing);
  cairo_show_text(cr, artboard.name.c_str());

  cairo_surface_flush(surface);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return written;
}

HostBridge::HostBridge(HostDocument document, std::string exportDirectory)
    : document_(std::move(document)), exportDirectory_(std::move(exportDirectory)) {}

void HostBridge::exportArtboards(bool onlySelected) {
  ++exports_;
  std::error_code ignored;
  std::filesystem::create_directories(exportDirectory_, ignored);
  KARLumoraSketchWindowController::Artboards records;
  for (const auto& artboard : document_.artboards) {
    if (onlySelected && !artboard.selected) continue;
    const std::string path = (std::filesystem::path(exportDirectory_) / fileNameFor(artboard.id)).string();
    auto record = KARArtboard::create();
    record->setArtboardID(artboard.id);
    record->setName(artboard.name);
    record->setOrigin(KARPoint{artboard.x, artboard.y});
    record->setSize(KARSize{artboard.width, artboard.height});
    record->setMetadata(artboard.metadata);
    // A failed export leaves the path empty, which the upload reports as a failed file.
    if (drawArtboardPNG(artboard, path)) {
      record->setFilePath(path);
    } else {
      platform::log::error("lumora-host: cannot write " + path);
    }
    records.push_back(std::move(record));
  }
  if (auto controller = controller_.lock()) controller->setArtboardsToUpload(std::move(records));
}

}  // namespace lumora_host
