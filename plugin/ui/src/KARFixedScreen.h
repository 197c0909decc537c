#pragma once
// The fixed-size root view that the sign-in and connection-error screens
// build on, and their shared placement of a top image.

#include <memory>

#include "platform/ui/View.h"

namespace kar_ui {

inline constexpr double kFixedScreenWidth = 324;
inline constexpr double kFixedScreenHeight = 306;

// A plain view framed at (0, 0), 324 x 306; the window takes its content
// size from it when the screen becomes its content.
[[nodiscard]] std::shared_ptr<platform::ui::View> makeFixedScreenRoot();

// Adds the image view at the root's top + 60, as wide as the root.
void addTopImage(const std::shared_ptr<platform::ui::View>& root, const std::shared_ptr<platform::ui::View>& image);

}  // namespace kar_ui
