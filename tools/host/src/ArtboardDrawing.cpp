/*
 * Renders artboards to PNG with cairo. drawArtboardPNG builds its own surface and context for each
 * call, so calls share no drawing state and drawArtboardPNGs can run them on several threads. The
 * threads take files from a common counter and report through one result slot per file.
 */
#include "ArtboardDrawing.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace lumora_host {
namespace {

// A stable, readable colour per artboard identifier.
void fillColour(cairo_t* cr, const std::string& id) {
  static const double kPalette[][3] = {{0.20, 0.45, 0.85}, {0.85, 0.35, 0.30}, {0.25, 0.65, 0.45},
                                       {0.60, 0.40, 0.80}, {0.90, 0.60, 0.20}, {0.20, 0.60, 0.70}};
  // The same identifier picks the same one of the six colours within a run; different identifiers
  // may share one.
  const auto& c = kPalette[std::hash<std::string>{}(id) % std::size(kPalette)];
  cairo_set_source_rgb(cr, c[0], c[1], c[2]);
}

}  // namespace

bool drawArtboardPNG(const HostArtboard& artboard, const std::string& path) {
  // Fractions are cut off and anything below 1 becomes 1: 375.9 gives 375 pixels, 0.4 gives 1.
  const int width = static_cast<int>(std::max(1.0, artboard.width));
  const int height = static_cast<int>(std::max(1.0, artboard.height));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  fillColour(cr, artboard.id);
  cairo_paint(cr);

  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  // A width of 375 gives 31.25; 100 is raised to 10 and 1000 is held at 48.
  const double fontSize = std::clamp(width / 12.0, 10.0, 48.0);
  cairo_set_font_size(cr, fontSize);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, artboard.name.c_str(), &extents);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The bearings are the offset from the text origin to its ink, so subtracting them centres the
  // visible glyphs.
  cairo_move_to(cr, (width - extents.width) / 2 - extents.x_bearing, (height - extents.height) / 2 - extents.y_bearing);
  cairo_show_text(cr, artboard.name.c_str());

  cairo_surface_flush(surface);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return written;
}

std::vector<char> drawArtboardPNGs(const std::vector<ArtboardFile>& files) {
  // One char per file, since the packed bits of vector<bool> could not be written by several
  // threads without a lock.
  std::vector<char> written(files.size(), 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to exactly one thread.
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      written[i] = drawArtboardPNG(*files[i].artboard, files[i].path) ? 1 : 0;
    }
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> helpers;
  // Counts from 1 because the caller is a worker as well: 8 cores and 3 files start 2 helpers.
  for (std::size_t k = 1; k < std::min(cores, files.size()); ++k) helpers.emplace_back(work);
  work();  // this thread draws too
  for (auto& helper : helpers) helper.join();
  return written;
}

}  // namespace lumora_host
