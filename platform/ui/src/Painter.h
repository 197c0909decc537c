#pragma once
// The drawing behind Renderer and the presenter: one window into a Cairo
// context whose origin is the window's top-left corner, in points.

#include <cairo.h>

#include "platform/ui/Renderer.h"

namespace platform::ui {

class Window;

namespace detail {

// Draws the window (title bar when the options ask and the window is titled,
// then the content, then an open pop-up menu). The caller has laid it out.
void paintWindow(cairo_t* cr, const Window& window, const Renderer::Options& options, double animationPhase);
[[nodiscard]] double titleBarHeight(const Window& window, const Renderer::Options& options);

}  // namespace detail
}  // namespace platform::ui
