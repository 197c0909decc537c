/*
 * Loads PNG files through cairo, by path or by bare name in a resource directory. Images share a
 * Pixels object that owns the cairo surface and destroys it with its last holder.
 */
#include "platform/ui/Image.h"

#include <cairo.h>

#include "ImagePixels.h"
#include "platform/foundation/host_info.h"

namespace platform::ui {

namespace {
// A function-local static is made on first use, so it is ready even during static initialisation
// elsewhere.
std::string& resourceDirectorySlot() {
  static std::string directory;
  return directory;
}
}  // namespace

Image::Pixels::~Pixels() {
  if (surface) cairo_surface_destroy(surface);
}

std::shared_ptr<Image> Image::fromPNGFile(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  // On failure cairo returns an error surface, not null, so the status must be checked and the
  // surface still destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  auto pixels = std::make_shared<Pixels>();
  pixels->surface = surface;
  Size size{static_cast<double>(cairo_image_surface_get_width(surface)),
            static_cast<double>(cairo_image_surface_get_height(surface))};
  return std::make_shared<Image>(size, std::move(pixels));
}

std::shared_ptr<Image> Image::named(const std::string& name) {
  const std::string directory = resourceDirectory();
  // A name is one file name: nothing outside the plug-in's folder is reachable.
  if (directory.empty() || name.empty() || name.find('/') != std::string::npos || name.front() == '.' ||
      name.find('\0') != std::string::npos) {
    return nullptr;
  }
  // Names come without extension: "logo" reads logo.png in the directory.
  return fromPNGFile(directory + "/" + name + ".png");
}

void Image::setResourceDirectory(std::string directory) { resourceDirectorySlot() = std::move(directory); }

std::string Image::resourceDirectory() {
  const std::string& own = resourceDirectorySlot();
  // Setting an empty directory brings back the host's plug-in directory.
  return own.empty() ? HostInfo::current().pluginResourceDirectory() : own;
}

}  // namespace platform::ui
