#pragma once
// A bitmap image loaded from a PNG file. Images of the plug-in are looked up
// by name (without extension) in the plug-in's own resource folder, never in
// the host's.
//
// Main thread only. Images are immutable once loaded and shared freely.

#include <memory>
#include <string>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class Image {
 public:
  struct Pixels;  // the decoded bitmap, used by the renderer

  // The image "<resource folder>/<name>.png"; nullptr when the folder has no
  // such file, it is not a PNG, or the name would leave the folder.
  [[nodiscard]] static std::shared_ptr<Image> named(const std::string& name);
  // Any PNG file; nullptr when it cannot be read.
  [[nodiscard]] static std::shared_ptr<Image> fromPNGFile(const std::string& path);

  // The folder named() reads: the one set here, else the plug-in bundle's
  // resource folder from HostInfo (empty: every name is absent).
  static void setResourceDirectory(std::string directory);
  [[nodiscard]] static std::string resourceDirectory();

  [[nodiscard]] Size size() const { return size_; }
  [[nodiscard]] const Pixels& pixels() const { return *pixels_; }

  Image(Size size, std::shared_ptr<Pixels> pixels) : size_(size), pixels_(std::move(pixels)) {}

 private:
  Size size_;
  std::shared_ptr<Pixels> pixels_;
};

}  // namespace platform::ui
