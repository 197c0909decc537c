/*
 * Collects the texts a window shows by walking its view tree, then compares them with a rendered
 * picture of the same window. Frames are kept in window points with the title bar added, and are
 * multiplied by the scale only to look up pixels. The window must therefore still have the layout
 * it had when the picture was written.
 */
#include "ScreenPicture.h"

#include "RenderedPicture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/Button.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

namespace kar_test {

using platform::ui::Rect;
using platform::ui::View;

namespace {

// An empty result means the view contributes no text, as with containers or a button that hides
// its title.
std::string textOf(const View& view) {
  if (const auto* field = dynamic_cast<const platform::ui::TextField*>(&view)) {
    return field->stringValue().empty() ? field->placeholderString() : field->stringValue();
  }
  if (const auto* button = dynamic_cast<const platform::ui::Button*>(&view)) {
    return button->showsTitle() ? button->title() : std::string();
  }
  if (const auto* popUp = dynamic_cast<const platform::ui::PopUpButton*>(&view)) return popUp->titleOfSelectedItem();
  return {};
}

void collect(const View& view, double titleBarHeight, std::vector<ScreenText>& texts) {
  // Returning here skips the whole subtree, so a visible label inside a hidden panel is not
  // collected.
  if (view.isHidden() || view.alphaValue() <= 0) return;
  if (std::string text = textOf(view); !text.empty()) {
    Rect frame = view.frameInRoot();
    // Root coordinates start below the title bar while the picture includes it, hence the shift.
    frame.y += titleBarHeight;
    texts.push_back({std::move(text), frame});
  }
  for (const auto& sub : view.subviews()) collect(*sub, titleBarHeight, texts);
}

bool overlap(const Rect& a, const Rect& b) {
  // The strict comparisons let frames touch: one ending at x = 10 and another starting at 10 do
  // not overlap, because 10 < 10 is false.
  return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

}  // namespace

std::vector<ScreenText> visibleTexts(const platform::ui::Window& window, double titleBarHeight) {
  std::vector<ScreenText> texts;
  if (window.contentView()) collect(*window.contentView(), titleBarHeight, texts);
  return texts;
}

void expectScreenShowsTexts(const platform::ui::Window& window, const std::string& pngPath, double scale,
                            const std::vector<std::string>& expected) {
  const auto texts = visibleTexts(window, platform::ui::Renderer::kTitleBarHeight);
  for (const auto& want : expected) {
    // The match is exact, so a trailing blank in a label counts as a difference.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const ScreenText& t) { return t.text == want; }))
        << "\"" << want << "\" is not shown";
  }
  platform::ui::testing::RenderedPicture picture(pngPath);
  ASSERT_TRUE(picture.ok()) << pngPath;
  // Pixels divided by the scale give points: 800 pixels at scale 2 are 400 points.
  const Rect window_{0, 0, picture.width() / scale, picture.height() / scale};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const ScreenText& t = texts[i];
    EXPECT_TRUE(t.frame.x >= window_.x && t.frame.y >= window_.y && t.frame.maxX() <= window_.maxX() &&
                t.frame.maxY() <= window_.maxY())
        << "\"" << t.text << "\" runs out of the window";
    const Rect pixels{t.frame.x * scale, t.frame.y * scale, t.frame.width * scale, t.frame.height * scale};
    EXPECT_GT(picture.inkPixels(pixels), 0) << "\"" << t.text << "\" is laid out but not drawn";
    // Starting at i + 1 checks each pair once and never compares a text with itself.
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      EXPECT_FALSE(overlap(t.frame, texts[j].frame)) << "\"" << t.text << "\" overlaps \"" << texts[j].text << "\"";
    }
  }
}

}  // namespace kar_test
