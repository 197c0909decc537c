/*
 * Works out how large a window's picture is in pixels and writes that picture to a PNG file.
 * Writing lays the window out, paints it off screen with the shared painter and reports failure
 * through the returned status.
 */
#include "platform/ui/Renderer.h"

#include <cairo.h>

#include <cmath>

#include "Painter.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
constexpr const char* kDomain = "platform.ui.Renderer";
}

Size Renderer::imageSize(const Window& window, const Options& options) {
  const Size content = window.contentSize();
  // Rounded up after scaling so that no partial pixel is cut off: 33.4 points at scale 1.5 are
  // 50.1, which gives 51 pixels.
  return {std::ceil(content.width * options.scale),
          std::ceil((content.height + detail::titleBarHeight(window, options)) * options.scale)};
}

Status Renderer::writePNG(Window& window, const std::string& path, const Options& options) {
  window.layout();
  const Size size = imageSize(window, options);
  if (size.width < 1 || size.height < 1) return Error::withDescription(kDomain, 1, "the window has no area to draw");
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width), static_cast<int>(size.height));
  cairo_t* cr = cairo_create(surface);
  // The painter works in points, so the scale is applied to the context.
  cairo_scale(cr, options.scale, options.scale);
  // A fixed animation phase keeps the picture independent of the time it is taken.
  detail::paintWindow(cr, window, options, 0);
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    return Error::withDescription(kDomain, 2, std::string("cannot write the PNG file: ") + cairo_status_to_string(status));
  }
  return {};
}

}  // namespace platform::ui
