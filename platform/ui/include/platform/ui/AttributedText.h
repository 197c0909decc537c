#pragma once
// Text with an optional foreground colour, the one attribute the toolkit's
// placeholders use.

#include <optional>
#include <string>

#include "platform/ui/Color.h"

namespace platform::ui {

struct AttributedText {
  std::string text;
  std::optional<Color> foregroundColor;
};

}  // namespace platform::ui
