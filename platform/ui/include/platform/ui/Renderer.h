#pragma once
// Draws a window of the model with Cairo and Pango in its appearance (the
// dark look: white text at the alphas the controls carry, plain flat
// bezels), into a PNG file. The same drawing serves the on-screen presenter.
//
// Main thread only. Rendering runs a layout pass of the window first.

#include <string>

#include "platform/result.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class Window;

class Renderer {
 public:
  struct Options {
    double scale = 1;       // pixels per point
    bool titleBar = true;   // draw the title bar above the content (titled windows)
  };
  static constexpr double kTitleBarHeight = 28;

  // The picture's size in pixels for the window as it is now.
  [[nodiscard]] static Size imageSize(const Window& window, const Options& options);
  static Status writePNG(Window& window, const std::string& path, const Options& options);
  static Status writePNG(Window& window, const std::string& path) { return writePNG(window, path, Options{}); }
};

}  // namespace platform::ui
