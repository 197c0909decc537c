#pragma once
// What a user sees of a rendered screen: the texts of its visible controls
// and whether each one is drawn where it is laid out, whole, inside the
// window and clear of the others.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

namespace kar_test {

// A text on screen and where it is, in window points (title bar included).
struct ScreenText {
  std::string text;
  platform::ui::Rect frame;
};

// The texts of labels, fields (their placeholder when empty), buttons and
// pop-up buttons that are shown: not hidden, not fully transparent.
[[nodiscard]] std::vector<ScreenText> visibleTexts(const platform::ui::Window& window, double titleBarHeight);

// Checks, as gtest failures, that every expected text is shown, and that
// every shown text is drawn inside the window, with ink in its frame, and
// overlaps no other.
void expectScreenShowsTexts(const platform::ui::Window& window, const std::string& pngPath, double scale,
                            const std::vector<std::string>& expected);

}  // namespace kar_test
