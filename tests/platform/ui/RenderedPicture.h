#pragma once
// A PNG the renderer wrote, read back for checks on what it shows.

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/ui/Geometry.h"

namespace platform::ui::testing {

class RenderedPicture {
 public:
  explicit RenderedPicture(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~RenderedPicture() { cairo_surface_destroy(surface_); }
  RenderedPicture(const RenderedPicture&) = delete;
  RenderedPicture& operator=(const RenderedPicture&) = delete;

  [[nodiscard]] bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  [[nodiscard]] int width() const { return cairo_image_surface_get_width(surface_); }
  [[nodiscard]] int height() const { return cairo_image_surface_get_height(surface_); }
  [[nodiscard]] std::uint32_t pixel(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    return *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface_) + x * 4);
  }

  // Pixels of the rectangle (in pixels) that differ from the colour.
  [[nodiscard]] int differing(Rect r, std::uint32_t background) const {
    int count = 0;
    forEachPixel(r, [&](std::uint32_t p) { count += p != background; });
    return count;
  }

  // Pixels of the rectangle that stand out from its most common colour by
  // more than antialiasing noise: the ink of text drawn on a plain ground.
  [[nodiscard]] int inkPixels(Rect r) const {
    std::map<std::uint32_t, int> counts;
    forEachPixel(r, [&](std::uint32_t p) { ++counts[p]; });
    if (counts.empty()) return 0;
    const std::uint32_t ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    int ink = 0;
    for (const auto& [colour, count] : counts) ink += standsOut(colour, ground) ? count : 0;
    return ink;
  }

 private:
  cairo_surface_t* surface_;

  template <class Visit>
  void forEachPixel(Rect r, Visit visit) const {
    if (!ok()) return;
    const int x0 = std::max(0, static_cast<int>(r.x)), x1 = std::min(width(), static_cast<int>(r.maxX()));
    const int y0 = std::max(0, static_cast<int>(r.y)), y1 = std::min(height(), static_cast<int>(r.maxY()));
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) visit(pixel(x, y));
    }
  }

  static bool standsOut(std::uint32_t pixel, std::uint32_t ground) {
    for (int shift : {0, 8, 16}) {
      const int a = static_cast<int>((pixel >> shift) & 0xFF), b = static_cast<int>((ground >> shift) & 0xFF);
      if (std::abs(a - b) > 24) return true;
    }
    return false;
  }
};

}  // namespace platform::ui::testing
