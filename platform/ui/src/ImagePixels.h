#pragma once
// The decoded bitmap behind an Image: a Cairo image surface it owns.

#include <cairo.h>

#include "platform/ui/Image.h"

namespace platform::ui {

struct Image::Pixels {
  Pixels() = default;
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  ~Pixels();
  cairo_surface_t* surface = nullptr;
};

}  // namespace platform::ui
